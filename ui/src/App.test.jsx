import { describe, expect, test } from "vitest";
import { render, screen } from "@testing-library/react";
import App from "./App.jsx";
import { installFakeBridge, makeNote, flush } from "./test/fakeBridge.js";

function renderAt(search) {
  window.history.replaceState(null, "", `/${search}`);
  return render(<App />);
}

describe("App picks the view from the page address", () => {
  test.each([
    ["", "library"],
    ["?noteId=", "library"],
    ["?noteId=n1&edit=true", "note, edit mode"],
    ["?noteId=n1&edit=True", "note, display mode"],
    ["?noteId=n1&edit=1", "note, display mode"],
    ["?noteId=n1&edit=false", "note, display mode"],
  ])("%s shows the %s view", async (search, expected) => {
    installFakeBridge().on("get_note", () => makeNote({ content: "hello" }));
    const { container } = renderAt(search);
    await flush();
    if (expected === "library") {
      expect(container.querySelector(".library-window")).not.toBeNull();
    } else {
      expect(container.querySelector(".zeveze-note")).not.toBeNull();
      const editing = container.querySelector(".title-input") !== null;
      expect(editing).toBe(expected === "note, edit mode");
    }
  });

  test.each([
    ["?noteId=n1&edit=false&afterFault=true", true],
    ["?noteId=n1&edit=true&afterFault=true", true],
    ["?noteId=n1&edit=false&afterFault=1", false],
    ["?noteId=n1&edit=false", false],
  ])("%s shows the note with the fault notice: %s", async (search, shown) => {
    installFakeBridge().on("get_note", () => makeNote({ content: "hello" }));
    const { container } = renderAt(search);
    await flush();
    expect(container.querySelector(".zeveze-note .fault-notice") !== null).toBe(shown);
  });

  test("every window runs initialize once: two note reads and one sign-in read", async () => {
    const bridge = installFakeBridge()
      .on("get_note", () => makeNote())
      .on("get_auth_state", () => ({ is_authenticated: false, identity: null, last_token_refresh: null }));
    renderAt("?noteId=n1&edit=false");
    await flush();
    expect(bridge.callsOf("get_all_notes")).toHaveLength(2);
    expect(bridge.callsOf("get_auth_state")).toHaveLength(1);
    expect(screen.queryByText("Loading...")).toBeNull();
  });
});
