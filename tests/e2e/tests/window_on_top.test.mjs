// Keeping a window on top is the window manager's work: this file runs one
// (openbox) on the test display for as long as its tests run.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, test } from "node:test";
import { makeHome, openApp } from "../lib/app.mjs";
import { startWindowManager } from "../lib/library.mjs";
import {
  createNote, mustInvoke, waitFor, waitForNewHandle, waitForPage, windowLabels, windowState,
} from "../lib/windows.mjs";

let wm;
let app;
before(async () => {
  const home = makeHome();
  wm = await startWindowManager(home);
  app = await openApp(home);
  await waitForPage(app.driver);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    wm?.kill("SIGTERM");
  }
});

function xpropState(xid) {
  return spawnSync("xprop", ["-id", String(xid), "_NET_WM_STATE"], { encoding: "utf8" }).stdout;
}

test("pinning a note whose window is open keeps it on top; unpinning lets it go", async () => {
  const { driver } = app;
  const note = await createNote(driver);
  const label = `note-${note.id}`;
  const before = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: note.id } });
  await waitForNewHandle(driver, before);
  await waitFor(async () => (await windowState(driver, label)).xid, 5_000, "the window to map");

  const { xid } = await windowState(driver, label);
  assert.doesNotMatch(xpropState(xid), /_NET_WM_STATE_ABOVE/);
  const pinned = await mustInvoke(driver, "update_note", { request: { id: note.id, pinned: true, version: note.version } });
  await waitFor(() => /_NET_WM_STATE_ABOVE/.test(xpropState(xid)), 5_000, "the window kept on top");
  await mustInvoke(driver, "update_note", { request: { id: note.id, pinned: false, version: pinned.version } });
  await waitFor(() => !/_NET_WM_STATE_ABOVE/.test(xpropState(xid)), 5_000, "the window let go");

  // A pinned note's window is made on top from the start.
  await mustInvoke(driver, "update_note", { request: { id: note.id, pinned: true, version: pinned.version + 1 } });
  await mustInvoke(driver, "close_note_window", { noteId: note.id });
  await waitFor(async () => !(await driver.getAllWindowHandles()).includes(label) &&
    (await driver.getAllWindowHandles()).length === 1, 10_000, "the window to close");
  const handles = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: note.id } });
  await waitForNewHandle(driver, handles);
  const reopened = await waitFor(async () => (await windowState(driver, label)).xid, 5_000, "the window to map");
  await waitFor(() => /_NET_WM_STATE_ABOVE/.test(xpropState(reopened)), 5_000, "on top at creation");
});

// A window of the application wholly inside another's frame, by GTK's account.
const inside = (a, b) => a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;

async function openWindow(driver, noteId) {
  const label = `note-${noteId}`;
  const before = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId } });
  await waitForNewHandle(driver, before);
  await waitFor(async () => (await windowState(driver, label)).xid, 5_000, `${label} to map`);
  return windowState(driver, label);
}

test("a new note opens where a pinned note's window does not hide it; a saved place is kept", async () => {
  const { driver } = app;
  // Only this test's windows: the note windows other tests left open go.
  for (const label of (await windowLabels(driver)).filter((l) => l.startsWith("note-"))) {
    await mustInvoke(driver, "close_note_window", { noteId: label.slice("note-".length) });
  }
  await waitFor(async () => (await windowLabels(driver)).length === 1, 10_000, "only the library open");

  const pinnedNote = await createNote(driver);
  await mustInvoke(driver, "update_note", { request: { id: pinnedNote.id, pinned: true, version: pinnedNote.version } });
  const pinned = await openWindow(driver, pinnedNote.id);
  assert.deepEqual([pinned.x, pinned.y], [100, 100], "the first note opens at the default place");
  await waitFor(() => /_NET_WM_STATE_ABOVE/.test(xpropState(pinned.xid)), 5_000, "the pinned window on top");

  const fresh = await openWindow(driver, (await createNote(driver)).id);
  assert.ok(!inside(fresh, pinned), `the new window ${JSON.stringify(fresh)} lies under ${JSON.stringify(pinned)}`);
  assert.ok(fresh.x + fresh.width <= 1280 && fresh.y + fresh.height <= 800, `off the screen: ${JSON.stringify(fresh)}`);

  // Where the user left a window, it comes back, pinned note or not.
  const kept = await createNote(driver);
  await mustInvoke(driver, "save_window_position",
    { request: { noteId: kept.id, x: 100, y: 100, width: 350, height: 400 } });
  const reopened = await openWindow(driver, kept.id);
  assert.deepEqual([reopened.x, reopened.y], [100, 100]);
});
