import { beforeEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import LibraryWindow from "./LibraryWindow.jsx";
import { deferred, flush, installFakeBridge, makeNote } from "../test/fakeBridge.js";

// jsdom lays nothing out: here each block of a card is as tall as what it holds, so that cards of
// one type, title and item count differ in height as they do in the engine (an item without text
// draws a row only as tall as its checkbox), and the workspace scrolls by `scrolled` pixels.
const GAP = 12;
const TOP_PADDING = 15;
let scrolled = 0;

function blockHeight(block) {
  if (block.tagName === "H3") return 18 + 9;
  if (!block.classList.contains("note-card-checklist")) return 74;
  const rows = [...block.querySelectorAll(".checklist-preview-item")];
  const more = block.querySelector(".checklist-more") ? 3 + 15 : 0;
  return rows.reduce((sum, row, i) => sum + (i > 0 ? 7 : 0) + (row.textContent === "" ? 14 : 18), 0) + more;
}

function contentHeight(card) {
  let height = TOP_PADDING;
  for (const child of card.children) if (child.tagName !== "BUTTON") height += blockHeight(child);
  return height;
}

function rect(top, height) {
  return { top, bottom: top + height, left: 0, right: 300, width: 300, height, x: 0, y: top, toJSON() {} };
}

beforeEach(() => {
  scrolled = 0;
  // the grid's own padding stands for the rows above those drawn, as the style sheet makes it
  const computed = window.getComputedStyle;
  vi.spyOn(window, "getComputedStyle").mockImplementation((element, pseudo) => {
    const style = computed(element, pseudo);
    if (!element.classList?.contains("notes-grid")) return style;
    const above = Number.parseFloat(element.style.getPropertyValue("--cards-above")) || 0;
    return { gridTemplateColumns: "", rowGap: `${GAP}px`, paddingTop: `${14 + above}px` };
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function offsetHeight() {
    return this.classList.contains("note-card") ? contentHeight(this) : 0;
  });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function boundingRect() {
    if (this.classList.contains("notes-grid")) return rect(-scrolled, 0);
    if (this.classList.contains("note-card")) return rect(0, contentHeight(this));
    const card = this.parentElement?.closest(".note-card");
    if (card && this.parentElement === card) return rect(0, contentHeight(card));
    return rect(0, 0);
  });
});

const item = (id, text) => ({ id, text, completed: false, position: 0 });

// Checklists of five items, every second one with its first items still empty.
function checklists(count) {
  return Array.from({ length: count }, (_, i) =>
    makeNote({
      id: `c${i}`,
      type: "checklist",
      title: `List ${i}`,
      checklistItems: ["a", "b", "c", "d", "e"].map((key, p) => item(`c${i}${key}`, i % 2 === 1 && p < 2 ? "" : key)),
    }),
  );
}

async function renderLibrary(notes) {
  installFakeBridge().on("get_all_notes", () => notes);
  const view = render(<LibraryWindow />);
  await flush();
  return view;
}

const grid = (container) => container.querySelector(".notes-grid");
const drawnIds = (container) => [...container.querySelectorAll(".note-card")].map((card) => card.dataset.noteId);
const padding = (container, name) => Number.parseFloat(grid(container).style.getPropertyValue(name));
// padding, title, three rows 7 px apart (two of them empty in every second list), "+2 more"
const heightOfNote = (note) => TOP_PADDING + 27 + (note.checklistItems[0].text === "" ? 60 : 68) + 18;

async function scrollTo(container, top) {
  scrolled = top;
  fireEvent.scroll(container.querySelector(".workspace"));
  await flush();
}

describe("cards of one shape that differ in height", () => {
  test.each([6, 400])("%i checklists, half with empty items, are drawn and the grid settles", async (count) => {
    const notes = checklists(count);
    const { container } = await renderLibrary(notes);
    expect(console.error).not.toHaveBeenCalled();
    const drawn = drawnIds(container);
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn).toEqual(notes.slice(0, drawn.length).map((n) => n.id));
    // the rows left out below stand in with exactly their height
    const rest = notes.slice(drawn.length).reduce((sum, note) => sum + heightOfNote(note) + GAP, 0);
    expect(padding(container, "--cards-below")).toBeCloseTo(rest, 6);
  });

  test("scrolling through 400 of them draws each run in its place, down to the last card", async () => {
    const notes = checklists(400);
    const { container } = await renderLibrary(notes);
    const tops = [0];
    for (const note of notes) tops.push(tops.at(-1) + heightOfNote(note) + GAP);
    for (const top of [tops[100], tops[250], tops[399], 0]) {
      await scrollTo(container, top);
      const drawn = drawnIds(container);
      const first = notes.findIndex((n) => n.id === drawn[0]);
      expect(drawn).toEqual(notes.slice(first, first + drawn.length).map((n) => n.id));
      expect(padding(container, "--cards-above")).toBeCloseTo(tops[first], 6);
      expect(padding(container, "--cards-below")).toBeCloseTo(tops[400] - tops[first + drawn.length], 6);
      const at = notes.findIndex((_, i) => tops[i + 1] > top);
      expect(drawn).toContain(notes[at].id);
    }
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe("a grid that fails", () => {
  test("shows a plain message in its place; the rest of the window works and the next list is drawn", async () => {
    // the host never sends this: a list of items that is a text
    const broken = makeNote({ id: "bad", type: "checklist", title: "Broken", checklistItems: "abc" });
    const { container } = await renderLibrary([broken, makeNote({ id: "ok", title: "Fine" })]);
    expect(screen.getByRole("alert")).toHaveTextContent("The notes could not be shown");
    expect(console.error).toHaveBeenCalledWith("Failed to draw the notes:", expect.any(TypeError));
    expect(container.querySelector(".result-count")).toHaveTextContent("2 notes");
    fireEvent.change(screen.getByPlaceholderText("Search your notes…"), { target: { value: "fine" } });
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(drawnIds(container)).toEqual(["ok"]);
  });
});

describe("focus on a card's button", () => {
  // A hundred text notes; the host keeps the pinned one ninetieth, the pinned first puts it at the top.
  const library = () =>
    Array.from({ length: 100 }, (_, i) => makeNote({ id: `n${i}`, title: `Note ${i}`, content: "x", pinned: i === 90 }));

  test("stays with the card when a pin moves it out of the drawn rows, which lets it go once the focus moves on", async () => {
    const notes = library();
    const { container } = await renderLibrary(notes);
    let stored = notes;
    const reply = deferred();
    installFakeBridge()
      .on("get_all_notes", () => stored)
      .on("update_note", () => reply.promise);
    expect(drawnIds(container)[0]).toBe("n90");
    const pin = container.querySelector('[data-note-id="n90"] .card-pin-btn');
    act(() => pin.focus());
    fireEvent.click(pin);
    const unpinned = { ...notes[90], pinned: false, version: 2 };
    stored = notes.map((note) => (note.id === "n90" ? unpinned : note));
    reply.resolve(unpinned);
    await flush();
    // listed ninetieth now, far below the rows that the view needs
    expect(drawnIds(container)[0]).toBe("n0");
    expect(drawnIds(container)).not.toContain("n80");
    expect(drawnIds(container).at(-1)).toBe("n90");
    const kept = container.querySelector('[data-note-id="n90"] .card-pin-btn');
    expect(kept).toHaveAccessibleName("Pin note");
    expect(document.activeElement).toBe(kept);
    // the rows left out between stand in with their height: every card here is as tall
    const cardHeight = TOP_PADDING + 27 + 74;
    const skip = container.querySelector(".notes-grid-skip");
    const drawnAbove = drawnIds(container).length - 1;
    expect(Number.parseFloat(skip.style.height)).toBeCloseTo((90 - drawnAbove) * (cardHeight + GAP) - GAP, 6);
    expect(padding(container, "--cards-below")).toBeCloseTo(9 * (cardHeight + GAP), 6);
    // once the focus moves on, the card goes with the rest of the rows left out
    act(() => container.querySelector('[data-note-id="n0"] .card-pin-btn').focus());
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(drawnIds(container)).not.toContain("n90");
    expect(container.querySelector(".notes-grid-skip")).toBeNull();
  });
});
