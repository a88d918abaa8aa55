import { beforeEach, describe, expect, test, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { STEP_PAUSE_MS, undoCommand, useUndoKeys } from "./useUndoKeys.js";
import { paste, redoKey, type, undoKey } from "../test/typing.js";

let saved;

function Fields() {
  saved = useUndoKeys();
  return (
    <>
      <input type="text" aria-label="title" />
      <textarea aria-label="text" defaultValue="" />
    </>
  );
}

const wait = (ms) => act(() => vi.advanceTimersByTime(ms));

function open() {
  render(<Fields />);
  const text = screen.getByLabelText("text");
  text.focus();
  return text;
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe("keys", () => {
  test.each([
    ["Ctrl+Z", { key: "z", code: "KeyZ" }, "undo"],
    ["Ctrl+Shift+Z", { key: "Z", code: "KeyZ", shiftKey: true }, "redo"],
    ["Ctrl+Z on a Russian layout (я)", { key: "я", code: "KeyZ" }, "undo"],
    ["Ctrl+Shift+Z on a Russian layout (Я)", { key: "Я", code: "KeyZ", shiftKey: true }, "redo"],
    ["Ctrl+Z on Dvorak, where z is elsewhere", { key: "z", code: "Slash" }, "undo"],
    ["Ctrl and the key at z's place on Dvorak (;)", { key: ";", code: "KeyZ" }, null],
    ["Ctrl and the Russian letter at x's place (ч)", { key: "ч", code: "KeyX" }, null],
    ["Ctrl+Alt+Z", { key: "z", code: "KeyZ", altKey: true }, null],
  ])("%s", (_name, keys, command) => {
    expect(undoCommand({ ctrlKey: true, altKey: false, metaKey: false, shiftKey: false, ...keys })).toBe(command);
  });

  test("z without Ctrl is typing", () => {
    expect(undoCommand({ key: "я", code: "KeyZ", ctrlKey: false })).toBe(null);
  });
});

describe("steps", () => {
  const log = "10:00:01 INFO worker-3 served id=42\n".repeat(3_000).slice(0, 100_000);

  // Each script leaves the text box with a text; Ctrl+Z then gives `undone` in turn, a further one
  // changes nothing, and Ctrl+Shift+Z brings every step back.
  test.each([
    [
      "a second without a key ends a step",
      (text) => {
        type(text, "one");
        wait(STEP_PAUSE_MS);
        type(text, " two");
        wait(STEP_PAUSE_MS);
        type(text, " three");
      },
      ["one two", "one", ""],
    ],
    [
      "keys less than a second apart are one step, however long the run",
      (text) => {
        for (const key of "one two three") {
          type(text, key);
          wait(STEP_PAUSE_MS - 1);
        }
      },
      [""],
    ],
    [
      "a save ends a step, with no pause",
      (text) => {
        type(text, "one");
        saved();
        type(text, " two");
      },
      ["one", ""],
    ],
    [
      "a paste is a step of its own, with typing at once around it",
      (text) => {
        type(text, "one ");
        paste(text, "PASTED");
        type(text, " two");
      },
      ["one PASTED", "one ", ""],
    ],
    [
      "a paste of 100 K characters over the whole text is one step, and the typing before it stays",
      (text) => {
        type(text, "typed");
        wait(STEP_PAUSE_MS);
        type(text, " more");
        text.select();
        paste(text, log);
      },
      ["typed more", "typed", ""],
    ],
    [
      "a run typed into a long text of like lines takes back only what it typed",
      (text) => {
        paste(text, log);
        wait(STEP_PAUSE_MS);
        text.setSelectionRange(50_000, 50_000);
        type(text, "worker-3 served id=42\n10:00:01 INFO ");
        wait(STEP_PAUSE_MS);
        text.setSelectionRange(70_000, 70_001);
        type(text, "x");
      },
      [`${log.slice(0, 50_000)}worker-3 served id=42\n10:00:01 INFO ${log.slice(50_000)}`, log, ""],
    ],
  ])("%s", (_name, script, undone) => {
    const text = open();
    script(text);
    const done = text.value;
    for (const value of undone) {
      undoKey(text);
      expect(text.value).toBe(value);
    }
    undoKey(text);
    expect(text.value).toBe("");
    for (const value of [...undone.slice(0, -1).reverse(), done]) {
      redoKey(text);
      expect(text.value).toBe(value);
    }
    redoKey(text);
    expect(text.value).toBe(done);
  });

  test("typing after an undo drops what was undone: Ctrl+Shift+Z then brings nothing back over it", () => {
    const text = open();
    type(text, "Paragraph one.");
    wait(STEP_PAUSE_MS);
    type(text, " Paragraph two.");
    undoKey(text);
    expect(text.value).toBe("Paragraph one.");
    type(text, "x");
    redoKey(text);
    expect(text.value).toBe("Paragraph one.x");
    undoKey(text);
    expect(text.value).toBe("Paragraph one.");
    redoKey(text);
    expect(text.value).toBe("Paragraph one.x");
  });

  test("an undo brings back the selection the step was typed over, a redo the caret after it", () => {
    const text = open();
    type(text, "abc def");
    wait(STEP_PAUSE_MS);
    text.setSelectionRange(4, 7);
    paste(text, "XY");
    expect(text.value).toBe("abc XY");
    undoKey(text);
    expect([text.value, text.selectionStart, text.selectionEnd]).toEqual(["abc def", 4, 7]);
    redoKey(text);
    expect([text.value, text.selectionStart, text.selectionEnd]).toEqual(["abc XY", 6, 6]);
  });

  test("the title and the text box keep steps of their own", () => {
    const text = open();
    const title = screen.getByLabelText("title");
    title.focus();
    type(title, "Head");
    text.focus();
    type(text, "Body");
    title.focus();
    undoKey(title);
    expect([title.value, text.value]).toEqual(["", "Body"]);
    undoKey(title);
    expect([title.value, text.value]).toEqual(["", "Body"]);
    text.focus();
    undoKey(text);
    expect([title.value, text.value]).toEqual(["", ""]);
  });

  test("the keys are the page's also with nothing to undo: the engine's own undo never runs", () => {
    const text = open();
    expect(undoKey(text)).toBe(false);
    expect(redoKey(text)).toBe(false);
    expect(undoKey(text, { key: "я" })).toBe(false);
    expect(text.value).toBe("");
  });

  test("an undo is handed on as a change of the field", () => {
    const text = open();
    const changes = [];
    text.addEventListener("input", (event) => changes.push([event.inputType, text.value]));
    type(text, "one");
    undoKey(text);
    redoKey(text);
    expect(changes.slice(-2)).toEqual([
      ["historyUndo", ""],
      ["historyRedo", "one"],
    ]);
  });
});
