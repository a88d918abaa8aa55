// Helpers for driving the library and note windows through their pages:
// creating notes from the library's buttons, reading notes and placements
// as the host stored them, pressing global shortcuts and saving screenshots.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { By } from "selenium-webdriver";
import { mustInvoke, seenEvents, windowState, waitFor, waitForNewHandle, waitForPage } from "./windows.mjs";

// The note as the host has it now (null when it does not exist).
export async function storedNote(driver, noteId) {
  return mustInvoke(driver, "get_note", { noteId });
}

// The placement row of a note's window, read straight from the database.
export function storedPlacement(home, noteId) {
  const db = path.join(home.appDataDir, "notes.db");
  const row = execFileSync("sqlite3", ["-readonly", db,
    `SELECT x, y, width, height FROM window_placements WHERE note_id = '${noteId}'`], { encoding: "utf8" }).trim();
  if (!row) return null;
  const [x, y, width, height] = row.split("|").map(Number);
  return { x, y, width, height };
}

export function noteIdOf(url) {
  return new URL(url).searchParams.get("noteId");
}

// Clicks a button of the library window's create row, once the page has
// drawn it, and switches to the window it opens; resolves with the new handle
// and the note id.
export async function createFromLibrary(driver, label) {
  const before = await driver.getAllWindowHandles();
  await (await element(driver, By.xpath(`//div[@class="create-actions"]/button[normalize-space()="${label}"]`))).click();
  const handle = await waitForNewHandle(driver, before);
  await driver.switchTo().window(handle);
  await waitForPage(driver);
  return { handle, noteId: noteIdOf(await driver.getCurrentUrl()) };
}

// Waits for an element matching the CSS selector, or another locator, and
// returns it.
export async function element(driver, selector, timeoutMs = 5_000) {
  const locator = typeof selector === "string" ? By.css(selector) : selector;
  return waitFor(async () => (await driver.findElements(locator))[0], timeoutMs, String(selector));
}

// The close button ends its own window, and with it, at times, the driver's
// answer to the click.
export async function clickClose(driver) {
  try {
    await (await element(driver, ".close-btn")).click();
  } catch (error) {
    if (error.name !== "NoSuchWindowError") throw error;
  }
}

export async function waitForHandleGone(driver, handle, timeoutMs = 10_000) {
  await waitFor(async () => !(await driver.getAllWindowHandles()).includes(handle), timeoutMs,
    "the window to close");
}

// Presses keys with xdotool until the library page hears `accelerator`
// pressed once more: a grab made by the page only after start-up or after a
// change of binding does not answer a press made before it.
export async function pressShortcut(driver, keys, accelerator, timeoutMs = 10_000) {
  const pressed = async () => (await seenEvents(driver, "shortcut")).filter(
    (e) => e.payload.shortcut === accelerator && e.payload.state === "Pressed").length;
  const before = await pressed();
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    execFileSync("xdotool", ["key", "--clearmodifiers", keys]);
    const waitUntil = Date.now() + 400;
    while (Date.now() < waitUntil) {
      if ((await pressed()) > before) return;
      await sleep(25);
    }
  }
  throw new Error(`${keys} never reached the page as ${accelerator}`);
}

function artefact(name) {
  const dir = process.env.NORVANE_E2E_OUT ?? path.join(import.meta.dirname, "..", "out");
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

// What the X server shows of a window, as a PNG file.
function captureWindow(xid, file) {
  execFileSync("import", ["-window", String(xid), `png:${file}`], { timeout: 15_000 });
  return file;
}

// Lets the page render its current state before a picture is taken from
// the X server: two animation frames.
async function settle(driver) {
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
}

// Writes the current window's view to the run's artefact folder. Taken from
// the X server: the driver's own screenshot waits for WebKit to present a
// new frame, and after a resize that answer can be lost for good.
export async function saveScreenshot(driver, name) {
  const { xid } = await windowState(driver);
  await settle(driver);
  return captureWindow(xid, artefact(name));
}

// What the X server shows of a top-level window of the toolkit's own (a
// dialog), by its X window id.
export function saveXWindowShot(xid, name) {
  return captureWindow(xid, artefact(name));
}

// The driver's screenshot never answers for a transparent web view, so a
// note window is taken from the X server as it shows it (without a
// compositor its clear corners read black).
export async function saveWindowShot(driver, label, name) {
  const { xid } = await windowState(driver, label);
  return captureWindow(xid, artefact(name));
}
