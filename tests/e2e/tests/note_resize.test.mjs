// A note window has no frame, so the shell gives it edges of its own: the
// pointer resizes it from its corners, with or without a window manager, no
// smaller than its least size; the page stores the new size and the note
// reopens with it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { once } from "node:events";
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
// The window manager goes with its test, so that the next test starts on a
// bare screen.
async function stopWindowManager(process) {
  if (!process || process.exitCode !== null || process.signalCode !== null) return;
  const exited = once(process, "exit");
  process.kill("SIGTERM");
  const timer = setTimeout(() => process.kill("SIGKILL"), 5_000);
  await exited;
  clearTimeout(timer);
}

afterEach(async () => {
  try {
    await app?.close();
  } finally {
    await stopWindowManager(wm);
    app = wm = undefined;
  }
});

// Each case starts the window at 20, 20 and 250 x 180 in logical units and
// drags the corner 90 x 60 pixels of the screen: at a scale of 2 that is
// 45 x 30 logical units, which is what the placement holds.
const cases = [
  { manager: false, scale: 1 },
  { manager: true, scale: 1 },
  { manager: false, scale: 2 },
];

for (const { manager, scale } of cases) {
  test(`the bottom-right corner resizes a note window ${manager ? "under a window manager" : "without a window manager"} at scale ${scale}, and the note reopens at the new size`, { timeout: 90_000 }, async () => {
    const home = makeHome();
    if (scale !== 1) home.env.GDK_SCALE = String(scale);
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
    assert.equal(await mustInvoke(driver, "shell:window.scale_factor"), scale);
    await mustInvoke(driver, "shell:window.set_position", { x: 20, y: 20 });
    await mustInvoke(driver, "shell:window.set_size", { width: 250, height: 180 });
    const placed = { x: 20, y: 20, width: 250, height: 180 };
    await waitFor(() => JSON.stringify(storedPlacement(home, noteId)) === JSON.stringify(placed), 5_000,
      "the first placement saved");
    const onScreen = (logical) => Object.fromEntries(Object.entries(logical).map(([k, v]) => [k, v * scale]));
    const start = await waitFor(() => {
      const shown = geometry(xid);
      return JSON.stringify(shown) === JSON.stringify(onScreen(placed)) && shown;
    }, 5_000, "the window at its first place and size");

    // A real click inside the window, away from its edges, still reaches the page.
    const edit = await (await element(driver, ".edit-btn")).getRect();
    xdotool("mousemove", String(start.x + Math.round((edit.x + edit.width / 2) * scale)),
      String(start.y + Math.round((edit.y + edit.height / 2) * scale)));
    xdotool("click", "1");
    await element(driver, ".title-input");

    // Taken two pixels inside the corner, let go 90 right and 60 down.
    await drag({ x: start.x + start.width - 2, y: start.y + start.height - 2 },
      { x: start.x + start.width + 88, y: start.y + start.height + 58 });
    const wanted = { ...placed, width: placed.width + 90 / scale, height: placed.height + 60 / scale };
    await waitFor(() => {
      const shown = geometry(xid);
      return JSON.stringify(shown) === JSON.stringify(onScreen(wanted)) && shown;
    }, 5_000, `the window at ${wanted.width} x ${wanted.height}`);
    await waitFor(() => JSON.stringify(storedPlacement(home, noteId)) === JSON.stringify(wanted), 5_000,
      "the new size saved");
    assert.deepEqual(storedPlacement(home, noteId), wanted);
    // The page follows the window: the note's card fills it (to the layout's
    // sixty-fourths of a pixel).
    const card = await driver.executeScript(
      "const r = document.querySelector('.zeveze-note').getBoundingClientRect(); return [r.width, r.height]");
    assert.deepEqual(card.map(Math.round), [wanted.width, wanted.height]);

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
    assert.deepEqual([reopened.x, reopened.y, reopened.width, reopened.height],
      [wanted.x, wanted.y, wanted.width, wanted.height]);
    await waitFor(() => JSON.stringify(geometry(reopened.xid)) === JSON.stringify(onScreen(wanted)), 5_000,
      "the reopened window shown at the saved place and size");
  });
}

// The least size of a note window, in logical units: its header's controls
// side by side, and a line of the note.
const LEAST = { width: 240, height: 110 };

