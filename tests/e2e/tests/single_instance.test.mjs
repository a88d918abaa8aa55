// One running application per store: a second start with the same home
// hands over to the running process, which shows its library window, and
// ends without opening the store. Raising a window is the window manager's
// work: this file runs one (openbox).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { makeHome, runApp } from "../lib/app.mjs";
import { activeWindow, openDesktop, pressKeys, visibleWindows, xdotool } from "../lib/desktop.mjs";
import { cardTitles, xpropState } from "../lib/library.mjs";
import {
  createNote, mustInvoke, waitFor, waitForNewHandle, waitForPage, windowLabels, windowState,
} from "../lib/windows.mjs";

let desktop;
let home;
let app;
before(async () => {
  desktop = await openDesktop({ ready: ".library-window" });
  ({ home, app } = desktop);
});
after(() => desktop?.close());

const libraryWindows = () => visibleWindows("Norvane");

// A start as from the launcher: the same home, no driver.
async function startAgain() {
  const second = await runApp(home, [], 20_000);
  assert.equal(second.signal, null, second.stderr);
  assert.equal(second.code, 0, second.stderr);
  assert.match(second.stdout, /handed over/);
  assert.doesNotMatch(second.stdout, /Initializing database|migration/i);
  return second;
}

test("a second start raises the running library window and ends with status 0", async () => {
  const { driver } = app;
  const xid = String(await waitFor(async () => (await windowState(driver, "main")).xid, 5_000, "the window to map"));
  xdotool("windowminimize", "--sync", xid);
  await waitFor(() => /_NET_WM_STATE_HIDDEN/.test(xpropState(xid)), 5_000, "the window minimized");

  await startAgain();
  await waitFor(() => !/_NET_WM_STATE_HIDDEN/.test(xpropState(xid)) && activeWindow() === xid,
    5_000, "the library window shown and active");
  assert.deepEqual(await windowLabels(driver), ["main"]);
  assert.deepEqual(libraryWindows(), [xid]);
});

test("a second start opens the library window again when only a note window is open", async () => {
  const { driver } = app;
  const library = await driver.getWindowHandle();
  const note = await createNote(driver, { title: "Kept open" });
  const before = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: note.id } });
  const noteHandle = await waitForNewHandle(driver, before);
  await driver.switchTo().window(noteHandle);
  await waitForPage(driver);
  // Closed as a user would, with File > Close Window's shortcut.
  await driver.switchTo().window(library);
  const libraryXid = String((await windowState(driver, "main")).xid);
  await driver.switchTo().window(noteHandle);
  await pressKeys(libraryXid, "ctrl+w");
  await waitFor(async () => (await windowLabels(driver)).join() === `note-${note.id}`, 10_000,
    "only the note window open");

  await startAgain();
  await waitFor(async () => (await windowLabels(driver)).includes("main"), 10_000, "the library window again");
  const xid = String(await waitFor(async () => (await windowState(driver, "main")).xid, 5_000, "the window to map"));
  await waitFor(() => activeWindow() === xid, 5_000, "the library window active");
  // Note windows carry the product name as their title too.
  const noteXid = String((await windowState(driver, `note-${note.id}`)).xid);
  assert.deepEqual(libraryWindows().filter((id) => id !== noteXid), [xid]);
  // It is the library page again, with the note that was made before.
  const handle = await waitForNewHandle(driver, [noteHandle]);
  await driver.switchTo().window(handle);
  await waitFor(async () => (await cardTitles(driver)).join() === "Kept open", 10_000, "the note's card");
});

test("without a session bus a start runs alone, saying so, and ends cleanly", async () => {
  const lone = makeHome();
  lone.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${lone.root}/no-bus`;
  const running = new Set(libraryWindows());
  const run = runApp(lone, [], 30_000);
  const xid = await waitFor(() => libraryWindows().find((id) => !running.has(id)), 15_000, "its library window");
  await pressKeys(xid, "ctrl+q");
  const { code, stdout, stderr } = await run;
  assert.equal(code, 0, stderr);
  assert.match(stdout, /no session bus: this start runs alone/);
  assert.match(stdout, /Initializing database at/);
});
