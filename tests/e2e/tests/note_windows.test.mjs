import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { makeHome, openApp, useBrowser } from "../lib/app.mjs";
import {
  createNote, invoke, mustInvoke, recordEvents, seenEvents, waitFor, waitForNewHandle, waitForPage,
  windowLabels, windowState,
} from "../lib/windows.mjs";

// A stand-in browser: the opener's https handler writes what it was given.
function installFakeBrowser(home) {
  const opened = path.join(home.root, "opened.txt");
  const script = path.join(home.root, "fake-browser");
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> "${opened}"\n`, { mode: 0o755 });
  useBrowser(home, "fake-browser", "Fake browser", script);
  return opened;
}

let app;
let home;
let opened;
let main;
before(async () => {
  home = makeHome();
  opened = installFakeBrowser(home);
  app = await openApp(home);
  main = await app.driver.getWindowHandle();
  await waitForPage(app.driver);
});
after(async () => {
  await app?.close();
});

async function openNoteWindow(noteId, edit) {
  const { driver } = app;
  const before = await driver.getAllWindowHandles();
  const request = edit === undefined ? { noteId } : { noteId, edit };
  assert.deepEqual(await invoke(driver, "open_note_window", { request }), { ok: true, value: null });
  return waitForNewHandle(driver, before);
}

async function closeNoteWindow(noteId) {
  const { driver } = app;
  await mustInvoke(driver, "close_note_window", { noteId });
  await waitFor(async () => !(await windowLabels(driver)).includes(`note-${noteId}`), 10_000, "the window to go");
}

test("a note opens in a frameless 350 x 400 window at 100, 100 titled Norvane", async () => {
  const { driver } = app;
  const note = await createNote(driver, { title: "First" });
  const handle = await openNoteWindow(note.id);
  const state = await windowState(driver, `note-${note.id}`);
  assert.equal(state.title, "Norvane");
  assert.equal(state.decorated, false);
  assert.equal(state.rgba, true);
  assert.equal(state.resizable, true);
  assert.equal(state.keepAbove, false);
  assert.deepEqual([state.x, state.y, state.width, state.height], [100, 100, 350, 400]);

  await driver.switchTo().window(handle);
  await waitForPage(driver);
  assert.equal(await driver.getCurrentUrl(), `app://localhost/?noteId=${note.id}&edit=false`);
  assert.deepEqual(await driver.executeScript("return [innerWidth, innerHeight]"), [350, 400]);
  await driver.switchTo().window(main);
  await closeNoteWindow(note.id);
});

test("opening an open note again focuses its window and makes no second one", async () => {
  const { driver } = app;
  const [a, b] = [await createNote(driver), await createNote(driver)];
  const handleA = await openNoteWindow(a.id);
  await openNoteWindow(b.id, false);
  await waitFor(async () => (await windowState(driver, `note-${b.id}`)).focused, 5_000, "B focused");

  const handles = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: a.id, edit: true } });
  await waitFor(async () => (await windowState(driver, `note-${a.id}`)).focused &&
    !(await windowState(driver, `note-${b.id}`)).focused, 5_000, "A focused instead of B");
  assert.deepEqual((await driver.getAllWindowHandles()).sort(), handles.sort());
  // The window keeps its page: the second open's edit flag changes nothing.
  await driver.switchTo().window(handleA);
  assert.match(await driver.getCurrentUrl(), /edit=false$/);
  await driver.switchTo().window(main);
  await closeNoteWindow(a.id);
  await closeNoteWindow(b.id);
});

test("a saved placement is where the note reopens", async () => {
  const { driver } = app;
  const note = await createNote(driver);
  await openNoteWindow(note.id);
  await mustInvoke(driver, "save_window_position",
    { request: { noteId: note.id, x: 40, y: 60, width: 300, height: 280 } });
  await closeNoteWindow(note.id);
  await openNoteWindow(note.id, true);
  const state = await windowState(driver, `note-${note.id}`);
  assert.deepEqual([state.x, state.y, state.width, state.height], [40, 60, 300, 280]);
  await closeNoteWindow(note.id);
});

