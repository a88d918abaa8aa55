import { memo, useEffect } from "react";

// From this length on, a paste is put in by the field itself. The engine's own paste of a long text
// (a pasted log) takes seconds before the text is in, about three a megabyte; a shorter paste stays
// the engine's. Either is an undo step of its own (hooks/useUndoKeys.js).
const LONG_PASTE = 64 * 1024;

// Puts a long paste in and hands the field's new text to `onPasted` before the engine lays it out:
// that takes about a second a megabyte, and until it is done the page runs nothing else.
function pasteLongText(event, onPasted) {
  const text = event.clipboardData?.getData("text/plain") ?? "";
  if (text.length < LONG_PASTE) return;
  event.preventDefault();
  const field = event.currentTarget;
  const { selectionStart, selectionEnd } = field;
  // Put in while the field is out of the document: the engine then holds the text line by line, as it
  // does the text a field is made with, and a key typed later changes one line rather than the whole
  // text (a tenth of the time at a megabyte). It is back in its place before any frame is drawn.
  const parent = field.parentNode;
  const next = field.nextSibling;
  field.remove();
  // as the engine pastes into a text field: its line ends, and the caret after the text
  field.setRangeText(text.replace(/\r\n?/g, "\n"), selectionStart, selectionEnd, "end");
  const caret = field.selectionEnd;
  parent.insertBefore(field, next);
  // the engine brings a field's caret into view when the field takes the focus
  field.focus();
  field.setSelectionRange(caret, caret);
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertFromPaste" }));
  onPasted(field.value);
}

// The text field of a text note in edit mode. The field keeps its own value: React keeps a controlled
// field's default value (the element's own text) equal to its value, so each key would write the
// whole text into the document once more, and in a note of megabytes a key would take a quarter of a
// second to show. It tells of each change without its text, which the note reads from `fieldRef`
// when it saves. Its input events stop at the field too: React's change tracking would take the
// value for each of them. With the text taken on every key (by the tracking, the handler and the
// note's state, each holding it until the next collection) a key in a note of a megabyte took twice
// as long to show.
function NoteContentEditor({ initialText, fieldRef, onEdit, onLongPaste }) {
  useEffect(() => {
    const field = fieldRef.current;
    const typed = (event) => {
      event.stopPropagation();
      onEdit();
    };
    field.addEventListener("input", typed);
    // a change event comes on leaving the field, and from a script that sets the value
    field.addEventListener("change", onEdit);
    return () => {
      field.removeEventListener("input", typed);
      field.removeEventListener("change", onEdit);
    };
  }, [fieldRef, onEdit]);
  return (
    <textarea
      ref={fieldRef}
      className="content-input"
      defaultValue={initialText}
      placeholder="Note content..."
      onPaste={(event) => pasteLongText(event, onLongPaste)}
    />
  );
}

// Drawn once: the text given later is the one read from the field.
export default memo(
  NoteContentEditor,
  (before, after) =>
    before.fieldRef === after.fieldRef && before.onEdit === after.onEdit && before.onLongPaste === after.onLongPaste,
);
