import { describe, expect, test } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import LibraryWindow from "./LibraryWindow.jsx";
import { useAppStore } from "../store/useAppStore.js";
import { shortcutTasksSettled } from "../shortcutSettings.js";
import { deferred, flush, installFakeBridge, makeNote } from "../test/fakeBridge.js";

const DN = "CommandOrControl+Shift+N";
const DV = "CommandOrControl+Shift+V";
const identity = { tid: "t1", oid: "o1", email: null, name: null };

const settle = () => act(() => shortcutTasksSettled());

function shortcutCalls(bridge) {
  return bridge.calls
    .filter((c) => c.cmd.startsWith("shell:shortcut."))
    .map((c) => `${c.cmd.slice("shell:shortcut.".length)} ${c.args.shortcut}`);
}

async function openLibrary() {
  const view = render(<LibraryWindow />);
  await flush();
  await settle();
  return view;
}

async function openSettings() {
  fireEvent.click(screen.getByTitle("Settings & account"));
  return {
    blank: screen.getByLabelText("Blank note"),
    clip: screen.getByLabelText("Note from clipboard"),
    save: screen.getByRole("button", { name: "Save shortcuts" }),
  };
}

async function saveInputs(fields, newNote, clipboard, { wait = true } = {}) {
  fireEvent.change(fields.blank, { target: { value: newNote } });
  fireEvent.change(fields.clip, { target: { value: clipboard } });
  fireEvent.click(fields.save);
  await flush();
  if (wait) await settle();
}

describe("registration", () => {
  test("a first start registers the two defaults, clearing them first", async () => {
    const bridge = installFakeBridge();
    await openLibrary();
    expect(shortcutCalls(bridge)).toEqual([`unregister ${DN}`, `unregister ${DV}`, `register ${DN}`, `register ${DV}`]);
    const fields = await openSettings();
    expect(fields.blank).toHaveValue(DN);
    expect(fields.clip).toHaveValue(DV);
  });

  test("quick changes never overlap and an ended run's unregistering comes before the next run", async () => {
    const firstRegister = deferred();
    let inFlight = 0;
    let maxInFlight = 0;
    const bridge = installFakeBridge();
    const track = (answer) => async () => {
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      try {
        return await answer();
      } finally {
        inFlight -= 1;
      }
    };
    let registers = 0;
    bridge.on("shell:shortcut.unregister", track(async () => null));
    bridge.on(
      "shell:shortcut.register",
      track(() => (registers++ === 0 ? firstRegister.promise : null)),
    );
    render(<LibraryWindow />);
    await flush();
    const fields = await openSettings();
    // the chain is held by the first registration, so nothing can settle yet
    await saveInputs(fields, "Alt+1", "Alt+2", { wait: false });
    await saveInputs(fields, "Alt+3", "Alt+4", { wait: false });
    firstRegister.resolve(null);
    await flush();
    await settle();
    expect(maxInFlight).toBe(1);
    expect(shortcutCalls(bridge)).toEqual([
      `unregister ${DN}`,
      `unregister ${DV}`,
      `register ${DN}`,
      `register ${DV}`,
      `unregister ${DN}`,
      `unregister ${DV}`,
      "unregister Alt+1",
      "unregister Alt+2",
      "unregister Alt+3",
      "unregister Alt+4",
      "register Alt+3",
      "register Alt+4",
    ]);
  });

  test("a refused accelerator replaces the success line with the service's text and stays stored", async () => {
    const bridge = installFakeBridge();
    await openLibrary();
    bridge.on("shell:shortcut.register", ({ shortcut }) => {
      if (shortcut === "Bogus+Key") throw "Unknown key: Key";
      return null;
    });
    const fields = await openSettings();
    await saveInputs(fields, "Alt+N", "Bogus+Key");
    expect(screen.getByRole("alert")).toHaveTextContent("Could not register shortcuts: Unknown key: Key");
    expect(screen.queryByText("Shortcuts saved and active.")).toBeNull();
    expect(window.localStorage.getItem("norvane-clipboard-note-hotkey:local")).toBe("Bogus+Key");
  });

  test("unmounting unregisters both accelerators", async () => {
    const bridge = installFakeBridge();
    const view = await openLibrary();
    bridge.calls.length = 0;
    view.unmount();
    await settle();
    expect(shortcutCalls(bridge)).toEqual([`unregister ${DN}`, `unregister ${DV}`]);
  });
});