test("two opens racing for one note leave one window", async () => {
  const { driver } = app;
  const note = await createNote(driver);
  const results = await (await import("../lib/app.mjs")).invokeAll(driver, [
    ["open_note_window", { request: [note.id] }],
    ["open_note_window", { request: [note.id] }],
  ]);
  assert.ok(results[0].ok || results[1].ok, JSON.stringify(results));
  for (const r of results)
    if (!r.ok) assert.match(r.error, new RegExp(`label "note-${note.id}" already exists`));
  await waitFor(async () => (await windowLabels(driver)).includes(`note-${note.id}`), 5_000, "the window");
  assert.equal((await windowLabels(driver)).filter((l) => l === `note-${note.id}`).length, 1);
  await closeNoteWindow(note.id);
});

test("a note window is refused the clipboard, shortcuts and the opener; the library is served", async () => {
  const { driver } = app;
  const note = await createNote(driver);
  const handle = await openNoteWindow(note.id);
  await driver.switchTo().window(handle);
  await waitForPage(driver);
  const label = `note-${note.id}`;
  for (const [cmd, args] of [
    ["shell:clipboard.read_text", {}],
    ["shell:shortcut.register", { shortcut: "CommandOrControl+Alt+J" }],
    ["shell:opener.open_url", { url: "https://example.com/from-note" }],
  ]) {
    const result = await invoke(driver, cmd, args);
    assert.equal(result.ok, false, cmd);
    assert.equal(result.error, `${cmd} not allowed on window "${label}": the window is not granted ${cmd}`);
  }
  // Its own window's control is granted, and moving it tells its page.
  await recordEvents(driver);
  await mustInvoke(driver, "shell:window.set_position", { x: 210, y: 170 });
  await waitFor(async () => (await seenEvents(driver, "window:moved")).some(
    (e) => e.payload.x === 210 && e.payload.y === 170), 5_000, "window:moved");
  assert.deepEqual(await mustInvoke(driver, "shell:window.outer_position"), { x: 210, y: 170 });
  assert.deepEqual(await mustInvoke(driver, "shell:window.outer_size"), { width: 350, height: 400 });
  assert.equal(await mustInvoke(driver, "shell:window.scale_factor"), 1);
  assert.deepEqual(await invoke(driver, "shell:window.start_dragging"), { ok: true, value: null });

  await driver.switchTo().window(main);
  assert.equal(typeof (await mustInvoke(driver, "shell:clipboard.read_text")), "string");
  await mustInvoke(driver, "shell:shortcut.register", { shortcut: "CommandOrControl+Alt+J" });
  await mustInvoke(driver, "shell:shortcut.unregister", { shortcut: "CommandOrControl+Alt+J" });
  await mustInvoke(driver, "shell:opener.open_url", { url: "https://example.com/sign-in?x=1" });
  await waitFor(() => fs.existsSync(opened), 10_000, "the fake browser");
  assert.equal(fs.readFileSync(opened, "utf8").trim(), "https://example.com/sign-in?x=1");
  const file = await invoke(driver, "shell:opener.open_url", { url: "file:///etc/passwd" });
  assert.match(file.error, /outside the opener scope/);
  const drag = await invoke(driver, "shell:window.start_dragging");
  assert.equal(drag.error, 'shell:window.start_dragging not allowed on window "main": ' +
    "the window is not granted shell:window.start_dragging");
  await closeNoteWindow(note.id);
});

test("an event emitted by a note window reaches the library window", async () => {
  const { driver } = app;
  await recordEvents(driver);
  const note = await createNote(driver);
  const handle = await openNoteWindow(note.id);
  await driver.switchTo().window(handle);
  await waitForPage(driver);
  await mustInvoke(driver, "shell:event.emit", { event: "notes-changed", payload: null });
  await driver.switchTo().window(main);
  await waitFor(async () => (await seenEvents(driver, "notes-changed")).length > 0, 5_000, "notes-changed");

  // The note window's own close control: its handle goes with it.
  await driver.switchTo().window(handle);
  await invoke(driver, "shell:window.close");
  await driver.switchTo().window(main);
  await waitFor(async () => !(await driver.getAllWindowHandles()).includes(handle), 10_000, "the handle to go");
  assert.deepEqual(await windowLabels(driver), ["main"]);
});
