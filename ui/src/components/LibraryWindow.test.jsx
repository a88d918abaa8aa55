import { describe, expect, test } from "vitest";
import { fireEvent, render, screen, within } from "@testing-library/react";
import LibraryWindow from "./LibraryWindow.jsx";
import { syncStatusText } from "./SyncStatus.jsx";
import { useAppStore } from "../store/useAppStore.js";
import { deferred, flush, installFakeBridge, makeNote } from "../test/fakeBridge.js";

const identity = { tid: "t1", oid: "o1", email: "a@example.com", name: null };
const signedIn = { isAuthenticated: true, identity, lastTokenRefresh: 1 };

async function renderLibrary() {
  const view = render(<LibraryWindow />);
  await flush();
  return view;
}

describe("empty grid", () => {
  test("without notes it invites to create one; with an unmatched search it suggests another term", async () => {
    await renderLibrary();
    expect(screen.getByText("No notes found")).toBeInTheDocument();
    expect(screen.getByText("Create a note to start building your workspace.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Create note" })).toBeInTheDocument();
    expect(screen.getByText("0 notes")).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText("Search your notes…"), { target: { value: "zzz" } });
    expect(useAppStore.getState().searchQuery).toBe("zzz");
    expect(screen.getByText("Try a different search term.")).toBeInTheDocument();
  });
});

describe("loading", () => {
  test.each([
    ["two notes", (reply) => reply.resolve([makeNote({ id: "a" }), makeNote({ id: "b" })]), "2 notes"],
    ["none", (reply) => reply.resolve([]), "0 notes"],
    ["a failed load", (reply) => reply.reject("database is locked"), "0 notes"],
  ])("until the first list comes it says so, then the list of %s", async (_name, answer, countText) => {
    const reply = deferred();
    installFakeBridge().on("get_all_notes", () => reply.promise);
    const { container } = await renderLibrary();
    expect(container.querySelector(".result-count")).toHaveTextContent("Loading notes…");
    expect(screen.getByRole("status")).toHaveTextContent("Loading notes…");
    expect(screen.queryByText("No notes found")).toBeNull();
    expect(screen.queryByText("0 notes")).toBeNull();
    const nav = screen.getByRole("navigation", { name: "Notes filters" });
    expect([...nav.querySelectorAll(".nav-count")].map((c) => c.textContent)).toEqual(["", "", ""]);

    answer(reply);
    await flush();
    expect(container.querySelector(".result-count")).toHaveTextContent(countText);
    expect(screen.queryByText("Loading notes…")).toBeNull();
    if (countText === "0 notes") expect(screen.getByText("No notes found")).toBeInTheDocument();
  });
});

describe("filters", () => {
  test("sidebar counts and tabs switch the listed notes and the heading", async () => {
    installFakeBridge().on("get_all_notes", () => [
      makeNote({ id: "a", title: "A" }),
      makeNote({ id: "b", title: "B", pinned: true, archived: true }),
    ]);
    const { container } = await renderLibrary();
    const nav = screen.getByRole("navigation", { name: "Notes filters" });
    const counts = [...nav.querySelectorAll(".nav-item")].map((b) => b.textContent);
    expect(counts).toEqual(["All notes1", "Pinned0", "Archived1"]);
    fireEvent.click(within(screen.getByRole("tablist")).getByText("Pinned"));
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Pinned");
    expect([...container.querySelectorAll(".note-card-title")].map((h) => h.textContent)).toEqual(["B"]);
    expect(screen.getByText("1 note")).toBeInTheDocument();
    expect(nav.querySelectorAll(".nav-item")[1]).toHaveClass("active");
  });
});

describe("sync status", () => {
  test.each([
    [{ isSyncing: true, syncError: "x", pendingCount: 2 }, "Syncing changes", "x"],
    [{ isSyncing: false, syncError: "Sync already in progress", pendingCount: 2 }, "Sync failed", "Sync already in progress"],
    [{ isSyncing: false, syncError: null, pendingCount: 1 }, "Waiting to sync", "1 pending changes"],
    [{ isSyncing: false, syncError: null, pendingCount: 0 }, "Notes are current", "0 pending changes"],
    [{ isSyncing: false, syncError: "", pendingCount: 0 }, "Sync failed", ""],
  ])("%j reads %s / %s", (state, headline, detail) => {
    expect(syncStatusText(state)).toEqual({ headline, detail });
  });

  test("signed out: current notes, no sync button; an error shows as tooltip", async () => {
    const { container } = await renderLibrary();
    expect(container.querySelector(".sync-status")).toHaveTextContent("Notes are current0 pending changes");
    expect(screen.queryByTitle("Sync notes")).toBeNull();
    useAppStore.setState({ syncError: "boom", syncState: { pending_count: 3 } });
    await flush();
    expect(container.querySelector(".sync-status")).toHaveAttribute("title", "boom");
    expect(container.querySelector(".status-dot")).toHaveClass("working");
  });
});

