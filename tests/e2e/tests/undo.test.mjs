// Undo and redo in a note window with real keys: Ctrl+Z takes back the last
// typing in the text box or the title, also once it has been saved, Ctrl+Shift+Z
// brings it back, and the store follows what they leave.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openDesktop, xdotool } from "../lib/desktop.mjs";
import { storedNote } from "../lib/notes.mjs";
import { openForTyping, typeInto } from "../lib/typing.mjs";
import { createNote, waitFor } from "../lib/windows.mjs";

let desktop;
before(async () => {
  desktop = await openDesktop({ ready: ".library-window" });
});
after(() => desktop?.close());

test("Ctrl+Z undoes the typing in the text box and the title past an autosave, Ctrl+Shift+Z redoes it, and the store follows", async () => {
  const { driver } = desktop;
  const note = await createNote(driver, { content: "Start" });
  const { handle, xid } = await openForTyping(driver, note);
  const library = await driver.getWindowHandle();
  const fields = async () => {
    await driver.switchTo().window(handle);
    const shown = await driver.executeScript(
      "return [document.querySelector('.title-input').value, document.querySelector('.content-input').value]");
    await driver.switchTo().window(library);
    return shown;
  };
  const stored = async (title, content) => waitFor(async () => {
    const { title: t, content: c } = await storedNote(driver, note.id);
    return t === title && c === content;
  }, 10_000, `the store to hold ${JSON.stringify([title, content])}`);

  await typeInto(xid, " typed words");
  await stored("", "Start typed words");
  xdotool("key", "--clearmodifiers", "ctrl+z");
  await waitFor(async () => (await fields())[1] === "Start", 5_000, "the typing undone");
  await stored("", "Start");
  xdotool("key", "--clearmodifiers", "ctrl+shift+z");
  await waitFor(async () => (await fields())[1] === "Start typed words", 5_000, "the typing redone");
  await stored("", "Start typed words");

  await driver.switchTo().window(handle);
  await driver.executeScript("document.querySelector('.title-input').focus()");
  await driver.switchTo().window(library);
  await typeInto(xid, "Heading");
  await stored("Heading", "Start typed words");
  xdotool("key", "--clearmodifiers", "ctrl+z");
  await waitFor(async () => (await fields()).join("|") === "|Start typed words", 5_000, "the title's typing undone");
  await stored("", "Start typed words");
});
