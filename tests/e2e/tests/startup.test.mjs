import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { makeHome, openApp, runApp, waitForExit } from "../lib/app.mjs";

// Each case breaks one start-up step; the process must end with the fatal
// error (status 101) and its message, and serve nothing.
const fatalCases = [
  {
    name: "a directory in place of notes.db",
    prepare: (home) => fs.mkdirSync(path.join(home.appDataDir, "notes.db"), { recursive: true }),
    message: /error while running the application: setup step failed: Failed to open database connection/,
    logged: /Initializing database at ".*\/com\.kovrelteam\.norvane-notes\/notes\.db"/,
  },
  {
    // The fatal line keeps its outermost message and shows the causes beneath it.
    name: "a notes.db that is not a database",
    prepare: (home) => {
      fs.mkdirSync(home.appDataDir, { recursive: true });
      fs.writeFileSync(path.join(home.appDataDir, "notes.db"), "only text, no database\n".repeat(300));
    },
    message: /setup step failed: Failed to apply migration 1\n(\s+caused by: .*\n)*\s+caused by: file is not a database\n/,
  },
  {
    name: "no data directory (neither XDG_DATA_HOME nor HOME)",
    prepare: (home) => {
      delete home.env.XDG_DATA_HOME;
      delete home.env.HOME;
    },
    message: /setup step failed: unknown path: neither XDG_DATA_HOME nor HOME/,
  },
  {
    name: "no display",
    prepare: (home) => {
      delete home.env.DISPLAY;
      delete home.env.WAYLAND_DISPLAY;
    },
    message: /error while building the application: cannot open the X11 display/,
  },
];

for (const c of fatalCases) {
  test(`start-up ends with the fatal error: ${c.name}`, async () => {
    const home = makeHome();
    c.prepare(home);
    const { code, stderr, stdout } = await runApp(home);
    assert.equal(code, 101, stderr);
    assert.match(stderr, c.message);
    if (c.logged) assert.match(stdout, c.logged);
  });
}

test("the process ends when its last window closes", async () => {
  const home = makeHome();
  const app = await openApp(home);
  try {
    await app.driver.close();
    await waitForExit(home, 10_000);
  } finally {
    await app.close().catch(() => {});
  }
  assert.ok(fs.existsSync(path.join(home.appDataDir, "notes.db")));
});
