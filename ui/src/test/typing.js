import { act, fireEvent } from "@testing-library/react";

// Text put into a field as the web view puts a typed key or a paste in: beforeinput while the field
// is as it was, the text over the selection, then input.
function putIn(field, text, inputType) {
  act(() => {
    field.dispatchEvent(new InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType }));
    field.setRangeText(text, field.selectionStart, field.selectionEnd, "end");
    field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType }));
  });
}

export function type(field, text) {
  for (const key of text) putIn(field, key, "insertText");
}

// A paste as the web view makes one: the paste event, then its text unless the page took it over
// (a long one). True when the page took it over.
export function paste(field, text) {
  const event = new Event("paste", { bubbles: true, cancelable: true });
  event.clipboardData = { getData: (type) => (type === "text/plain" ? text : "") };
  act(() => {
    field.dispatchEvent(event);
  });
  if (!event.defaultPrevented) putIn(field, text, "insertFromPaste");
  return event.defaultPrevented;
}

// Ctrl+Z and Ctrl+Shift+Z on a US layout; `keys` changes the event (another layout).
export const undoKey = (field, keys = {}) =>
  fireEvent.keyDown(field, { key: "z", code: "KeyZ", ctrlKey: true, ...keys });
export const redoKey = (field, keys = {}) =>
  fireEvent.keyDown(field, { key: "Z", code: "KeyZ", ctrlKey: true, shiftKey: true, ...keys });