describe("sidebar", () => {
  test.each([
    ["collapsed", true],
    ["expanded", false],
    ["COLLAPSED", false],
    [null, false],
  ])("stored %j gives collapsed %s; a toggle stores the other state", async (stored, collapsed) => {
    if (stored !== null) window.localStorage.setItem("norvane-sidebar", stored);
    const { container } = await renderLibrary();
    const root = container.querySelector(".library-window");
    expect(root.classList.contains("sidebar-collapsed")).toBe(collapsed);
    const toggle = screen.getByLabelText(collapsed ? "Expand sidebar" : "Collapse sidebar");
    fireEvent.click(toggle);
    expect(root.classList.contains("sidebar-collapsed")).toBe(!collapsed);
    expect(window.localStorage.getItem("norvane-sidebar")).toBe(collapsed ? "expanded" : "collapsed");
  });
});

describe("notes-changed", () => {
  test.each([
    [false, ["get_all_notes"]],
    [true, ["get_all_notes", "trigger_sync", "get_all_notes", "get_sync_state"]],
  ])("signed in %s: the handler reloads and then syncs only for a signed-in user", async (authed, expected) => {
    const bridge = installFakeBridge()
      .on("trigger_sync", () => ({ notes_pulled: 0, notes_pushed: 0, conflicts: 0, errors: [] }))
      .on("get_sync_state", () => ({ pending_count: 0 }));
    if (authed) useAppStore.setState({ authState: signedIn });
    await renderLibrary();
    bridge.calls.length = 0;
    bridge.dispatch("notes-changed");
    await flush();
    expect(bridge.names().filter((n) => !n.startsWith("shell:"))).toEqual(expected);
  });

  test("after a sign-in the listener is registered again and syncs", async () => {
    const bridge = installFakeBridge().on("trigger_sync", () => new Promise(() => {}));
    await renderLibrary();
    useAppStore.setState({ authState: signedIn });
    await flush();
    bridge.calls.length = 0;
    bridge.dispatch("notes-changed");
    await flush();
    expect(bridge.names().filter((n) => !n.startsWith("shell:"))).toEqual(["get_all_notes", "trigger_sync"]);
  });
});

describe("creating", () => {
  test.each([
    ["New note", "text"],
    ["New checklist", "checklist"],
    ["Create note", "text"],
  ])("%s creates a %s note and opens it in display mode", async (label, type) => {
    const bridge = installFakeBridge()
      .on("create_note", ({ request }) => makeNote({ id: "fresh", ...request }))
      .on("open_note_window", () => null);
    await renderLibrary();
    bridge.calls.length = 0;
    fireEvent.click(screen.getByRole("button", { name: label }));
    await flush();
    expect(bridge.calls.filter((c) => !c.cmd.startsWith("shell:"))).toEqual([
      { cmd: "create_note", args: { request: { type, title: "", content: "", color: "sand" } } },
      { cmd: "open_note_window", args: { request: { noteId: "fresh", edit: false } } },
    ]);
  });

  test("a failed window open is logged and the new note stays listed", async () => {
    installFakeBridge().on("create_note", () => makeNote({ id: "fresh", title: "Fresh" }));
    await renderLibrary();
    fireEvent.click(screen.getByRole("button", { name: "New note" }));
    await flush();
    expect(console.error).toHaveBeenCalledWith("Failed to create note:", "Command open_note_window not found");
    expect(screen.getByText("Fresh")).toBeInTheDocument();
  });
});

describe("settings panel", () => {
  test("opens from either button; a press inside stays, on the overlay closes and reloads", async () => {
    const bridge = installFakeBridge();
    const { container } = await renderLibrary();
    fireEvent.click(screen.getByTitle("Settings & account"));
    expect(screen.getByText("ACCOUNT & SYNC")).toBeInTheDocument();
    fireEvent.mouseDown(container.querySelector(".settings-content"));
    expect(container.querySelector(".settings-modal")).not.toBeNull();
    bridge.calls.length = 0;
    fireEvent.mouseDown(container.querySelector(".settings-modal"));
    expect(container.querySelector(".settings-modal")).toBeNull();
    await flush();
    expect(bridge.names()).toContain("get_all_notes");
    fireEvent.click(within(container.querySelector(".sidebar-footer")).getByText("Settings"));
    fireEvent.click(screen.getByLabelText("Close settings"));
    expect(container.querySelector(".settings-modal")).toBeNull();
  });
});

