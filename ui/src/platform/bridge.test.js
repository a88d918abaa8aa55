import { describe, expect, test, vi } from "vitest";
import { emit, invoke, listen } from "./index.js";
import { registerShortcut, unregisterShortcut } from "./shortcuts.js";

// The host's handler answers with the reply's JSON text; `fn` gives the reply's value.
function stubPostMessage(fn) {
  const postMessage = vi.fn(fn);
  const answerAsText = async (message) => JSON.stringify(await postMessage(message));
  window.webkit = { messageHandlers: { norvaneJson: { postMessage: answerAsText } } };
  return postMessage;
}

describe("invoke", () => {
  test("sends the command with an argument object as JSON text and resolves with the reply", async () => {
    const post = stubPostMessage(async () => ({ ok: 1 }));
    await expect(invoke("get_note", { noteId: "a" })).resolves.toEqual({ ok: 1 });
    await invoke("get_all_notes");
    await invoke("update_note", { request: { version: 3, id: "a" } });
    expect(post.mock.calls).toEqual([
      ['{"cmd":"get_note","args":{"noteId":"a"}}'],
      ['{"cmd":"get_all_notes","args":{}}'],
      ['{"cmd":"update_note","args":{"request":{"version":3,"id":"a"}}}'],
    ]);
  });

  test.each([
    ["null", null],
    ["a string", "Ünïcödé “text” \\ \u2028 😀"],
    ["a number", 1.5],
    ["an array of objects", [{ id: "a", items: [] }, { id: "b", deletedAt: null }]],
  ])("resolves with %s as the host's JSON text gives it", async (_, value) => {
    stubPostMessage(async () => value);
    await expect(invoke("get_note", { noteId: "a" })).resolves.toEqual(value);
  });

  test("rejects a reply that is not JSON text as the host rejects one", async () => {
    window.webkit = { messageHandlers: { norvaneJson: { postMessage: async () => "{not json" } } };
    await expect(invoke("get_all_notes")).rejects.toBe("the host answered with invalid JSON");
  });

  test.each([
    ["a plain string", "Note not found"],
    ["an Error", new Error("Note not found")],
  ])("rejects with the host's text when the host rejects with %s", async (_, rejection) => {
    stubPostMessage(async () => {
      throw rejection;
    });
    await expect(invoke("get_note", { noteId: "x" })).rejects.toBe("Note not found");
  });
});

describe("events", () => {
  test("dispatch reaches listeners of the name until they unlisten", () => {
    const seen = [];
    const stop = listen("notes-changed", (payload) => seen.push(payload));
    listen("other", () => seen.push("wrong"));
    window.__norvane_dispatch("notes-changed", null);
    stop();
    window.__norvane_dispatch("notes-changed", null);
    expect(seen).toEqual([null]);
  });

  test("emit goes through shell:event.emit", async () => {
    const post = stubPostMessage(async () => null);
    await emit("notes-changed");
    expect(post).toHaveBeenCalledWith('{"cmd":"shell:event.emit","args":{"event":"notes-changed","payload":null}}');
  });
});

describe("global shortcuts", () => {
  test("a shortcut event reaches the handler of its accelerator until it is unregistered", async () => {
    stubPostMessage(async () => null);
    const pressed = vi.fn();
    await registerShortcut("CommandOrControl+Shift+N", pressed);
    window.__norvane_dispatch("shortcut", { shortcut: "CommandOrControl+Shift+N", state: "Pressed" });
    window.__norvane_dispatch("shortcut", { shortcut: "CommandOrControl+Shift+V", state: "Pressed" });
    await unregisterShortcut("CommandOrControl+Shift+N");
    window.__norvane_dispatch("shortcut", { shortcut: "CommandOrControl+Shift+N", state: "Pressed" });
    expect(pressed.mock.calls).toEqual([[{ shortcut: "CommandOrControl+Shift+N", state: "Pressed" }]]);
  });

  test("a press that comes after the grab but ahead of the shell's reply reaches the handler", async () => {
    stubPostMessage(async (message) => {
      if (message.includes("shell:shortcut.register"))
        window.__norvane_dispatch("shortcut", { shortcut: "CommandOrControl+Shift+V", state: "Pressed" });
      return null;
    });
    const pressed = vi.fn();
    await registerShortcut("CommandOrControl+Shift+V", pressed);
    expect(pressed.mock.calls).toEqual([[{ shortcut: "CommandOrControl+Shift+V", state: "Pressed" }]]);
    await unregisterShortcut("CommandOrControl+Shift+V");
  });

  test("a refused registration keeps no handler", async () => {
    stubPostMessage(async () => {
      throw "Invalid shortcut";
    });
    const pressed = vi.fn();
    await expect(registerShortcut("Bogus", pressed)).rejects.toBe("Invalid shortcut");
    window.__norvane_dispatch("shortcut", { shortcut: "Bogus", state: "Pressed" });
    expect(pressed).not.toHaveBeenCalled();
  });
});
