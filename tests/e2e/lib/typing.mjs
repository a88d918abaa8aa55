// Typing into note windows as a user does, and homes whose application's end
// a test can wait for.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeHome } from "./app.mjs";
import { activeWindow, focusWindow, xdotool } from "./desktop.mjs";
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

