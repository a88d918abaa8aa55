import { Component, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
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

// Text that draws nothing on a line of its own: only white space that the style sheet collapses.
const BLANK = /^[ \t\n\r\f]*$/;

// A card's look: what it draws in the blocks whose heights add up to the card's. Titles and
// checklist rows are cut to one line and a preview to four, so the width does not change a height;
// a blank title or item text draws a line of no height. Cards of one look are expected to be of one
// height, but each drawn card is measured for itself, and that measure wins for that card.
const looks = new WeakMap();

function lookOf(note) {
  let look = looks.get(note);
  if (look === undefined) {
    look = describeLook(note);
    looks.set(note, look);
  }
  return look;
}

const lineOf = (text) => (BLANK.test(String(text ?? "")) ? "_" : "x");

function describeLook(note) {
  const kind = noteKind(note);
  const title = note.title ? lineOf(note.title) : "-";
  if (kind !== "checklist") return `${kind}${title}`;
  const items = note.checklistItems ?? [];
  let rows = "";
  for (let i = 0; i < Math.min(items.length, 3); i += 1) rows += lineOf(items[i].text);
  const tail = items.length > 3 ? "+" : items.length === 0 ? "0" : "";
  return `checklist${title}${rows}${tail}`;
}

// Heights as drawn: per note (with the look it had when measured) and, for the cards not drawn yet,
// per look, taken from the first card of that look and not changed by later ones, so that no card
// measured later moves where the rows of other cards are thought to be.
function heightOf(note, known) {
  const look = lookOf(note);
  const own = known.byNote.get(note.id);
  if (own !== undefined && own.look === look) return own.height;
  return known.byLook.get(look) ?? FALLBACK_CARD_HEIGHT;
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
function rowTops(listed, columns, gap, known) {
  const rows = Math.ceil(listed.length / columns);
  const tops = new Float64Array(rows + 1);
  for (let row = 0; row < rows; row += 1) {
    let height = 0;
    const end = Math.min(listed.length, (row + 1) * columns);
    for (let i = row * columns; i < end; i += 1) height = Math.max(height, heightOf(listed[i], known));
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

// The runs of rows to draw: those of the band and, apart from them, the row of the card that holds
// the keyboard focus, which stays drawn wherever the list moved it, so that the focus stays with it.
function drawnRuns(range, focusRow) {
  if (focusRow < 0 || (focusRow >= range.first && focusRow < range.end)) return [range];
  if (focusRow === range.first - 1) return [{ first: focusRow, end: range.end }];
  if (focusRow === range.end) return [{ first: range.first, end: focusRow + 1 }];
  const alone = { first: focusRow, end: focusRow + 1 };
  return focusRow < range.first ? [alone, range] : [range, alone];
}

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

const noteIdOf = (element) => element?.closest?.("[data-note-id]")?.dataset.noteId ?? null;

// React moves a keyed card that changed places by taking it out of the document and putting it back,
// and the engine drops the focus of an element taken out. The element that had the focus before the
// cards were rearranged gets it back, as long as it is still in the document.
class KeepFocus extends Component {
  getSnapshotBeforeUpdate() {
    const active = document.activeElement;
    return active && active !== document.body ? active : null;
  }

  componentDidUpdate(_props, _state, before) {
    const now = document.activeElement;
    if (before && before !== now && before.isConnected && (!now || now === document.body)) {
      before.focus({ preventScroll: true });
    }
  }

  render() {
    return this.props.children;
  }
}

function NotesGrid({ listed, loading = false, searching, onCreate }) {
  const gridRef = useRef(null);
  const [columns, setColumns] = useState(1);
  const [gap, setGap] = useState(FALLBACK_GAP);
  // measured heights live outside the render; a new revision tells the grid they changed
  const known = useRef({ byNote: new Map(), byLook: new Map() });
  const [revision, setRevision] = useState(0);
  const [band, setBand] = useState(() => ({ top: 0, bottom: globalThis.innerHeight || 800 }));
  const [focusedId, setFocusedId] = useState(null);

  // the revision stands for the measured heights, which the ref holds
  const tops = useMemo(() => rowTops(listed, columns, gap, known.current), [listed, columns, gap, revision]);
  const range = rowsToDraw(tops, band);
  const rows = tops.length - 1;
  const focusIndex = useMemo(
    () => (focusedId === null ? -1 : listed.findIndex((note) => note.id === focusedId)),
    [listed, focusedId],
  );
  const runs = drawnRuns(range, focusIndex < 0 ? -1 : Math.floor(focusIndex / columns));
  const above = rows > 0 ? tops[runs[0].first] : 0;
  const below = rows > 0 ? tops[rows] - tops[runs.at(-1).end] : 0;
  const drawn = runs.map((run) => listed.slice(run.first * columns, run.end * columns));
  // between two runs, a block of the height of the rows left out, less the gap it adds itself
  const skipped = runs.length > 1 ? Math.max(0, tops[runs[1].first] - tops[runs[0].end] - gap) : 0;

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

  // After each render: the gap the style sheet gives, the height of each drawn card, and the band
  // and columns, which a change of the list or of the layout may have moved. A card's height depends
  // on that card alone, so measuring again what is drawn changes nothing and the renders settle.
  useLayoutEffect(() => {
    shown.current = { tops, range, above, columns };
    const grid = gridRef.current;
    if (!grid) return;
    const cards = grid.querySelectorAll(":scope > .note-card");
    if (cards.length > 0 && cards[0].offsetHeight > 0) {
      const byId = new Map();
      for (const run of drawn) for (const note of run) byId.set(note.id, note);
      const style = getComputedStyle(cards[0]);
      const box = {
        minHeight: pixels(style.minHeight, 0),
        below: pixels(style.paddingBottom, 0) + pixels(style.borderBottomWidth, 0),
      };
      const { byNote, byLook } = known.current;
      let changed = false;
      for (const card of cards) {
        const note = byId.get(card.dataset.noteId);
        if (!note) continue;
        const look = lookOf(note);
        const height = naturalHeight(card, box);
        const own = byNote.get(note.id);
        if (own === undefined || own.look !== look || Math.abs(own.height - height) > 0.5) {
          byNote.set(note.id, { look, height });
          changed = true;
        }
        if (!byLook.has(look)) {
          byLook.set(look, height);
          changed = true;
        }
      }
      if (changed) setRevision((r) => r + 1);
    }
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

  // The card whose button has the focus. A focus that leaves the window stays where it was, one taken
  // away while the cards are rearranged comes back (KeepFocus), and a pin button that lost it by
  // being disabled for its request takes it back afterwards (NoteCard): the focus is read once such
  // a change has settled.
  const onFocus = (event) => setFocusedId(noteIdOf(event.target));
  const onBlur = (event) => {
    const left = event.target;
    setTimeout(() => {
      const grid = gridRef.current;
      const active = document.activeElement;
      if (grid && grid.contains(active)) setFocusedId(noteIdOf(active));
      else if (!(left.disabled && left.isConnected && (!active || active === document.body))) setFocusedId(null);
    }, 0);
  };

  const cards = [];
  drawn.forEach((run, i) => {
    if (i > 0) {
      cards.push(<div key="skipped" className="notes-grid-skip" aria-hidden="true" style={{ height: `${skipped}px` }} />);
    }
    for (const note of run) cards.push(<NoteCard key={note.id} note={note} />);
  });

  return (
    <div
      ref={gridRef}
      className="notes-grid"
      style={{ "--cards-above": `${above}px`, "--cards-below": `${below}px` }}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {listed.length > 0 ? (
        <KeepFocus>{cards}</KeepFocus>
      ) : loading ? (
        <div className="loading-state" role="status">
          <h2>Loading notes…</h2>
        </div>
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

// A grid that fails to draw takes only itself down: the rest of the window goes on working, and the
// grid tries again with the next list it is given.
class GridFailure extends Component {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error) {
    console.error("Failed to draw the notes:", error);
  }

  componentDidUpdate(previous) {
    if (this.state.failed && previous.listed !== this.props.listed) this.setState({ failed: false });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="notes-grid" role="alert">
        <div className="empty-state">
          <h2>The notes could not be shown</h2>
          <p>Your notes are kept. Change the search or the filter to show them again.</p>
        </div>
      </div>
    );
  }
}

function GuardedNotesGrid(props) {
  return (
    <GridFailure listed={props.listed}>
      <NotesGrid {...props} />
    </GridFailure>
  );
}

export default memo(GuardedNotesGrid);
