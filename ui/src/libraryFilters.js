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
const noteTexts = new WeakMap();
// The same texts in the order of one list of notes, so a keystroke only reads them.
const listTexts = new WeakMap();

function searchTextsOf(notes) {
  let texts = listTexts.get(notes);
  if (texts === undefined) {
    texts = { titles: new Array(notes.length), contents: new Array(notes.length) };
    notes.forEach((note, index) => {
      let text = noteTexts.get(note);
      if (text === undefined) {
        text = { title: (note.title ?? "").toLowerCase(), content: (note.content ?? "").toLowerCase() };
        noteTexts.set(note, text);
      }
      texts.titles[index] = text.title;
      texts.contents[index] = text.content;
    });
    listTexts.set(notes, texts);
  }
  return texts;
}

// The notes the filter lists that match the search, pinned ones first, each group in list order.
export function visibleNotes(notes, filterId, searchQuery) {
  const q = searchQuery.toLowerCase();
  const listed = listedBy[filterId] ?? listedBy.all;
  const texts = q === "" ? null : searchTextsOf(notes);
  const pinned = [];
  const others = [];
  for (let index = 0; index < notes.length; index += 1) {
    const note = notes[index];
    if (!listed(note)) continue;
    if (texts !== null && !texts.titles[index].includes(q) && !texts.contents[index].includes(q)) continue;
    (note.pinned === true ? pinned : others).push(note);
  }
  return pinned.length === 0 ? others : pinned.concat(others);
}

export function resultCountText(count) {
  return `${count} ${count === 1 ? "note" : "notes"}`;
}
