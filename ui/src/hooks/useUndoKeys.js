import { useEffect, useState } from "react";

// A run of typing is one undo step until the typist stops this long, or until a save or a paste.
export const STEP_PAUSE_MS = 1000;

const FIELDS = "input[type=text], textarea";

// The letter a key stands for in a shortcut. A key that gives a Latin letter is that letter, as the
// library window's menu takes it; one that gives a letter of another script (я on a Russian layout)
// is the Latin letter of its place, as the menu's accelerators match such a key by its place.
function shortcutLetter(event) {
  const key = event.key ?? "";
  if (/^[a-z]$/i.test(key)) return key.toLowerCase();
  if (/^\p{L}$/u.test(key) && /^Key[A-Z]$/.test(event.code ?? "")) return event.code.slice(3).toLowerCase();
  return "";
}

// The web view runs undo and redo only when asked: it maps no key to them, as the library window's
// Edit menu does with its own. In a note window Ctrl+Z undoes and Ctrl+Shift+Z redoes the typing in
// the field that has the focus. Handled as the page takes the key, after every key typed before it.
export function undoCommand(event) {
  if (!event.ctrlKey || event.altKey || event.metaKey || shortcutLetter(event) !== "z") return null;
  return event.shiftKey ? "redo" : "undo";
}

const stateOf = (field) => ({ value: field.value, start: field.selectionStart, end: field.selectionEnd });

// Texts are compared a slice at a time, then a character at a time: a slice compares as one block,
// and the step of a note of megabytes is taken at a key.
const SLICE = 1024;

// The change from one state of a field to another as the span it replaced: a step holds what it
// changed, not two copies of a text that may be megabytes long. Null when nothing changed.
function editBetween(before, after) {
  const a = before.value;
  const b = after.value;
  if (a === b) return null;
  const shorter = Math.min(a.length, b.length);
  let start = 0;
  while (start + SLICE <= shorter && a.slice(start, start + SLICE) === b.slice(start, start + SLICE)) start += SLICE;
  while (start < shorter && a.charCodeAt(start) === b.charCodeAt(start)) start += 1;
  const rest = shorter - start;
  let tail = 0;
  const sameEnd = (n) => a.slice(a.length - tail - n, a.length - tail) === b.slice(b.length - tail - n, b.length - tail);
  while (tail + SLICE <= rest && sameEnd(SLICE)) tail += SLICE;
  while (tail < rest && sameEnd(1)) tail += 1;
  return {
    start,
    removed: a.slice(start, a.length - tail),
    inserted: b.slice(start, b.length - tail),
    before: { start: before.start, end: before.end },
    after: { start: after.start, end: after.end },
  };
}

// The undo and redo steps of each text field, apart from every other field's. The engine's own undo
// knows nothing of a text the page puts in itself (a long paste) and makes one step of all the typing
// since the field was drawn; these steps end where the typist pauses and at a paste.
export function undoHistories({ now = () => Date.now() } = {}) {
  const fields = new WeakMap();
  // Counts the saves: a step never spans one, so that an undo goes back to a text that was stored.
  let saves = 0;
  let applying = false;

  // A field's text is read where a step begins or ends, never at every key: in a note of megabytes
  // each read of it makes the whole text anew.
  const historyOf = (field) => {
    let history = fields.get(field);
    if (!history) {
      // `known` is the field as last read, `open` the state before the step still being typed
      history = { undo: [], redo: [], known: null, open: null, saves, at: 0 };
      fields.set(field, history);
    }
    return history;
  };

  // Ends the step being typed at `state`, the field as it stands now.
  const endStep = (history, state) => {
    history.known = state;
    if (!history.open) return;
    const edit = editBetween(history.open, state);
    if (edit) history.undo.push(edit);
    history.open = null;
  };

  // A step opens at a change; what was undone is not brought back over it.
  const openAt = (history, state) => {
    endStep(history, state);
    history.open = state;
    history.redo = [];
    history.saves = saves;
    history.at = now();
  };

  const breaks = (history, pasted) =>
    !history.open || pasted || history.saves !== saves || now() - history.at >= STEP_PAUSE_MS;

  // Before an undo or a redo: the step being typed ends, and a change the page was not told of
  // becomes a step of its own rather than undone wrongly.
  const settle = (history, field) => {
    const state = stateOf(field);
    if (!history.open && history.known && state.value !== history.known.value) history.open = history.known;
    endStep(history, state);
  };

  const apply = (field, history, start, length, text, selection, inputType) => {
    applying = true;
    try {
      field.setRangeText(text, start, start + length);
      field.setSelectionRange(selection.start, selection.end);
      // as typing does, so that the view takes the text and stores it
      field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType }));
    } finally {
      applying = false;
    }
    history.known = stateOf(field);
  };

  return {
    // From the focus on: the first change after it may come without a word before it.
    track(field) {
      const history = historyOf(field);
      history.known ??= stateOf(field);
    },
    // Before a field changes (its caret may have moved since): a change that begins a step takes
    // the field as it stands, which also ends the step before it.
    before(field, pasted = false) {
      const history = historyOf(field);
      if (breaks(history, pasted)) openAt(history, stateOf(field));
    },
    changed(field, pasted) {
      if (applying) return;
      const history = historyOf(field);
      // Without a word before it (no beforeinput), the change begins its step as it stands.
      if (breaks(history, false)) openAt(history, stateOf(field));
      history.saves = saves;
      history.at = now();
      if (pasted) endStep(history, stateOf(field));
    },
    saved() {
      saves += 1;
    },
    undo(field) {
      const history = historyOf(field);
      settle(history, field);
      const edit = history.undo.pop();
      if (!edit) return;
      apply(field, history, edit.start, edit.inserted.length, edit.removed, edit.before, "historyUndo");
      history.redo.push(edit);
    },
    redo(field) {
      const history = historyOf(field);
      settle(history, field);
      const edit = history.redo.pop();
      if (!edit) return;
      apply(field, history, edit.start, edit.removed.length, edit.inserted, edit.after, "historyRedo");
      history.undo.push(edit);
    },
  };
}

// Ctrl+Z and Ctrl+Shift+Z in the note window's text fields. Returns the function that ends every
// field's open step, which the window calls at each save.
export function useUndoKeys() {
  const [histories] = useState(() => undoHistories());
  useEffect(() => {
    const fieldOf = (event) => (event.target?.matches?.(FIELDS) ? event.target : null);
    const on = (handle) => (event) => {
      const field = fieldOf(event);
      if (field) handle(field, event);
    };
    const listeners = [
      // tracked from the focus on: the first change needs the text before it
      ["focusin", on((field) => histories.track(field)), true],
      ["beforeinput", on((field, event) => histories.before(field, event.inputType === "insertFromPaste")), true],
      // before the field's own handling, which may put a long paste in itself
      ["paste", on((field) => histories.before(field, true)), true],
      ["input", on((field, event) => histories.changed(field, event.inputType === "insertFromPaste")), true],
      [
        "keydown",
        on((field, event) => {
          const command = undoCommand(event);
          if (!command || event.defaultPrevented) return;
          event.preventDefault();
          histories[command](field);
        }),
        false,
      ],
    ];
    for (const [type, listener, capture] of listeners) document.addEventListener(type, listener, capture);
    return () => {
      for (const [type, listener, capture] of listeners) document.removeEventListener(type, listener, capture);
    };
  }, [histories]);
  return histories.saved;
}
