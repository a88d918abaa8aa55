// Typing into note windows as a user does: the desktop of a typing test, the
// pointer on a note window's buttons, and homes whose application's end a
// test can wait for.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeHome } from "./app.mjs";
import { activeWindow, focusWindow, openDesktop, xdotool } from "./desktop.mjs";
import { deadKeyLayout } from "./input_method.mjs";
import { sqlite } from "./library.mjs";
import { element } from "./notes.mjs";
import { mustInvoke, waitFor, waitForNewHandle, waitForPage, windowState } from "./windows.mjs";

// Opens the note's window in edit mode from the library, with the caret at
// the end of its text; resolves with its driver handle and X window.
export async function openForTyping(driver, note) {
  const library = await driver.getWindowHandle();
  const before = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: note.id, edit: true } });
  const handle = await waitForNewHandle(driver, before);
  await driver.switchTo().window(handle);
  await waitForPage(driver);
  // Edit mode gives the title the focus once the note has loaded, after it
  // has drawn the content: the caret moves to the content only after that.
  await waitFor(() => driver.executeScript("return document.activeElement?.classList.contains('title-input') === true"),
    10_000, "edit mode to focus the title");
  const input = await element(driver, ".content-input");
  await driver.executeScript("const t = arguments[0]; t.focus(); t.setSelectionRange(t.value.length, t.value.length);",
    input);
  const xid = String(await waitFor(async () => (await windowState(driver, `note-${note.id}`)).xid, 5_000,
    "the note window to map"));
  await driver.switchTo().window(library);
  return { handle, xid };
}

// Types into the window as a user does; the next key may follow at once.
export async function typeInto(xid, text) {
  await focusWindow(xid);
  xdotool("type", text);
  assert.equal(activeWindow(), xid, "the window lost the keyboard focus while the keys were typed");
}

// The application's process id, from the pid file of a home made by makeHome.
export const appPidOf = (home) => Number(fs.readFileSync(path.join(home.root, "app.pid"), "utf8").trim());

// A home whose application leaves its exit status in `status`; `pid` gives
// the application's process id while it runs.
export function recordingHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "norvane-exit-"));
  const status = path.join(dir, "status");
  const script = path.join(dir, "norvane-recording-exit");
  fs.writeFileSync(script, `#!/bin/sh\n"${process.env.NORVANE_BIN}" "$@"\necho $? > "${status}"\n`, { mode: 0o755 });
  const home = makeHome({ app: script });
  // The home's wrapper becomes the script, whose one child is the application.
  const pid = () => {
    const shell = appPidOf(home);
    return Number(fs.readFileSync(`/proc/${shell}/task/${shell}/children`, "utf8").trim());
  };
  const exitStatus = (timeoutMs = 15_000) => waitFor(() => fs.existsSync(status) && fs.readFileSync(status, "utf8").trim(),
    timeoutMs, "the application to end");
  return { home, pid, exitStatus };
}

export const storedContent = (home, id) => sqlite(home, `SELECT content FROM notes WHERE id = '${id}'`).trim();


// The desktop of a typing test: the dead-key layout, the input setup `setup`
// (one of lib/input_method.mjs) readied for `home`, and the application under
// openbox; what is to be undone afterwards goes on `cleanups`, in order.
export async function typingDesktop(setup, cleanups, home = makeHome()) {
  const layout = deadKeyLayout();
  cleanups.push(() => layout.restore());
  const started = await setup.start(home);
  if (started) cleanups.push(() => started.stop());
  const desktop = await openDesktop({ ready: ".library-window", home });
  cleanups.push(() => desktop.close());
  return { desktop, started };
}

// Runs `steps` in the window `handle`, then goes back to the driver's window.
export async function inWindow(driver, handle, steps) {
  const back = await driver.getWindowHandle();
  await driver.switchTo().window(handle);
  try {
    return await steps();
  } finally {
    await driver.switchTo().window(back);
  }
}

// Puts the pointer on the element of a note window where it is on the screen.
export async function pointAt(driver, note, handle, css) {
  const rect = await inWindow(driver, handle, () => driver.executeScript(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];",
    css));
  const { x, y } = await windowState(driver, `note-${note.id}`);
  const [px, py] = [Math.round(x + rect[0]), Math.round(y + rect[1])];
  // --sync waits for the pointer to move, and would wait for ever where it
  // is there already.
  const at = xdotool("getmouselocation", "--shell");
  if (at.includes(`X=${px}\n`) && at.includes(`Y=${py}\n`)) return;
  xdotool("mousemove", "--sync", String(px), String(py));
}

// Clicks the element of a note window where it is on the screen.
export async function clickOn(driver, note, handle, css) {
  await pointAt(driver, note, handle, css);
  xdotool("click", "1");
}

// Waits until the note window `handle` shows `text` out of edit mode.
export const waitForShown = (driver, handle, text, timeoutMs) => inWindow(driver, handle, () => waitFor(async () =>
  (await driver.executeScript("return document.querySelector('.note-text')?.textContent")) === text,
timeoutMs, "the note shown out of edit mode"));
