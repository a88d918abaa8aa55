import { describe, expect, test } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import NoteCard from "./NoteCard.jsx";
import { useAppStore } from "../store/useAppStore.js";
import { deferred, flush, installFakeBridge, makeNote } from "../test/fakeBridge.js";

const items = (n, completedIndex = -1) =>
  Array.from({ length: n }, (_, i) => ({ id: `i${i}`, text: `item ${i}`, completed: i === completedIndex, position: i }));

function renderCard(note) {
  useAppStore.setState({ notes: [note] });
  return render(<NoteCard note={note} />);
}

describe("preview by type", () => {
  test.each([
    ["checklist", 3, 3, null],
    ["checklist", 4, 3, "+1 more"],
    ["Checklist", 5, 3, "+2 more"],
    ["CHECKLIST", 0, 0, "Empty checklist"],
  ])("type %s with %i items shows %i rows and %j", (type, count, rows, more) => {
    const { container } = renderCard(makeNote({ type, checklistItems: items(count) }));
    expect(container.querySelectorAll(".checklist-preview-item")).toHaveLength(rows);
    const line = container.querySelector(".checklist-more");
    expect(line?.textContent ?? null).toBe(more);
  });

  test("a completed item is ticked, read-only and struck through", () => {
    const { container } = renderCard(makeNote({ type: "checklist", checklistItems: items(2, 1) }));
    const row = container.querySelectorAll(".checklist-preview-item")[1];
    expect(row).toHaveClass("completed");
    const box = row.querySelector("input");
    expect(box).toBeChecked();
    expect(box).toBeDisabled();
    expect(row.querySelector(".completed-text")).toHaveStyle({ textDecoration: "line-through" });
  });

  test.each(["voice", "Voice"])("a %s note shows its title and the fixed voice line", (type) => {
    const { container } = renderCard(makeNote({ type, title: "Standup", content: "secret" }));
    expect(screen.getByRole("heading", { level: 3 })).toHaveTextContent("Standup");
    expect(container.querySelector(".note-card-voice").textContent).toBe(
      "● Voice note · Open to play and read transcript",
    );
    expect(screen.queryByText("secret")).toBeNull();
  });

  test.each([
    [{ type: "text", content: "Line one\nLine two" }, "Line one\nLine two"],
    [{ type: "conversation", content: "" }, "Empty note"],
    [{ type: undefined, content: "typeless" }, "typeless"],
  ])("%j previews as %j", (fields, text) => {
    const { container } = renderCard(makeNote(fields));
    expect(container.querySelector(".note-card-preview").textContent).toBe(text);
  });

  // The preview is clamped to four lines: a long text is cut after the lines the clamp can show,
  // keeping a further line so that the fourth still ends with an ellipsis.
  const log = Array.from({ length: 200_000 }, (_, i) => `10:00:${i} INFO request ${i} served`).join("\n");
  const longLine = "word ".repeat(4_000_000);
  test.each([
    ["a short text", "a\nb\nc\nd\ne\nf\ng", "a\nb\nc\nd\ne\nf\ng"],
    ["a log of megabytes", log, log.split("\n").slice(0, 6).join("\n")],
    ["one line of megabytes", longLine, longLine.slice(0, 10_000)],
    ["blank lines first", "\n".repeat(5) + "x".repeat(20_000), "\n".repeat(5) + "x".repeat(9_995)],
    ["an emoji across the cut", "a".repeat(9_999) + "😀".repeat(10), "a".repeat(9_999)],
  ])("%s previews as the start of its text", (_name, content, shown) => {
    const { container } = renderCard(makeNote({ content }));
    expect(container.querySelector(".note-card-preview").textContent).toBe(shown);
  });

  test("an untitled note has no title line and its delete label is Delete note", () => {
    const { container } = renderCard(makeNote({ title: "", color: "Sand" }));
    expect(container.querySelector(".note-card-title")).toBeNull();
    expect(screen.getByLabelText("Delete note")).toHaveClass("card-delete-btn");
    expect(container.firstChild).toHaveClass("note-card", "note-color-Sand");
  });

  test.each([
    ["sky", "note-card note-color-sky"],
    ["", "note-card note-color-"],
    [null, "note-card note-color-"],
    ["sand card-pin-btn", "note-card note-color-sand_card-pin-btn"],
  ])("colour %j gives exactly the classes %j", (color, classes) => {
    const { container } = renderCard(makeNote({ color }));
    expect(container.firstChild.className).toBe(classes);
  });
});

