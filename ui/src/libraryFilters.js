export const libraryFilters = [
  { id: "all", label: "All notes", icon: "notes" },
  { id: "pinned", label: "Pinned", icon: "pin" },
  { id: "archived", label: "Archived", icon: "archive" },
];

const listedBy = {
  all: (note) => !note.archived,
  pinned: (note) => note.pinned === true,
  archived: (note) => note.archived === true,
};

// The sidebar leaves archived notes out of the pinned count, though the list shows them.
const countedBy = {
  all: (note) => !note.archived,
  pinned: (note) => note.pinned === true && !note.archived,
  archived: (note) => note.archived === true,
};

export function filterCounts(notes) {
  const counts = {};
  for (const { id } of libraryFilters) counts[id] = notes.filter(countedBy[id]).length;
  return counts;
}

export function visibleNotes(notes, filterId, searchQuery) {
  const q = searchQuery.toLowerCase();
  const matches = (note) =>
    q === "" ||
    (note.title ?? "").toLowerCase().includes(q) ||
    (note.content ?? "").toLowerCase().includes(q);
  const listed = notes.filter((note) => (listedBy[filterId] ?? listedBy.all)(note) && matches(note));
  // Array.prototype.sort is stable, so the host's order holds within each group
  return listed.sort((a, b) => Number(b.pinned === true) - Number(a.pinned === true));
}

export function resultCountText(count) {
  return `${count} ${count === 1 ? "note" : "notes"}`;
}
