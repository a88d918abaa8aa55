import { useEffect } from "react";

// The web view runs undo and redo only when asked: it maps no key to them, as the library window's
// Edit menu does with its own. In a note window Ctrl+Z undoes and Ctrl+Shift+Z redoes the typing in
// the field that has the focus. Handled as the page takes the key, after every key typed before it.
export function undoCommand(event) {
  if (!event.ctrlKey || event.altKey || event.metaKey || event.key.toLowerCase() !== "z") return null;
  return event.shiftKey ? "redo" : "undo";
}

export function useUndoKeys() {
  useEffect(() => {
    const onKey = (event) => {
      const command = undoCommand(event);
      if (!command || event.defaultPrevented) return;
      if (!event.target?.matches?.("input[type=text], textarea")) return;
      event.preventDefault();
      document.execCommand(command);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}
