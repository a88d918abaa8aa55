// One running application per store: a second start with the same home
// hands over to the running process, which shows its library window, and
// ends without opening the store. Raising a window is the window manager's
// work: this file runs one (openbox).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, test } from "node:test";
import { By, until } from "selenium-webdriver";
import { makeHome, openApp, runApp } from "../lib/app.mjs";
import { cardTitles, startWindowManager, xpropState } from "../lib/library.mjs";
import {
  createNote, mustInvoke, waitFor, waitForNewHandle, waitForPage, windowLabels, windowState,
} from "../lib/windows.mjs";

let home;
let wm;
let app;
before(async () => {
  home = makeHome();
  wm = await startWindowManager(home);
  app = await openApp(home);
  await app.driver.wait(until.elementLocated(By.css(".library-window")), 10_000);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    wm?.kill("SIGTERM");
  }
});

function xdotool(...args) {
  return spawnSync("xdotool", args, { encoding: "utf8", timeout: 10_000 }).stdout.trim();
}

const libraryWindows = () => xdotool("search", "--onlyvisible", "--name", "^Norvane$").split("\n").filter(Boolean);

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
  await waitFor(() => !/_NET_WM_STATE_HIDDEN/.test(xpropState(xid)) && xdotool("getactivewindow") === xid,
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
  await waitFor(() => spawnSync("xdotool", ["windowactivate", "--sync", libraryXid], { timeout: 10_000 }).status === 0 &&
    xdotool("getactivewindow") === libraryXid, 10_000, "the library window to take the focus");
  xdotool("key", "--clearmodifiers", "ctrl+w");
  await waitFor(async () => (await windowLabels(driver)).join() === `note-${note.id}`, 10_000,
    "only the note window open");

  await startAgain();
  await waitFor(async () => (await windowLabels(driver)).includes("main"), 10_000, "the library window again");
  const xid = String(await waitFor(async () => (await windowState(driver, "main")).xid, 5_000, "the window to map"));
  await waitFor(() => xdotool("getactivewindow") === xid, 5_000, "the library window active");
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
  await waitFor(() => spawnSync("xdotool", ["windowactivate", "--sync", xid], { timeout: 10_000 }).status === 0 &&
    xdotool("getactivewindow") === xid, 10_000, "the window to take the focus");
  xdotool("key", "--clearmodifiers", "ctrl+q");
  const { code, stdout, stderr } = await run;
  assert.equal(code, 0, stderr);
  assert.match(stdout, /no session bus: this start runs alone/);
  assert.match(stdout, /Initializing database at/);
});
