// A note window has no frame, so the shell gives it edges of its own: the
// pointer resizes it from its bottom-right corner, with or without a window
// manager, the page stores the new size and the note reopens with it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { afterEach, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { By } from "selenium-webdriver";
import { makeHome, openApp } from "../lib/app.mjs";
import { startWindowManager } from "../lib/library.mjs";
import { clickClose, createFromLibrary, element, storedPlacement, waitForHandleGone } from "../lib/notes.mjs";
import { mustInvoke, waitFor, waitForNewHandle, waitForPage, windowState } from "../lib/windows.mjs";

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8", timeout: 10_000 });
}

// Where the X server shows the window, in pixels of the screen.
function geometry(xid) {
  const shell = Object.fromEntries(xdotool("getwindowgeometry", "--shell", String(xid)).trim().split("\n")
    .map((line) => line.split("=")).map(([key, value]) => [key, Number(value)]));
  return { x: shell.X, y: shell.Y, width: shell.WIDTH, height: shell.HEIGHT };
}

// Presses the first button at one point, moves in small steps to another
// and lets go, as a hand would.
async function drag(from, to) {
  xdotool("mousemove", String(from.x), String(from.y));
  await sleep(150);
  xdotool("mousedown", "1");
  await sleep(150);
  const steps = 8;
  for (let step = 1; step <= steps; step++) {
    xdotool("mousemove", String(Math.round(from.x + ((to.x - from.x) * step) / steps)),
      String(Math.round(from.y + ((to.y - from.y) * step) / steps)));
    await sleep(40);
  }
  await sleep(150);
  xdotool("mouseup", "1");
}

let app;
let wm;
afterEach(async () => {
  try {
    await app?.close();
  } finally {
    wm?.kill("SIGTERM");
    app = wm = undefined;
  }
});

for (const { manager } of [{ manager: false }, { manager: true }]) {
  test(`the bottom-right corner resizes a note window ${manager ? "under a window manager" : "without a window manager"}, and the note reopens at the new size`, async () => {
    const home = makeHome();
    if (manager) wm = await startWindowManager(home);
    app = await openApp(home);
    const { driver } = app;
    const main = await driver.getWindowHandle();
    await waitForPage(driver);
    const { handle, noteId } = await createFromLibrary(driver, "New note");
    const label = `note-${noteId}`;
    const { xid } = await waitFor(async () => {
      const state = await windowState(driver, label);
      return state.visible && state.xid && state;
    }, 5_000, "the note window on the screen");
    const start = await waitFor(() => {
      const shown = geometry(xid);
      return shown.width === 350 && shown.height === 400 && shown;
    }, 5_000, "the window at its first size");

    // A real click well inside the band still reaches the page.
    const edit = await (await element(driver, ".edit-btn")).getRect();
    xdotool("mousemove", String(start.x + Math.round(edit.x + edit.width / 2)),
      String(start.y + Math.round(edit.y + edit.height / 2)));
    xdotool("click", "1");
    await element(driver, ".title-input");

    // Taken two pixels inside the corner, let go 90 right and 60 down.
    await drag({ x: start.x + start.width - 2, y: start.y + start.height - 2 },
      { x: start.x + start.width + 88, y: start.y + start.height + 58 });
    const wanted = { x: start.x, y: start.y, width: start.width + 90, height: start.height + 60 };
    await waitFor(() => {
      const shown = geometry(xid);
      return shown.width === wanted.width && shown.height === wanted.height && shown;
    }, 5_000, `the window at ${wanted.width} x ${wanted.height}`);
    assert.deepEqual(geometry(xid), wanted);
    await waitFor(() => storedPlacement(home, noteId)?.width === wanted.width &&
      storedPlacement(home, noteId)?.height === wanted.height, 5_000, "the new size saved");
    assert.deepEqual(storedPlacement(home, noteId), wanted);
    // The page's view follows the window: its card fills it.
    assert.deepEqual(await driver.executeScript(
      "const r = document.querySelector('.zeveze-note').getBoundingClientRect(); return [r.width, r.height]"),
    [wanted.width, wanted.height]);

    await clickClose(driver);
    await driver.switchTo().window(main);
    await waitForHandleGone(driver, handle);
    const before = await driver.getAllWindowHandles();
    await mustInvoke(driver, "open_note_window", { request: { noteId, edit: false } });
    await waitForNewHandle(driver, before);
    const reopened = await waitFor(async () => {
      const state = await windowState(driver, label);
      return state.visible && state;
    }, 5_000, "the reopened window");
    assert.deepEqual([reopened.width, reopened.height], [wanted.width, wanted.height]);
    await waitFor(() => {
      const shown = geometry(reopened.xid);
      return shown.width === wanted.width && shown.height === wanted.height;
    }, 5_000, "the reopened window shown at the saved size");
  });
}
