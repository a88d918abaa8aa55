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
  for (const { id } of libraryFilters) counts[id] = 0;
  for (const note of notes) {
    for (const { id } of libraryFilters) if (countedBy[id](note)) counts[id] += 1;
  }
  return counts;
}

// Lower-cased title and content per note object, made once: the store keeps an unchanged note
// the same object across reloads, so a keystroke does not lower-case the whole library again.
const searchTexts = new WeakMap();

function searchTextOf(note) {
  let text = searchTexts.get(note);
  if (text === undefined) {
    text = { title: (note.title ?? "").toLowerCase(), content: (note.content ?? "").toLowerCase() };
    searchTexts.set(note, text);
  }
  return text;
}

export function visibleNotes(notes, filterId, searchQuery) {
  const q = searchQuery.toLowerCase();
  const matches = (note) => {
    if (q === "") return true;
    const text = searchTextOf(note);
    return text.title.includes(q) || text.content.includes(q);
  };
  const listed = notes.filter((note) => (listedBy[filterId] ?? listedBy.all)(note) && matches(note));
  // Array.prototype.sort is stable, so the host's order holds within each group
  return listed.sort((a, b) => Number(b.pinned === true) - Number(a.pinned === true));
}

export function resultCountText(count) {
  return `${count} ${count === 1 ? "note" : "notes"}`;
}
