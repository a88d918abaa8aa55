import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { makeHome, runApp } from "../lib/app.mjs";

test("a directory in place of notes.db ends start-up with the fatal error", async () => {
  const home = makeHome();
  fs.mkdirSync(path.join(home.appDataDir, "notes.db"), { recursive: true });
  const { code, stderr, stdout } = await runApp(home);
  assert.equal(code, 101, stderr);
  assert.match(stderr, /setup step failed: Failed to open database connection/);
  assert.match(stdout, /Initializing database at ".*\/notes\.db"/);
});
