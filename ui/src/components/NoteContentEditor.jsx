import { memo, useLayoutEffect, useRef } from "react";

// From this length on, a paste is put in by the field itself. The engine's own paste of a long text
// (a pasted log) takes seconds before the text is in, about three a megabyte; a shorter paste stays
// the engine's, with its own undo step.
const LONG_PASTE = 64 * 1024;

function pasteLongText(event) {
  const text = event.clipboardData?.getData("text/plain") ?? "";
  if (text.length < LONG_PASTE) return;
  event.preventDefault();
  const field = event.currentTarget;
  // as the engine pastes into a text field: its line ends, the caret after the text and in view
  field.setRangeText(text.replace(/\r\n?/g, "\n"), field.selectionStart, field.selectionEnd, "end");
  field.blur();
  field.focus();
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertFromPaste" }));
}

// The text field of a text note in edit mode. The field keeps its own value, which it hands on with
// every change: React keeps a controlled field's default value (the element's own text) equal to its
// value, so each key would write the whole text into the document once more, and in a note of
// megabytes a key would take a quarter of a second to show.
function NoteContentEditor({ initialText, onText }) {
  const field = useRef(null);
  useLayoutEffect(() => {
    field.current.value = initialText;
    // the field is the text's owner from now on
  }, []);
  return (
    <textarea
      ref={field}
      className="content-input"
      placeholder="Note content..."
      onPaste={pasteLongText}
      onChange={(event) => onText(event.target.value)}
    />
  );
}

// Drawn once: the text given later is the one the field handed on.
export default memo(NoteContentEditor, (before, after) => before.onText === after.onText);