describe("from the keyboard", () => {
  // What Tab visits, in order: the document's focusable elements outside inert parts.
  const tabStops = (container) =>
    [...container.querySelectorAll("button, input, [tabindex]")].filter(
      (el) => el.tabIndex >= 0 && !el.disabled && !el.closest("[inert]"),
    );
  const describeStop = (el) =>
    el.classList.contains("note-card") ? `card ${el.querySelector("h3").textContent}` : el.className || el.type;

  test("after the filter tabs, each card in list order, then its pin and delete buttons", async () => {
    installFakeBridge().on("get_all_notes", () => [
      makeNote({ id: "a", title: "Older" }),
      makeNote({ id: "b", title: "Pinned", pinned: true }),
    ]);
    const { container } = await renderLibrary();
    const stops = tabStops(container).map(describeStop);
    const afterTabs = stops.slice(stops.lastIndexOf("filter-tab") + 1);
    expect(afterTabs).toEqual([
      "card Pinned",
      "card-pin-btn active",
      "card-delete-btn",
      "card Older",
      "card-pin-btn",
      "card-delete-btn",
    ]);
  });

  test.each([
    ["the profile button", (container) => container.querySelector(".profile-button")],
    [
      "the sidebar's Settings",
      (container) => within(container.querySelector(".sidebar-footer")).getByText("Settings").closest("button"),
    ],
  ])("the panel opened from %s takes the focus, closes on Escape and gives it back", async (_, opener) => {
    const bridge = installFakeBridge();
    const { container } = await renderLibrary();
    const button = opener(container);
    button.focus();
    fireEvent.click(button);
    const panel = screen.getByRole("dialog", { name: "Settings" });
    expect(panel.contains(document.activeElement)).toBe(true);
    // nothing behind the overlay can be reached meanwhile
    expect(tabStops(container).every((el) => panel.contains(el))).toBe(true);
    // keys inside the panel are its own
    fireEvent.keyDown(screen.getByLabelText("Blank note"), { key: "a" });
    expect(screen.queryByRole("dialog")).not.toBeNull();
    bridge.calls.length = 0;
    fireEvent.keyDown(screen.getByLabelText("Blank note"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(container.querySelector("[inert]")).toBeNull();
    await flush();
    expect(bridge.names()).toContain("get_all_notes");
    // Escape means nothing to the window while the panel is closed
    bridge.calls.length = 0;
    fireEvent.keyDown(document.body, { key: "Escape" });
    await flush();
    expect(bridge.names()).not.toContain("get_all_notes");
  });
});

describe("a library of ten thousand notes", () => {
  // In the host's order; every 2,500th note from the eighth on is pinned, every 500th from the
  // fourth on archived.
  const library = () =>
    Array.from({ length: 10_000 }, (_, i) =>
      makeNote({ id: `n${i}`, title: `Note ${i}`, content: `Body of note ${i}`, pinned: i % 2500 === 7, archived: i % 500 === 3 }),
    );
  const titles = (container) => [...container.querySelectorAll(".note-card-title")].map((h) => h.textContent);

  test("the sidebar and the result count count every note; the pinned ones come first", async () => {
    installFakeBridge().on("get_all_notes", library);
    const { container } = await renderLibrary();
    const nav = screen.getByRole("navigation", { name: "Notes filters" });
    expect([...nav.querySelectorAll(".nav-item")].map((b) => b.textContent)).toEqual([
      "All notes9980",
      "Pinned4",
      "Archived20",
    ]);
    expect(container.querySelector(".result-count")).toHaveTextContent("9980 notes");
    expect(titles(container).slice(0, 6)).toEqual(["Note 7", "Note 2507", "Note 5007", "Note 7507", "Note 0", "Note 1"]);
    fireEvent.click(within(screen.getByRole("tablist")).getByText("Archived"));
    expect(container.querySelector(".result-count")).toHaveTextContent("20 notes");
    expect(titles(container).slice(0, 2)).toEqual(["Note 3", "Note 503"]);
  });

  test("a search finds the card of a note far down the list", async () => {
    installFakeBridge().on("get_all_notes", library);
    const { container } = await renderLibrary();
    expect(titles(container)).not.toContain("Note 9998");
    fireEvent.change(screen.getByPlaceholderText("Search your notes…"), { target: { value: "NOTE 9998" } });
    expect(titles(container)).toEqual(["Note 9998"]);
    expect(container.querySelector(".result-count")).toHaveTextContent("1 note");
    expect(container.querySelector(".note-card-preview")).toHaveTextContent("Body of note 9998");
  });

  test("a change to a note far down shows on its card after notes-changed", async () => {
    let reply = library();
    const bridge = installFakeBridge().on("get_all_notes", () => reply);
    const { container } = await renderLibrary();
    const firstCard = container.querySelector(".note-card");
    // saved elsewhere: the host now lists it as the most recently updated
    const far = { ...reply[9998], content: "Changed in its window", version: 2 };
    reply = [far, ...reply.slice(0, 9998), reply[9999]];
    bridge.dispatch("notes-changed");
    await flush();
    const cards = [...container.querySelectorAll(".note-card")];
    expect(cards[0]).toBe(firstCard);
    const changed = cards.find((card) => card.querySelector(".note-card-title").textContent === "Note 9998");
    expect(changed.querySelector(".note-card-preview")).toHaveTextContent("Changed in its window");
    expect(titles(container).indexOf("Note 9998")).toBe(4);
    expect(container.querySelector(".result-count")).toHaveTextContent("9980 notes");
  });
});
