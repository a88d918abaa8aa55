// Undo and redo in a note window with real keys: Ctrl+Z takes back the last
// typing in the text box or the title, also once it has been saved, Ctrl+Shift+Z
// brings it back, and the store follows what they leave. A step ends where the
// typing pauses (the store holding it is the sign here) and at a paste.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, test } from "node:test";
import { holdClipboard, openDesktop, pressKeys, xdotool } from "../lib/desktop.mjs";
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

// A note opened for typing, and a wait until both its window's fields and the
// store hold a title and a text.
async function openNote(fields) {
  const { driver } = desktop;
  const note = await createNote(driver, fields);
  const { handle, xid } = await openForTyping(driver, note);
  const library = await driver.getWindowHandle();
  const shown = async () => {
    await driver.switchTo().window(handle);
    const values = await driver.executeScript(
      "return [document.querySelector('.title-input').value, document.querySelector('.content-input').value]");
    await driver.switchTo().window(library);
    return values;
  };
  const holds = async (title, content) => {
    const what = JSON.stringify([title, content.length > 60 ? `${content.slice(0, 60)}… (${content.length})` : content]);
    await waitFor(async () => {
      const [t, c] = await shown();
      return t === title && c === content;
    }, 10_000, `the window to show ${what}`);
    await waitFor(async () => {
      const { title: t, content: c } = await storedNote(driver, note.id);
      return t === title && c === content;
    }, 10_000, `the store to hold ${what}`);
  };
  return { xid, holds };
}

test("Ctrl+Z takes back a pasted log of 100 K characters over the whole text, in the window and the store, and then the typing before it", async () => {
  const edit = await openNote({ content: "Start" });
  await typeInto(edit.xid, " typed words");
  await edit.holds("", "Start typed words");
  const log = Array.from({ length: 3_000 }, (_, i) => `10:00:${String(i % 60).padStart(2, "0")} INFO worker-${i % 8} served id=${i}`)
    .join("\n").slice(0, 100_000);
  assert.equal(log.length, 100_000);
  const releaseClipboard = await holdClipboard(log, desktop.home.env);
  try {
    await pressKeys(edit.xid, "ctrl+a", "ctrl+v");
    await edit.holds("", log);
  } finally {
    releaseClipboard();
  }
  await pressKeys(edit.xid, "ctrl+z");
  await edit.holds("", "Start typed words");
  await pressKeys(edit.xid, "ctrl+z");
  await edit.holds("", "Start");
});

test("after three runs of typing, each stored, one Ctrl+Z takes back the last run only and the next one the run before; the title stays", async () => {
  const edit = await openNote({ title: "Heading" });
  const runs = ["Paragraph one.", " Paragraph two.", " Paragraph three."];
  for (let i = 0; i < runs.length; i++) {
    await typeInto(edit.xid, runs[i]);
    await edit.holds("Heading", runs.slice(0, i + 1).join(""));
  }
  await pressKeys(edit.xid, "ctrl+z");
  await edit.holds("Heading", "Paragraph one. Paragraph two.");
  await pressKeys(edit.xid, "ctrl+z");
  await edit.holds("Heading", "Paragraph one.");
});

// The letter typed after Ctrl+Shift+Z comes to the page after it: once the
// window shows both letters, the redo has been handled and brought nothing.
test("a letter typed after an undo stays, and Ctrl+Shift+Z does not bring the undone run back over it", async () => {
  const edit = await openNote({});
  await typeInto(edit.xid, "Paragraph one.");
  await edit.holds("", "Paragraph one.");
  await typeInto(edit.xid, " Paragraph two.");
  await edit.holds("", "Paragraph one. Paragraph two.");
  await pressKeys(edit.xid, "ctrl+z");
  await edit.holds("", "Paragraph one.");
  await typeInto(edit.xid, "x");
  await edit.holds("", "Paragraph one.x");
  await pressKeys(edit.xid, "ctrl+shift+z");
  await typeInto(edit.xid, "y");
  await edit.holds("", "Paragraph one.xy");
});

function setxkbmap(...args) {
  const done = spawnSync("setxkbmap", args, { encoding: "utf8", timeout: 10_000 });
  if (done.status !== 0) throw new Error(`setxkbmap ${args.join(" ")} failed: ${done.error?.message ?? done.stderr}`);
  return done.stdout;
}

// Last in the file: the layout is this X server's, and the tests before it
// type Latin letters. The key at Z's place gives я there.
test("on a Russian layout Ctrl+Z and Ctrl+Shift+Z go by the key's place (я)", async () => {
  const edit = await openNote({ content: "Start" });
  await typeInto(edit.xid, " typed");
  await edit.holds("", "Start typed");
  const layout = /^layout:\s*(\S+)/m.exec(setxkbmap("-query"))?.[1] ?? "us";
  setxkbmap("-layout", "ru");
  try {
    // typed with the layout in force: the application has it too
    await typeInto(edit.xid, "ж");
    await edit.holds("", "Start typedж");
    await pressKeys(edit.xid, "ctrl+Cyrillic_ya");
    await edit.holds("", "Start typed");
    await pressKeys(edit.xid, "ctrl+shift+Cyrillic_ya");
    await edit.holds("", "Start typedж");
  } finally {
    setxkbmap("-layout", layout);
  }
});
