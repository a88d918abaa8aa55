import { describe, expect, test } from "vitest";
import { filterCounts, resultCountText, visibleNotes } from "./libraryFilters.js";
import { makeNote } from "./test/fakeBridge.js";

// host order: most recently updated first
const notes = [
  makeNote({ id: "plain", title: "Groceries", content: "milk and eggs" }),
  makeNote({ id: "pinned", title: "Plan", content: "Q3 roadmap", pinned: true }),
  makeNote({ id: "archived", title: "Old", content: "done", archived: true }),
  makeNote({ id: "both", title: "Pinned archive", content: "x", pinned: true, archived: true }),
  makeNote({ id: "deleted", title: "Gone", content: "still listed", deletedAt: "2024-02-01T00:00:00+00:00" }),
  makeNote({
    id: "list",
    type: "checklist",
    title: "Tasks",
    content: "",
    checklistItems: [{ id: "i", text: "buy MILK", completed: false, position: 0 }],
  }),
  makeNote({ id: "pinned2", title: "Second pin", content: "", pinned: true }),
];

describe("visibleNotes", () => {
  test.each([
    ["all", "", ["pinned", "pinned2", "plain", "deleted", "list"]],
    ["pinned", "", ["pinned", "both", "pinned2"]],
    ["archived", "", ["both", "archived"]],
    ["all", "MILK", ["plain"]],
    ["all", " ", ["pinned", "pinned2", "plain", "deleted"]],
    ["all", "plan", ["pinned"]],
    ["all", "Roadmap", ["pinned"]],
    ["archived", "pinned", ["both"]],
    ["all", "nothing matches", []],
  ])("filter %s with search %j lists %j", (filter, query, ids) => {
    expect(visibleNotes(notes, filter, query).map((n) => n.id)).toEqual(ids);
  });
});

test("sidebar counts leave pinned archived notes out of Pinned and ignore the search", () => {
  expect(filterCounts(notes)).toEqual({ all: 5, pinned: 2, archived: 2 });
});

test.each([
  [0, "0 notes"],
  [1, "1 note"],
  [2, "2 notes"],
])("result count %i reads %s", (count, text) => {
  expect(resultCountText(count)).toBe(text);
});