describe("actions", () => {
  test("a click on the card opens its window in display mode", async () => {
    const bridge = installFakeBridge().on("open_note_window", () => null);
    const { container } = renderCard(makeNote({ id: "abc" }));
    fireEvent.click(container.querySelector(".note-card"));
    await flush();
    expect(bridge.calls).toEqual([{ cmd: "open_note_window", args: { request: { noteId: "abc", edit: false } } }]);
  });

  test("the card takes the focus; Enter and Space on it open the window, as a click does", async () => {
    const bridge = installFakeBridge().on("open_note_window", () => null);
    const { container } = renderCard(makeNote({ id: "abc" }));
    const card = container.querySelector(".note-card");
    expect(card.tabIndex).toBe(0);
    card.focus();
    expect(document.activeElement).toBe(card);
    for (const key of ["Enter", " "]) {
      // Space must not scroll the grid as well
      expect(fireEvent.keyDown(card, { key })).toBe(false);
    }
    fireEvent.keyDown(card, { key: "Enter", repeat: true });
    fireEvent.keyDown(card, { key: "a" });
    fireEvent.keyDown(card, { key: "Tab" });
    await flush();
    const open = { cmd: "open_note_window", args: { request: { noteId: "abc", edit: false } } };
    expect(bridge.calls).toEqual([open, open]);
  });

  test("Enter and Space on the card's buttons do their own work and never open the window", async () => {
    const bridge = installFakeBridge()
      .on("update_note", () => makeNote({ id: "abc", version: 2, pinned: true }))
      .on("shell:dialog.confirm", () => false);
    renderCard(makeNote({ id: "abc", version: 1 }));
    const pin = screen.getByRole("button", { name: "Pin note" });
    const remove = screen.getByRole("button", { name: "Delete note" });
    for (const button of [pin, remove]) {
      expect(button.tabIndex).toBe(0);
      for (const key of ["Enter", " "]) expect(fireEvent.keyDown(button, { key })).toBe(true);
    }
    // the platform turns the key into a click on the focused button
    fireEvent.click(pin);
    fireEvent.click(remove);
    await flush();
    expect([...bridge.names()].sort()).toEqual(["shell:dialog.confirm", "shell:event.emit", "update_note"]);
  });

  test("pin sends id, the opposite pinned and the card's version, once while busy; then emits", async () => {
    const reply = deferred();
    const bridge = installFakeBridge().on("update_note", () => reply.promise);
    renderCard(makeNote({ id: "abc", version: 7, pinned: false }));
    const pin = screen.getByRole("button", { name: "Pin note" });
    fireEvent.click(pin);
    fireEvent.click(pin);
    expect(pin).toBeDisabled();
    reply.resolve(makeNote({ id: "abc", version: 8, pinned: true }));
    await flush();
    expect(bridge.callsOf("update_note")).toEqual([{ request: { id: "abc", pinned: true, version: 7 } }]);
    expect(Object.keys(bridge.callsOf("update_note")[0].request)).toEqual(["id", "pinned", "version"]);
    expect(useAppStore.getState().notes[0]).toMatchObject({ version: 8, pinned: true });
    expect(bridge.callsOf("shell:event.emit")).toEqual([{ event: "notes-changed", payload: null }]);
    expect(bridge.names()).not.toContain("open_note_window");
    expect(pin).not.toBeDisabled();
  });

  test("a card drawn again while its pin is out is busy still and sends no second pin", async () => {
    const reply = deferred();
    const bridge = installFakeBridge().on("update_note", () => reply.promise);
    const note = makeNote({ id: "abc", version: 7, pinned: false });
    const first = renderCard(note);
    fireEvent.click(screen.getByRole("button", { name: "Pin note" }));
    // scrolled out of the drawn rows and back
    first.unmount();
    render(<NoteCard note={note} />);
    const pin = screen.getByRole("button", { name: "Pin note" });
    expect(pin).toBeDisabled();
    fireEvent.click(pin);
    await flush();
    expect(bridge.callsOf("update_note")).toHaveLength(1);
    reply.resolve(makeNote({ id: "abc", version: 8, pinned: true }));
    await flush();
    expect(pin).not.toBeDisabled();
    expect(bridge.callsOf("update_note")).toHaveLength(1);
  });

  test("a failed pin keeps the note, sends no event and logs", async () => {
    const bridge = installFakeBridge().on("update_note", () => {
      throw "Note not found";
    });
    const note = makeNote({ id: "abc" });
    renderCard(note);
    fireEvent.click(screen.getByRole("button", { name: "Pin note" }));
    await flush();
    expect(useAppStore.getState().notes).toEqual([note]);
    expect(bridge.names()).not.toContain("shell:event.emit");
    expect(console.error).toHaveBeenCalledWith("Failed to update pin:", "Note not found");
  });

  test.each([
    ["Shopping", "Delete “Shopping”? This cannot be undone."],
    ["", "Delete “Untitled note”? This cannot be undone."],
  ])("delete of %j asks %j and makes no host call before the answer", async (title, question) => {
    const answer = deferred();
    const bridge = installFakeBridge().on("shell:dialog.confirm", () => answer.promise);
    renderCard(makeNote({ id: "abc", title }));
    fireEvent.click(screen.getByTitle("Delete note"));
    await flush();
    expect(bridge.names()).toEqual(["shell:dialog.confirm"]);
    expect(bridge.callsOf("shell:dialog.confirm")[0].message).toBe(question);
    answer.resolve(false);
    await flush();
    expect(bridge.names()).toEqual(["shell:dialog.confirm"]);
  });

  test("a confirmed delete goes through the store: delete, then close the window", async () => {
    const bridge = installFakeBridge().on("delete_note", () => null).on("close_note_window", () => null);
    renderCard(makeNote({ id: "abc", title: "x" }));
    fireEvent.click(screen.getByTitle("Delete note"));
    await flush();
    expect(bridge.names()).toEqual(["shell:dialog.confirm", "delete_note", "close_note_window"]);
    expect(useAppStore.getState().notes).toEqual([]);
  });
});
