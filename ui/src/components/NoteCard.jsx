import { memo, useLayoutEffect, useRef, useSyncExternalStore } from "react";
import { useAppStore } from "../store/useAppStore.js";
import { hostCommands } from "../hostCommands.js";
import { confirmDialog, emit } from "../platform/index.js";
import { colorClass, deleteQuestion, noteKind } from "../noteTypes.js";
import TrashIcon from "./TrashIcon.jsx";

function ChecklistPreview({ items }) {
  if (items.length === 0) {
    return (
      <div className="note-card-checklist">
        <div className="checklist-more">Empty checklist</div>
      </div>
    );
  }
  return (
    <div className="note-card-checklist">
      {items.slice(0, 3).map((item) => (
        <div key={item.id} className={`checklist-preview-item${item.completed ? " completed" : ""}`}>
          <input type="checkbox" checked={item.completed === true} readOnly disabled />
          {item.completed ? (
            <span className="completed-text" style={{ textDecoration: "line-through" }}>
              {item.text}
            </span>
          ) : (
            <span>{item.text}</span>
          )}
        </div>
      ))}
      {items.length > 3 && <div className="checklist-more">+{items.length - 3} more</div>}
    </div>
  );
}

// The card clamps its preview to four lines, so a preview needs only the text that those lines and
// the start of a fifth can hold (the fifth tells the clamp to end the fourth with an ellipsis): a
// text of megabytes would otherwise be laid out in full for a card that shows a few words of it.
// It keeps six lines, and no more characters than PREVIEW_CHARACTERS, far more than the four lines
// of the widest card hold.
const PREVIEW_LINES = 6;
const PREVIEW_CHARACTERS = 10_000;

export function previewText(content) {
  if (content.length <= PREVIEW_CHARACTERS) return content;
  let end = -1;
  for (let line = 0; line < PREVIEW_LINES; line += 1) {
    end = content.indexOf("\n", end + 1);
    if (end < 0 || end >= PREVIEW_CHARACTERS) break;
  }
  if (end < 0 || end > PREVIEW_CHARACTERS) end = PREVIEW_CHARACTERS;
  // not between the two halves of a surrogate pair
  const last = content.charCodeAt(end - 1);
  return content.slice(0, last >= 0xd800 && last <= 0xdbff ? end - 1 : end);
}

function Preview({ note }) {
  const kind = noteKind(note);
  if (kind === "voice") {
    return (
      <div className="note-card-voice">
        <span aria-hidden="true">●</span> Voice note · Open to play and read transcript
      </div>
    );
  }
  if (kind === "checklist") return <ChecklistPreview items={note.checklistItems ?? []} />;
  return <p className="note-card-preview">{previewText(note.content ?? "") || "Empty note"}</p>;
}

// The notes whose pin request is out. A card belongs to the grid only while its row is drawn, so a
// card scrolled away and back during a pin is a new one: it reads here that its note is busy.
const pinsInFlight = new Set();
const pinWatchers = new Set();

function setPinInFlight(id, inFlight) {
  if (inFlight) pinsInFlight.add(id);
  else pinsInFlight.delete(id);
  for (const watcher of pinWatchers) watcher();
}

function watchPins(watcher) {
  pinWatchers.add(watcher);
  return () => pinWatchers.delete(watcher);
}

// Drawn again only when the store replaces its note object. The store's actions are read when a
// button is pressed rather than subscribed to: a library holds thousands of cards, and each
// subscription would be consulted on every change of the store, every search keystroke included.
function NoteCard({ note }) {
  const busy = useSyncExternalStore(watchPins, () => pinsInFlight.has(note.id));
  const pinButton = useRef(null);
  // A disabled button cannot hold the focus: a pin pressed from the keyboard gives it back to the
  // button once the button takes presses again, unless the user has put the focus elsewhere.
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (busy || !refocus.current) return;
    refocus.current = false;
    const active = document.activeElement;
    if (!active || active === document.body || active === pinButton.current) {
      pinButton.current?.focus({ preventScroll: true });
    }
  }, [busy]);

  const open = (event) => {
    // a disabled button swallows its own handler but may still let the click bubble here
    if (event.target instanceof Element && event.target.closest("button")) return;
    hostCommands
      .openNoteWindow(note.id, false)
      .catch((error) => console.error("Failed to open note window:", error));
  };

  // Enter and Space on the card itself; its buttons take their own keys.
  const openFromKeyboard = (event) => {
    if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
    // Space would scroll the workspace as well
    event.preventDefault();
    if (!event.repeat) open(event);
  };

  const togglePin = async (event) => {
    event.stopPropagation();
    // the set closes the gap between two clicks and the re-render that disables the button
    if (pinsInFlight.has(note.id)) return;
    refocus.current = document.activeElement === event.currentTarget;
    setPinInFlight(note.id, true);
    try {
      const stored = await hostCommands.updateNote({
        id: note.id,
        pinned: !note.pinned,
        version: note.version,
      });
      useAppStore.getState().updateNote(stored);
      await emit("notes-changed");
    } catch (error) {
      console.error("Failed to update pin:", error);
    } finally {
      setPinInFlight(note.id, false);
    }
  };

  const remove = async (event) => {
    event.stopPropagation();
    try {
      const confirmed = await confirmDialog(deleteQuestion(note.title), {
        title: "Delete note",
        okLabel: "Delete",
        cancelLabel: "Cancel",
      });
      if (!confirmed) return;
      await useAppStore.getState().deleteNote(note.id);
    } catch (error) {
      console.error("Failed to delete note:", error);
    }
  };

  const pinLabel = note.pinned ? "Unpin note" : "Pin note";
  return (
    <div
      className={`note-card ${colorClass("note-color-", note.color)}`}
      data-note-id={note.id}
      tabIndex={0}
      onClick={open}
      onKeyDown={openFromKeyboard}
    >
      {note.title ? <h3 className="note-card-title">{note.title}</h3> : null}
      <Preview note={note} />
      <button
        type="button"
        ref={pinButton}
        className={`card-pin-btn${note.pinned ? " active" : ""}`}
        title={pinLabel}
        aria-label={pinLabel}
        disabled={busy}
        onClick={togglePin}
      >
        📌
      </button>
      <button
        type="button"
        className="card-delete-btn"
        title="Delete note"
        aria-label={note.title ? `Delete ${note.title}` : "Delete note"}
        onClick={remove}
      >
        <TrashIcon />
      </button>
    </div>
  );
}

export default memo(NoteCard);
