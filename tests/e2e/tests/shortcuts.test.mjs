import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import { makeHome, openApp } from "../lib/app.mjs";
import { holdClipboard } from "../lib/desktop.mjs";
import { recordEvents, seenEvents, waitFor, waitForNewHandle, waitForPage } from "../lib/windows.mjs";
import { clickClose, element, noteIdOf, pressShortcut, saveScreenshot, storedNote, waitForHandleGone } from "../lib/notes.mjs";

let app;
let main;
let releaseClipboard = () => {};
before(async () => {
  app = await openApp(makeHome());
  main = await app.driver.getWindowHandle();
  await waitForPage(app.driver);
  await recordEvents(app.driver);
});
after(async () => {
  releaseClipboard();
  await app?.close();
});

// Holds `text` on the X clipboard until the next text or the end.
async function setClipboard(text) {
  releaseClipboard();
  releaseClipboard = await holdClipboard(text);
}

// Types the two shortcuts into the settings panel, opening it if it is
// closed, and saves them.
async function saveShortcutTexts(driver, blankText, clipboardText) {
  await driver.switchTo().window(main);
  if ((await driver.findElements(By.css(".settings-modal"))).length === 0) {
    await driver.findElement(By.css(".profile-button")).click();
  }
  const [blank, clipboard] = await driver.findElements(By.css(".hotkey-settings input"));
  for (const [field, value] of [[blank, blankText], [clipboard, clipboardText]]) {
    await field.clear();
    await field.sendKeys(value);
  }
  await driver.findElement(By.css(".save-hotkeys-button")).click();
}

// Presses the keys and switches to the note window that the press opened.
async function noteFromShortcut(driver, keys, accelerator) {
  await driver.switchTo().window(main);
  const before = await driver.getAllWindowHandles();
  await pressShortcut(driver, keys, accelerator);
  const handle = await waitForNewHandle(driver, before);
  await driver.switchTo().window(handle);
  await waitForPage(driver);
  const url = await driver.getCurrentUrl();
  assert.match(url, /edit=true$/);
  return { handle, noteId: noteIdOf(url) };
}

async function closeNote(driver, handle) {
  await driver.switchTo().window(handle);
  await clickClose(driver);
  await driver.switchTo().window(main);
  await waitForHandleGone(driver, handle);
}

test("the blank-note shortcut opens an empty note in edit mode, the clipboard one a note of the clipboard text", async () => {
  const { driver } = app;
  const blank = await noteFromShortcut(driver, "ctrl+shift+n", "CommandOrControl+Shift+N");
  assert.equal(await (await element(driver, ".title-input")).getAttribute("value"), "");
  assert.equal(await (await element(driver, ".content-input")).getAttribute("value"), "");
  const note = await storedNote(driver, blank.noteId);
  assert.deepEqual([note.type, note.title, note.content, note.color], ["text", "", "", "sand"]);
  await closeNote(driver, blank.handle);

  const copied = "Call the plumber\nbefore Friday";
  await setClipboard(copied);
  const fromClipboard = await noteFromShortcut(driver, "ctrl+shift+v", "CommandOrControl+Shift+V");
  assert.equal(await (await element(driver, ".content-input")).getAttribute("value"), copied);
  assert.equal((await storedNote(driver, fromClipboard.noteId)).content, copied);
  await closeNote(driver, fromClipboard.handle);
});

test("a shortcut changed in the settings panel takes effect and the old one no longer fires", async () => {
  const { driver } = app;
  await driver.switchTo().window(main);
  await driver.findElement(By.css(".profile-button")).click();
  const field = await element(driver, ".hotkey-settings label:first-of-type input");
  assert.equal(await field.getAttribute("value"), "CommandOrControl+Shift+N");
  await field.clear();
  await field.sendKeys("CommandOrControl+Alt+K");
  await driver.findElement(By.css(".save-hotkeys-button")).click();
  assert.equal(await (await element(driver, ".hotkey-settings [role=status]")).getText(),
    "Shortcuts saved and active.");
  await saveScreenshot(driver, "settings.png");
  const stored = await driver.executeScript(
    "return localStorage.getItem('norvane-new-note-hotkey:local')");
  assert.equal(stored, "CommandOrControl+Alt+K");

  const changed = await noteFromShortcut(driver, "ctrl+alt+k", "CommandOrControl+Alt+K");
  await closeNote(driver, changed.handle);

  // The old keys first, then the new ones: X delivers them in this order,
  // so once the new press is heard an old press would have been heard too.
  const oldPresses = (await seenEvents(driver, "shortcut")).filter(
    (e) => e.payload.shortcut === "CommandOrControl+Shift+N").length;
  const before = await driver.getAllWindowHandles();
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+shift+n"]);
  const again = await noteFromShortcut(driver, "ctrl+alt+k", "CommandOrControl+Alt+K");
  await driver.switchTo().window(main);
  assert.equal((await seenEvents(driver, "shortcut")).filter(
    (e) => e.payload.shortcut === "CommandOrControl+Shift+N").length, oldPresses);
  assert.equal((await driver.getAllWindowHandles()).length, before.length + 1);
  await closeNote(driver, again.handle);
});

test("two accelerators that the host binds to the same keys are refused, and nothing is stored", async () => {
  const { driver } = app;
  await driver.switchTo().window(main);
  const stored = () => driver.executeScript(
    "return [localStorage.getItem('norvane-new-note-hotkey:local'), localStorage.getItem('norvane-clipboard-note-hotkey:local')]");
  const before = await stored();
  // the test before leaves the panel open
  await saveShortcutTexts(driver, "Ctrl+Alt+N", "Alt+Ctrl+N");
  assert.equal(await (await element(driver, ".hotkey-settings [role=alert]")).getText(),
    "Choose a different shortcut for each action.");
  assert.equal((await driver.findElements(By.css(".hotkey-settings [role=status]"))).length, 0);
  assert.deepEqual(await stored(), before);
  await driver.findElement(By.css(".close-button")).click();
});

// The panel shows the host's refusal as it is: a shortcut on a key that this
// keyboard lacks (Xvfb's stops at F12) names the key as it was typed.
test("a shortcut on a key the keyboard lacks is refused in the settings panel, naming the key", async () => {
  const { driver } = app;
  // the test before closes the panel
  await saveShortcutTexts(driver, "Ctrl+Shift+F13", "CommandOrControl+Shift+V");
  const expected = 'Could not register shortcuts: the shortcut "Ctrl+Shift+F13" cannot be registered: ' +
    "this keyboard has no F13 key";
  // An earlier refusal may still be shown until the save's registration answers.
  await waitFor(async () => {
    const alerts = await driver.findElements(By.css(".hotkey-settings [role=alert]"));
    return alerts.length === 1 && (await alerts[0].getText()) === expected;
  }, 5_000, "the refusal in the panel");
  assert.equal((await driver.findElements(By.css(".hotkey-settings [role=status]"))).length, 0);
  await saveScreenshot(driver, "settings-no-such-key.png");
});
