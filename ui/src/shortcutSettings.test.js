import { describe, expect, test } from "vitest";
import {
  enqueueShortcutTask,
  loadShortcuts,
  sameShortcut,
  scopedShortcutKey,
  shortcutScope,
  shortcutTasksSettled,
} from "./shortcutSettings.js";

const N = "norvane-new-note-hotkey";
const V = "norvane-clipboard-note-hotkey";
const defaults = { newNote: "CommandOrControl+Shift+N", clipboard: "CommandOrControl+Shift+V" };

describe("loadShortcuts", () => {
  test.each([
    ["empty storage", {}, "local", defaults],
    ["bare keys, local scope", { [N]: "Alt+N", [V]: "Alt+V" }, "local", { newNote: "Alt+N", clipboard: "Alt+V" }],
    ["bare keys are not read by an account", { [N]: "Alt+N" }, "account:t:o", defaults],
    ["scoped wins over bare", { [N]: "Alt+N", [`${N}:local`]: "Ctrl+1" }, "local", { ...defaults, newNote: "Ctrl+1" }],
    ["an empty scoped value falls back", { [`${N}:local`]: "", [N]: "Alt+N" }, "local", { ...defaults, newNote: "Alt+N" }],
    ["account scope", { [`${V}:account:t:o`]: "Ctrl+2" }, "account:t:o", { ...defaults, clipboard: "Ctrl+2" }],
  ])("%s", (_, stored, scope, expected) => {
    for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
    expect(loadShortcuts(scope)).toEqual(expected);
  });
});

test.each([
  [{ isAuthenticated: false, identity: null }, "local"],
  [{ isAuthenticated: true, identity: null }, "local"],
  [{ isAuthenticated: true, identity: { tid: "t", oid: "o" } }, "account:t:o"],
])("scope of %j is %s", (authState, scope) => {
  expect(shortcutScope(authState)).toBe(scope);
  expect(scopedShortcutKey(N, scope)).toBe(`${N}:${scope}`);
});

test("the task chain runs tasks one at a time and goes on after a failure", async () => {
  const log = [];
  let release;
  enqueueShortcutTask(() => new Promise((resolve) => (release = () => resolve(log.push("first")))));
  enqueueShortcutTask(async () => {
    log.push("second");
    throw new Error("refused");
  });
  enqueueShortcutTask(async () => log.push("third"));
  await Promise.resolve();
  expect(log).toEqual([]);
  release();
  await shortcutTasksSettled();
  expect(log).toEqual(["first", "second", "third"]);
});

describe("sameShortcut compares the keys the host binds", () => {
  test.each([
    ["Ctrl+Alt+N", "Alt+Ctrl+N", true],
    ["CommandOrControl+Shift+N", "Ctrl+Shift+N", true],
    ["CmdOrCtrl+N", "Control+N", true],
    ["Command+N", "Ctrl+N", true],
    ["Cmd+Shift+V", "shift+control+v", true],
    ["Alt+K", "Option+K", true],
    ["Super+K", "Meta+K", true],
    ["Win+K", "super+k", true],
    ["Alt+k", "ALT+K", true],
    ["Ctrl+Ctrl+N", "Ctrl+N", true],
    [" Ctrl + Shift + N ", "Shift+Ctrl+N", true],
    ["Ctrl+Enter", "Ctrl+Return", true],
    ["Ctrl+Esc", "Ctrl+Escape", true],
    ["Ctrl+ArrowUp", "Ctrl+Up", true],
    ["Ctrl++", "Ctrl+Plus", true],
    ["Ctrl+-", "Ctrl+Minus", true],
    ["Ctrl+F1", "ctrl+f01", true],
    ["Ctrl+Alt+N", "Ctrl+Shift+N", false],
    ["Ctrl+N", "Ctrl+Shift+N", false],
    ["Ctrl+N", "Ctrl+M", false],
    ["Alt+N", "AltGr+N", false],
    ["Super+N", "Ctrl+N", false],
    ["Ctrl+F1", "Ctrl+F11", false],
    // the host refuses these; they are told apart by their text
    ["Bogus+N", "bogus+n", true],
    ["Bogus+N", "Ctrl+N", false],
  ])("%j and %j: %s", (a, b, same) => {
    expect(sameShortcut(a, b)).toBe(same);
    expect(sameShortcut(b, a)).toBe(same);
  });
});
