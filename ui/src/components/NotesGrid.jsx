import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import NoteCard from "./NoteCard.jsx";
import UiIcon from "./UiIcon.jsx";
import { noteKind } from "../noteTypes.js";

// A library can hold ten thousand notes, and a card costs the engine far more to style, lay out and
// keep than to list: the grid draws the rows of cards that meet the scrolled view, with a view's
// height of rows above and below it, and stands in for the rows it leaves out with padding of their
// height, so that the scroll height, the scroll bar and every drawn card sit where the whole grid
// would put them.

// Used until the style sheet can be read (and where there is none, as in tests without layout).
const FALLBACK_GAP = 12;
const FALLBACK_CARD_HEIGHT = 142;

// The cards' heights do not depend on their width: titles and checklist rows are cut to one line
// and a preview to four, so cards of the same shape are the same height.
const shapes = new WeakMap();

function shapeOf(note) {
  let shape = shapes.get(note);
  if (shape === undefined) {
    shape = describeShape(note);
    shapes.set(note, shape);
  }
  return shape;
}

function describeShape(note) {
  const kind = noteKind(note);
  const titled = note.title ? "t" : "-";
  if (kind !== "checklist") return `${kind}${titled}`;
  const items = note.checklistItems?.length ?? 0;
  return `checklist${titled}${Math.min(items, 3)}${items > 3 || items === 0 ? "+" : ""}`;
}

function columnCount(style) {
  const tracks = style.gridTemplateColumns.trim();
  if (tracks === "" || tracks === "none") return 1;
  return Math.max(1, tracks.split(/\s+/).length);
}

function pixels(value, fallback) {
  const number = Number.parseFloat(value);
  return Number.isFinite(number) ? number : fallback;
}

// Row tops from the start of the first row: tops[r] for each row and tops[rows] one gap past the last.
function rowTops(listed, columns, gap, heights) {
  const rows = Math.ceil(listed.length / columns);
  const tops = new Float64Array(rows + 1);
  for (let row = 0; row < rows; row += 1) {
    let height = 0;
    const end = Math.min(listed.length, (row + 1) * columns);
    for (let i = row * columns; i < end; i += 1) {
      height = Math.max(height, heights.get(shapeOf(listed[i])) ?? FALLBACK_CARD_HEIGHT);
    }
    tops[row + 1] = tops[row] + height + gap;
  }
  return tops;
}

// The rows that meet the band [top, bottom), widened by its height on either side.
function rowsToDraw(tops, band) {
  const rows = tops.length - 1;
  if (rows <= 0) return { first: 0, end: 0 };
  const height = Math.max(band.bottom - band.top, 1);
  let top = band.top - height;
  let bottom = band.bottom + height;
  // a view past the end (the list just got shorter) shows its last rows
  const content = tops[rows];
  if (top > content) {
    bottom = content;
    top = content - 3 * height;
  }
  // the first row whose bottom is below the top of the widened band
  let first = 0;
  let last = rows;
  while (first < last) {
    const mid = (first + last) >> 1;
    if (tops[mid + 1] <= top) first = mid + 1;
    else last = mid;
  }
  let end = first;
  while (end < rows && tops[end] < bottom) end += 1;
  return { first, end: Math.max(end, Math.min(first + 1, rows)) };
}

const sameRange = (a, b) => a.first === b.first && a.end === b.end;

// A card's own height, which the grid's row may have stretched: from its top to the end of its
// last block (the buttons are placed over it), with its padding and border, and never below its
// least height.
function naturalHeight(card, box) {
  let last = null;
  for (const child of card.children) if (child.tagName !== "BUTTON") last = child;
  if (!last) return box.minHeight;
  const bottom = last.getBoundingClientRect().bottom - card.getBoundingClientRect().top;
  return Math.max(box.minHeight, bottom + box.below);
}