// Without a window manager the shell drives the drag itself; mutter, told of
// no least size, let the window shrink to a single pixel.
for (const windowManager of [null, "mutter"]) {
  test(`a note window ${windowManager ? `under ${windowManager}` : "without a window manager"} shrinks from either corner no further than its least size, which is stored; a smaller stored size opens at the least one`, { timeout: 90_000 }, async () => {
    const home = makeHome();
    if (windowManager) wm = await startWindowManager(home, { windowManager });
    app = await openApp(home);
    const { driver } = app;
    const main = await driver.getWindowHandle();
    await waitForPage(driver);
    // Out of the way of the drag, whatever window the manager puts in front.
    await mustInvoke(driver, "shell:window.set_position", { x: 420, y: 150 });
    const { handle, noteId } = await createFromLibrary(driver, "New note");
    const label = `note-${noteId}`;
    const { xid } = await waitFor(async () => {
      const state = await windowState(driver, label);
      return state.visible && state.xid && state;
    }, 5_000, "the note window on the screen");
    await mustInvoke(driver, "shell:window.set_position", { x: 20, y: 20 });
    await mustInvoke(driver, "shell:window.set_size", { width: 300, height: 280 });
    const placed = { x: 20, y: 20, width: 300, height: 280 };
    const start = await waitFor(() => {
      const shown = geometry(xid);
      return JSON.stringify(shown) === JSON.stringify(placed) && shown;
    }, 5_000, "the window at its first place and size");

    await drag({ x: start.x + start.width - 2, y: start.y + start.height - 2 }, { x: 1, y: 1 });
    const least = { x: 20, y: 20, ...LEAST };
    await waitFor(() => JSON.stringify(geometry(xid)) === JSON.stringify(least), 5_000,
      `the window at ${LEAST.width} x ${LEAST.height}`);
    await waitFor(() => JSON.stringify(storedPlacement(home, noteId)) === JSON.stringify(least), 5_000,
      "the least size saved");
    // Every control of the header lies inside the window, the drag handle beside them.
    const header = await driver.executeScript(`
      return [...document.querySelector(".zeveze-note-header").children].map((c) => {
        const r = c.getBoundingClientRect();
        return { name: c.className, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      });`);
    assert.deepEqual(header.map((c) => c.name), ["drag-handle", "edit-btn", "pin-btn", "delete-btn", "close-btn"]);
    for (const [i, c] of header.entries()) {
      assert.ok(c.left >= 0 && c.right <= LEAST.width && c.top >= 0 && c.bottom <= LEAST.height, JSON.stringify(c));
      if (i > 0) assert.ok(c.left >= header[i - 1].right, `${c.name} clear of ${header[i - 1].name}`);
    }
    assert.ok(header[0].right - header[0].left >= 60, "room on the drag handle for its label");

    // Taken by its top-left corner and dragged far down and right, the window
    // shrinks to the least size there and its other sides stay put.
    await mustInvoke(driver, "shell:window.set_size", { width: 300, height: 280 });
    await waitFor(() => JSON.stringify(geometry(xid)) === JSON.stringify(placed), 5_000, "the window at 300 x 280 again");
    await drag({ x: 21, y: 21 }, { x: 700, y: 700 });
    const anchored = { x: 20 + 300 - LEAST.width, y: 20 + 280 - LEAST.height, ...LEAST };
    await waitFor(() => JSON.stringify(geometry(xid)) === JSON.stringify(anchored), 5_000,
      `the window at ${LEAST.width} x ${LEAST.height}, its bottom-right corner where it was`);
    await waitFor(() => JSON.stringify(storedPlacement(home, noteId)) === JSON.stringify(anchored), 5_000,
      "the least size saved with its place");

    // A size stored smaller than the least one, as before there was one.
    await clickClose(driver);
    await driver.switchTo().window(main);
    await waitForHandleGone(driver, handle);
    await mustInvoke(driver, "save_window_position", { request: { noteId, x: 30, y: 40, width: 1, height: 1 } });
    const before = await driver.getAllWindowHandles();
    await mustInvoke(driver, "open_note_window", { request: { noteId, edit: false } });
    await waitForNewHandle(driver, before);
    const reopened = await waitFor(async () => {
      const state = await windowState(driver, label);
      return state.visible && state;
    }, 5_000, "the reopened window");
    assert.deepEqual([reopened.width, reopened.height], [LEAST.width, LEAST.height]);
    await waitFor(() => JSON.stringify(geometry(reopened.xid)) === JSON.stringify({ x: 30, y: 40, ...LEAST }), 5_000,
      "the reopened window shown at the least size");
  });
}
