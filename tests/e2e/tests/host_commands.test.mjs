import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { invokeAll, makeHome, openApp } from "../lib/app.mjs";
import { saveScreenshot } from "../lib/notes.mjs";
import { windowState } from "../lib/windows.mjs";

let home;
let app;
before(async () => {
  home = makeHome();
  app = await openApp(home);
});
after(async () => {
  await app?.close();
});

const rfc3339Utc = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/;

test("an empty data directory gets notes.db at schema version 4 before the first call is served", async () => {
  // The very first call of the page: answered, so the store was registered.
  const [first] = await invokeAll(app.driver, [["get_all_notes", {}]]);
  assert.deepEqual(first, { ok: true, value: [] });
  const db = path.join(home.appDataDir, "notes.db");
  const versions = execFileSync("sqlite3", [db, "SELECT version FROM schema_migrations ORDER BY version"], {
    encoding: "utf8",
  });
  assert.deepEqual(versions.trim().split("\n"), ["1", "2", "3", "4"]);
});

test("create_note answers with the note's JSON and get_all_notes then lists it", async () => {
  const request = {
    type: "checklist",
    title: "Groceries",
    content: "",
    color: "yellow",
    checklistItems: [{ id: "i1", text: "milk", completed: false, position: 0 }],
  };
  const [created] = await invokeAll(app.driver, [["create_note", { request }]]);
  assert.equal(created.ok, true, created.error);
  const note = created.value;
  // Strict equality of the rest also pins the key names: nothing more, nothing less.
  const { id, createdAt, updatedAt, ...fields } = note;
  assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(fields, {
    type: "checklist", title: "Groceries", content: "", color: "yellow", pinned: false,
    archived: false, deletedAt: null, version: 1, syncState: "pending",
    checklistItems: [{ id: "i1", text: "milk", completed: false, position: 0 }],
  });
  assert.match(createdAt, rfc3339Utc);
  assert.match(updatedAt, rfc3339Utc);

  const [listed] = await invokeAll(app.driver, [["get_all_notes", {}]]);
  assert.equal(listed.ok, true, listed.error);
  assert.deepEqual(listed.value, [note]);
});

test("an unknown command and a bad argument reject with the host's texts", async () => {
  const cases = [
    [["no_such_command", {}], "command `no_such_command` not found"],
    [["get_note", { noteId: 5 }],
      "invalid argument `noteId` for command `get_note`: invalid type: integer `5`, expected a string"],
    [["delete_note", {}], "invalid argument `noteId` for command `delete_note`: missing required key `noteId`"],
    [["create_note", { request: { type: "text", content: "", color: "blue" } }],
      "invalid argument `request` for command `create_note`: missing field `title`"],
  ];
  const results = await invokeAll(app.driver, cases.map(([call]) => call));
  results.forEach((result, i) => assert.deepEqual(result, { ok: false, error: cases[i][1] }, cases[i][0][0]));
});

test("a screenshot of the 800 x 600 library window is kept with the run's artefacts", async () => {
  const { driver } = app;
  await driver.wait(async () => (await driver.executeScript(
    "return document.getElementById('root')?.childElementCount ?? 0")) > 0, 10_000, "the interface rendered nothing");
  const file = await saveScreenshot(driver, "library-window.png");
  const png = fs.readFileSync(file);
  // The PNG header's IHDR: width and height of the captured window, whose
  // menu bar sits above the 800 x 600 page.
  assert.equal(png.toString("latin1", 1, 4), "PNG");
  const { width, height } = await windowState(driver, "main");
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [width, height]);
  assert.deepEqual(await driver.executeScript("return [innerWidth, innerHeight]"), [800, 600]);
  assert.equal(width, 800);
  assert.ok(height > 600, `the window is ${height} high: no room for the menu bar`);
});