function NotesGrid({ listed, searching, onCreate }) {
  const gridRef = useRef(null);
  const [columns, setColumns] = useState(1);
  const [gap, setGap] = useState(FALLBACK_GAP);
  const [heights, setHeights] = useState(() => new Map());
  const [band, setBand] = useState(() => ({ top: 0, bottom: globalThis.innerHeight || 800 }));

  const tops = useMemo(() => rowTops(listed, columns, gap, heights), [listed, columns, gap, heights]);
  const range = rowsToDraw(tops, band);
  const rows = tops.length - 1;
  const above = tops[range.first];
  const below = rows > 0 ? tops[rows] - tops[range.end] : 0;
  const drawn = listed.slice(range.first * columns, range.end * columns);

  // What the document shows now, for the handlers: set once a render is committed.
  const shown = useRef({ tops, range, above, columns });

  // Where the scrolled view meets the grid, from the top of its first row.
  const readBand = useCallback(() => {
    const grid = gridRef.current;
    if (!grid) return null;
    const view = grid.closest(".workspace") ?? grid.parentElement;
    const style = getComputedStyle(grid);
    const viewRect = view.getBoundingClientRect();
    const gridRect = grid.getBoundingClientRect();
    const origin = gridRect.top + grid.clientTop + pixels(style.paddingTop, 0) - shown.current.above;
    const height = viewRect.height > 0 ? viewRect.height : globalThis.innerHeight || 800;
    return { top: viewRect.top - origin, bottom: viewRect.top - origin + height, style };
  }, []);

  const follow = useCallback(() => {
    const read = readBand();
    if (!read) return;
    const columnsNow = columnCount(read.style);
    if (columnsNow !== shown.current.columns) setColumns(columnsNow);
    const next = { top: read.top, bottom: read.bottom };
    if (!sameRange(rowsToDraw(shown.current.tops, next), shown.current.range)) setBand(next);
  }, [readBand]);

  // After each render: the gap the style sheet gives, the height of each shape of card drawn, and
  // the band and columns, which a change of the list or of the layout may have moved.
  useLayoutEffect(() => {
    shown.current = { tops, range, above, columns };
    const grid = gridRef.current;
    if (!grid) return;
    let measured = null;
    const cards = grid.children;
    if (drawn.length > 0 && cards.length === drawn.length && cards[0].offsetHeight > 0) {
      const style = getComputedStyle(cards[0]);
      const box = {
        minHeight: pixels(style.minHeight, 0),
        below: pixels(style.paddingBottom, 0) + pixels(style.borderBottomWidth, 0),
      };
      for (let i = 0; i < drawn.length; i += 1) {
        const shape = shapeOf(drawn[i]);
        const height = naturalHeight(cards[i], box);
        const known = (measured ?? heights).get(shape);
        if (known === undefined || Math.abs(known - height) > 0.5) {
          measured ??= new Map(heights);
          measured.set(shape, height);
        }
      }
    }
    if (measured) setHeights(measured);
    const gapNow = pixels(getComputedStyle(grid).rowGap, FALLBACK_GAP);
    if (gapNow !== gap) setGap(gapNow);
    follow();
  });

  useEffect(() => {
    const grid = gridRef.current;
    const view = grid.closest(".workspace") ?? grid.parentElement;
    view.addEventListener("scroll", follow, { passive: true });
    globalThis.addEventListener("resize", follow);
    // a narrower or wider grid may hold another number of columns
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(follow);
    observer?.observe(grid);
    observer?.observe(view);
    return () => {
      view.removeEventListener("scroll", follow);
      globalThis.removeEventListener("resize", follow);
      observer?.disconnect();
    };
  }, [follow]);

  return (
    <div
      ref={gridRef}
      className="notes-grid"
      style={{ "--cards-above": `${above}px`, "--cards-below": `${below}px` }}
    >
      {listed.length > 0 ? (
        drawn.map((note) => <NoteCard key={note.id} note={note} />)
      ) : (
        <div className="empty-state">
          <div className="empty-icon">
            <UiIcon name="notes" />
          </div>
          <h2>No notes found</h2>
          <p>{searching ? "Try a different search term." : "Create a note to start building your workspace."}</p>
          <button type="button" className="primary-button" onClick={() => onCreate("text")}>
            <UiIcon name="plus" />
            Create note
          </button>
        </div>
      )}
    </div>
  );
}

export default memo(NotesGrid);