describe("saving", () => {
  test.each([
    ["", DV, "Both shortcuts are required."],
    ["   ", DV, "Both shortcuts are required."],
    ["Alt+K", "alt+k", "Choose a different shortcut for each action."],
    ["Ctrl+Alt+N", "Alt+Ctrl+N", "Choose a different shortcut for each action."],
    ["CommandOrControl+Shift+V", "shift+ctrl+v", "Choose a different shortcut for each action."],
  ])("%j and %j are refused with %j; nothing is stored or registered", async (newNote, clipboard, message) => {
    const bridge = installFakeBridge();
    await openLibrary();
    bridge.calls.length = 0;
    const fields = await openSettings();
    await saveInputs(fields, newNote, clipboard);
    expect(screen.getByRole("alert")).toHaveTextContent(message);
    expect(window.localStorage.length).toBe(0);
    expect(shortcutCalls(bridge)).toEqual([]);
  });

  test("trimmed values are stored under the local scope and registered; the inputs keep the spaces", async () => {
    const bridge = installFakeBridge();
    window.localStorage.setItem("norvane-new-note-hotkey", "Alt+B");
    await openLibrary();
    bridge.calls.length = 0;
    const fields = await openSettings();
    expect(fields.blank).toHaveValue("Alt+B");
    await saveInputs(fields, "  Alt+1 ", DV);
    expect(window.localStorage.getItem("norvane-new-note-hotkey:local")).toBe("Alt+1");
    expect(window.localStorage.getItem("norvane-clipboard-note-hotkey:local")).toBe(DV);
    expect(window.localStorage.getItem("norvane-new-note-hotkey")).toBe("Alt+B");
    expect(fields.blank).toHaveValue("  Alt+1 ");
    expect(screen.getByRole("status")).toHaveTextContent("Shortcuts saved and active.");
    expect(shortcutCalls(bridge)).toEqual([
      "unregister Alt+B",
      `unregister ${DV}`,
      "unregister Alt+1",
      `unregister ${DV}`,
      "register Alt+1",
      `register ${DV}`,
    ]);
  });

  test("saving unchanged values confirms and registers nothing again", async () => {
    const bridge = installFakeBridge();
    await openLibrary();
    bridge.calls.length = 0;
    const fields = await openSettings();
    fireEvent.click(fields.save);
    await settle();
    expect(screen.getByText("Shortcuts saved and active.")).toBeInTheDocument();
    expect(shortcutCalls(bridge)).toEqual([]);
    fireEvent.change(fields.blank, { target: { value: "x" } });
    expect(screen.queryByText("Shortcuts saved and active.")).toBeNull();
  });
});

describe("scopes", () => {
  test("signing in switches to the account's bindings and signing out back to the local ones", async () => {
    window.localStorage.setItem("norvane-new-note-hotkey:local", "Alt+L");
    window.localStorage.setItem("norvane-new-note-hotkey:account:t1:o1", "Alt+A");
    const bridge = installFakeBridge();
    await openLibrary();
    const fields = await openSettings();
    expect(fields.blank).toHaveValue("Alt+L");
    act(() => useAppStore.getState().setAuthState({ isAuthenticated: true, identity, lastTokenRefresh: 1 }));
    await settle();
    expect(screen.getByLabelText("Blank note")).toHaveValue("Alt+A");
    expect(shortcutCalls(bridge).slice(-2)).toEqual(["register Alt+A", `register ${DV}`]);
    act(() => useAppStore.getState().setAuthState({ isAuthenticated: false, identity: null, lastTokenRefresh: null }));
    await settle();
    expect(screen.getByLabelText("Blank note")).toHaveValue("Alt+L");
  });
});

describe("pressing a shortcut", () => {
  test.each([
    [DN, null, ""],
    [DV, "copied text", "copied text"],
    [DV, "", ""],
  ])("%s with clipboard %j creates a text note with that content and opens it in edit mode", async (shortcut, clip, content) => {
    const bridge = installFakeBridge()
      .on("shell:clipboard.read_text", () => clip)
      .on("create_note", ({ request }) => makeNote({ id: "hot", ...request }))
      .on("open_note_window", () => null);
    await openLibrary();
    bridge.calls.length = 0;
    bridge.dispatch("shortcut", { shortcut, state: "Released" });
    bridge.dispatch("shortcut", { shortcut, state: "Pressed" });
    await flush();
    const calls = bridge.calls.filter((c) => !c.cmd.startsWith("shell:event"));
    expect(calls.map((c) => c.cmd)).toEqual(
      shortcut === DV
        ? ["shell:clipboard.read_text", "create_note", "open_note_window"]
        : ["create_note", "open_note_window"],
    );
    expect(bridge.callsOf("create_note")[0].request).toEqual({ type: "text", title: "", content, color: "sand" });
    expect(bridge.callsOf("open_note_window")[0].request).toEqual({ noteId: "hot", edit: true });
  });

  test("a failing clipboard read creates nothing and is logged", async () => {
    const bridge = installFakeBridge().on("shell:clipboard.read_text", () => {
      throw "clipboard unavailable";
    });
    await openLibrary();
    bridge.dispatch("shortcut", { shortcut: DV, state: "Pressed" });
    await flush();
    expect(bridge.names()).not.toContain("create_note");
    expect(console.error).toHaveBeenCalledWith("Failed to read clipboard:", "clipboard unavailable");
  });
});
