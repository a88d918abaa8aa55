import { describe, expect, test } from "vitest";
import { enqueueShortcutTask, loadShortcuts, scopedShortcutKey, shortcutScope, shortcutTasksSettled } from "./shortcutSettings.js";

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
