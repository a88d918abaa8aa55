import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { hostCommands } from "../hostCommands.js";
import { confirmDialog, currentWindow, emit, errorToText } from "../platform/index.js";
import { colorClass, deleteQuestion, noteKind } from "../noteTypes.js";
import { addItem, changeItem, itemsJson, removeItem } from "../checklistItems.js";
import { useWindowPlacement } from "../hooks/useWindowPlacement.js";
import { useUndoKeys } from "../hooks/useUndoKeys.js";
import { useVoiceNote } from "../hooks/useVoiceNote.js";
import TrashIcon from "./TrashIcon.jsx";
import VoiceNoteSection from "./VoiceNoteSection.jsx";
import NoteContentEditor from "./NoteContentEditor.jsx";

// A change is saved once no further change has come for AUTOSAVE_DELAY_MS, and steady work (a
// typist who never pauses that long) is saved at most AUTOSAVE_MAX_WAIT_MS after its first change
// that is not stored yet, so that a crash loses at most that much.
const AUTOSAVE_DELAY_MS = 650;
const AUTOSAVE_MAX_WAIT_MS = 2000;

const noop = () => {};

const statusText = { saving: "Saving…", error: "Could not save", saved: "Saved" };

const FAULT_NOTICE = "This note was reloaded after a fault. The last words typed before it may be missing.";

// The parts of a note that the user changes, with their fields. The pin's request and the tick's
// may be out at the same time, and their replies may come in either order: a reply shows a part
// only when it holds everything the user did to that part.
const PARTS = { text: ["title", "content"], items: ["checklistItems"], pinned: ["pinned"] };

// The reply with the parts it cannot speak for taken from the note as it was. Versions only grow:
// a late reply to an earlier request does not take back the version of a later one.
function settled(reply, kept, stale) {
  if (!kept || stale.length === 0) return reply;
  const note = { ...reply };
  for (const part of stale) for (const field of PARTS[part]) note[field] = kept[field];
  if (kept.version > note.version) note.version = kept.version;
  return note;
}

function ChecklistEditRow({ item, focusOnMount, onChange, onRemove }) {
  const input = useRef(null);
  useEffect(() => {
    if (focusOnMount) input.current?.focus();
    // only when the row appears
  }, []);
  return (
    <div className="checklist-edit-row">
      <input
        type="checkbox"
        checked={item.completed}
        onChange={(event) => onChange(item.id, { completed: event.target.checked })}
      />
      <input
        ref={input}
        type="text"
        className="checklist-text-input"
        placeholder="Checklist item"
        value={item.text}
        onChange={(event) => onChange(item.id, { text: event.target.value })}
      />
      <button type="button" className="remove-item-btn" aria-label="Remove item" onClick={() => onRemove(item.id)}>
        ×
      </button>
    </div>
  );
}

export default function ZevezeNote({ noteId, startInEditMode = false, afterFault = false }) {
  const [currentNote, setCurrentNote] = useState(null);
  const [isEditing, setIsEditing] = useState(false);
  const [editTitle, setEditTitle] = useState("");
  const [editContent, setEditContent] = useState("");
  // Counts the changes made in the content field, whose text is read only when a save takes it.
  const [contentEdits, setContentEdits] = useState(0);
  const [editItems, setEditItems] = useState([]);
  const [errorText, setErrorText] = useState(null);
  const [saveStatus, setSaveStatus] = useState("saved");
  const [isPinning, setIsPinning] = useState(false);
  const lastSavedNote = useRef(null);
  const saveQueue = useRef(Promise.resolve());
  const pinning = useRef(false);
  // Set once the note is deleted or a tick failed: the window stores nothing more.
  const halted = useRef(false);
  const autosaveTimer = useRef(null);
  // When the first change that no autosave has taken yet was made (Date.now()), or null.
  const unsavedSince = useRef(null);
  const loadStarted = useRef(false);
  const titleInput = useRef(null);
  const contentField = useRef(null);
  const checklistEditor = useRef(null);
  const addItemButton = useRef(null);
  // Set by "+ Add item" until the new row is drawn, which the content area then scrolls to.
  const revealAdded = useRef(false);
  // Per part: how many changes the user made, and how many requests carrying one are unanswered.
  const changes = useRef({ text: 0, items: 0, pinned: 0 });
  const unanswered = useRef({ text: 0, items: 0, pinned: 0 });

  const kind = noteKind(currentNote);
  const voice = useVoiceNote(currentNote, kind === "voice");
  useWindowPlacement(noteId);
  const endUndoSteps = useUndoKeys();

  // Only the rounded note card may paint on the transparent window.
  useEffect(() => {
    document.documentElement.classList.add("note-window-page");
    return () => document.documentElement.classList.remove("note-window-page");
  }, []);

  useEffect(() => {
    if (loadStarted.current) return;
    loadStarted.current = true;
    hostCommands.getNote(noteId).then(
      (note) => {
        if (!note) {
          setErrorText("Note not found");
          return;
        }
        lastSavedNote.current = note;
        setCurrentNote(note);
        setEditTitle(note.title ?? "");
        setEditContent(note.content ?? "");
        setEditItems(note.checklistItems ?? []);
        const emptyChecklist = noteKind(note) === "checklist" && (note.checklistItems ?? []).length === 0;
        if (startInEditMode || emptyChecklist) setIsEditing(true);
      },
      (error) => setErrorText(errorToText(error)),
    );
  }, [noteId, startInEditMode]);

  // A change of the named parts, counted from the moment the user makes it until its request is
  // answered (or dropped).
  const beginChange = useCallback((parts) => {
    const change = {};
    for (const part of parts) {
      changes.current[part] += 1;
      unanswered.current[part] += 1;
      change[part] = changes.current[part];
    }
    return change;
  }, []);

  const endChange = useCallback((change) => {
    for (const part of Object.keys(change)) unanswered.current[part] -= 1;
  }, []);

  // Sends update_note for a change and resolves with the reply and the parts the reply cannot speak
  // for: a part of which a later change exists, and a part it does not carry while a change of that
  // part was still unanswered when it went out (the host may not have had it).
  const sendChange = useCallback(
    async (request, change) => {
      const seen = {};
      for (const part of Object.keys(PARTS)) {
        if (part in change) seen[part] = change[part];
        else seen[part] = unanswered.current[part] === 0 ? changes.current[part] : null;
      }
      try {
        const stored = await hostCommands.updateNote(request);
        const stale = Object.keys(PARTS).filter((part) => seen[part] !== changes.current[part]);
        return { stored, stale };
      } finally {
        endChange(change);
      }
    },
    [endChange],
  );

  // Takes an update_note reply as the stored and the shown note, but for its stale parts.
  const settle = useCallback((stored, stale) => {
    lastSavedNote.current = settled(stored, lastSavedNote.current, stale);
    setCurrentNote((shown) => settled(stored, shown, stale));
  }, []);

  const runSave = useCallback(async (title, content, items) => {
    const base = lastSavedNote.current;
    if (!base || halted.current) return;
    const itemsChanged = itemsJson(items) !== itemsJson(base.checklistItems);
    if (title === (base.title ?? "") && content === (base.content ?? "") && !itemsChanged) {
      setSaveStatus("saved");
      return;
    }
    setSaveStatus("saving");
    try {
      const request = { id: base.id, title, content };
      const checklist = noteKind(base) === "checklist";
      if (checklist) request.checklistItems = items;
      request.version = base.version;
      const { stored, stale } = await sendChange(request, beginChange(checklist ? ["text", "items"] : ["text"]));
      settle(stored, stale);
      setSaveStatus("saved");
      await emit("notes-changed");
    } catch (error) {
      setSaveStatus("error");
      throw error;
    }
  }, [beginChange, sendChange, settle]);

  // Saves run one after another; each reads the version the previous one stored. A save ends the
  // fields' undo steps: Ctrl+Z takes back the typing since, and goes back to a text that was stored.
  const saveNote = useCallback(
    (title, content, items) => {
      endUndoSteps();
      const run = () => runSave(title, content, items);
      const task = saveQueue.current.then(run, run);
      saveQueue.current = task;
      return task;
    },
    [runSave, endUndoSteps],
  );

  // Takes every change made so far.
  const autosave = useCallback(
    (title, content, items) => {
      unsavedSince.current = null;
      saveNote(title, content, items).catch((error) => console.error("Failed to autosave note:", error));
    },
    [saveNote],
  );

  useEffect(() => {
    if (!isEditing || !currentNote || halted.current) return undefined;
    const now = Date.now();
    if (unsavedSince.current === null) unsavedSince.current = now;
    const wait = Math.max(0, Math.min(AUTOSAVE_DELAY_MS, unsavedSince.current + AUTOSAVE_MAX_WAIT_MS - now));
    const timer = setTimeout(() => autosave(editTitle, latest.current.editedContent(), editItems), wait);
    autosaveTimer.current = timer;
    return () => clearTimeout(timer);
  }, [isEditing, currentNote, editTitle, contentEdits, editItems, autosave]);

  // A long paste is saved at once, not after the wait: the engine lays its text out before the page
  // runs anything else, seconds for megabytes, and the timer would fire only then. The timer the
  // change starts still runs, and finds the text stored.
  const saveLongPaste = (content) => {
    if (isEditing && currentNote && !halted.current) autosave(editTitle, content, editItems);
  };
  const pastedLong = useCallback((content) => latest.current.saveLongPaste(content), []);
  const contentEdited = useCallback(() => setContentEdits((count) => count + 1), []);

  // The text in the content field as it stands, or the loaded one while the note has no such field.
  const editedContent = () => contentField.current?.value ?? editContent;

  useEffect(() => {
    if (!isEditing) return;
    // a lone checklist row takes the focus itself when it appears
    if (noteKind(lastSavedNote.current) === "checklist" && editItems.length === 1) return;
    titleInput.current?.focus();
    // only when edit mode opens
  }, [isEditing]);

  // The window opens as it shows first: the note, in edit mode with its field focused (above, and
  // a lone checklist row by itself before that), or the error. The keys typed before come now.
  const opened = errorText !== null || currentNote !== null;
  const keysLetIn = useRef(false);
  useEffect(() => {
    if (!opened || keysLetIn.current) return;
    keysLetIn.current = true;
    currentWindow.keysReady();
  }, [opened]);

  // The button below the new row too, so that it can be pressed again where it now is; the row
  // wins where the view has room for only one of them.
  useLayoutEffect(() => {
    if (!revealAdded.current) return;
    revealAdded.current = false;
    const rows = checklistEditor.current?.querySelectorAll(".checklist-edit-row") ?? [];
    addItemButton.current?.scrollIntoView?.({ block: "nearest" });
    rows[rows.length - 1]?.scrollIntoView?.({ block: "nearest" });
  }, [editItems]);

  const addChecklistItem = () => {
    revealAdded.current = true;
    setEditItems((list) => addItem(list));
  };

  const finishEditing = async () => {
    try {
      const content = editedContent();
      await saveNote(editTitle, content, editItems);
      // the field shows it again when edit mode opens once more
      setEditContent(content);
      setIsEditing(false);
    } catch (error) {
      console.error("Failed to finish editing:", error);
    }
  };

  const startEditing = () => {
    if (kind !== "voice") setIsEditing(true);
  };

  // A tick waits in the save queue, so that it sends the version of the save or tick before it. Its
  // reply replaces the shown items only while no later change of them was made, and the edited items
  // only while nobody has changed them since (the user may have opened edit mode).
  const tick = (itemId) => {
    const before = { note: currentNote, items: editItems };
    const items = (currentNote.checklistItems ?? []).map((item) =>
      item.id === itemId ? { ...item, completed: !item.completed } : item,
    );
    setCurrentNote({ ...currentNote, checklistItems: items });
    setEditItems(items);
    const change = beginChange(["items"]);
    const run = async () => {
      if (halted.current) {
        endChange(change);
        return;
      }
      const base = lastSavedNote.current;
      try {
        const request = { id: base.id, checklistItems: items, version: base.version };
        const { stored, stale } = await sendChange(request, change);
        settle(stored, stale);
        if (!stale.includes("items")) {
          setEditItems((edited) => (edited === items ? (stored.checklistItems ?? []) : edited));
        }
        await emit("notes-changed");
      } catch (error) {
        halted.current = true;
        setCurrentNote(before.note);
        setEditItems((edited) => (edited === items ? before.items : edited));
        setErrorText(errorToText(error));
      }
    };
    saveQueue.current = saveQueue.current.then(run, run);
  };

  const togglePin = async () => {
    if (!currentNote || pinning.current) return;
    pinning.current = true;
    setIsPinning(true);
    try {
      // in display mode a tick may still wait for its reply, and its version comes first
      if (isEditing) await saveNote(editTitle, editedContent(), editItems);
      else await saveQueue.current.then(noop, noop);
      const base = lastSavedNote.current;
      if (!base) return;
      const request = { id: base.id, pinned: !base.pinned, version: base.version };
      const { stored, stale } = await sendChange(request, beginChange(["pinned"]));
      settle(stored, stale);
      await emit("notes-changed");
    } catch (error) {
      console.error("Failed to update pin:", error);
    } finally {
      pinning.current = false;
      setIsPinning(false);
    }
  };

  const remove = async () => {
    if (!currentNote) return;
    try {
      const confirmed = await confirmDialog(deleteQuestion(currentNote.title), {
        title: "Delete note",
        okLabel: "Delete",
        cancelLabel: "Cancel",
      });
      if (!confirmed) return;
      // a save from now on would only reach a deleted note
      halted.current = true;
      clearTimeout(autosaveTimer.current);
      await hostCommands.deleteNote(currentNote.id);
      await emit("notes-changed");
      await currentWindow.close();
    } catch (error) {
      setErrorText(errorToText(error));
    }
  };

  // Resolves true once the window is closing, false when it stays open.
  const close = async () => {
    try {
      if (isEditing) await saveNote(editTitle, editedContent(), editItems);
      await saveQueue.current;
      await currentWindow.close();
      return true;
    } catch (error) {
      console.error("Failed to save and close window:", error);
      return false;
    }
  };

  // A close from outside (the window manager, a quit) goes the close button's way, with what was
  // typed up to the last committed change.
  const latest = useRef({ close, finishEditing, saveLongPaste, editedContent });
  useLayoutEffect(() => {
    latest.current = { close, finishEditing, saveLongPaste, editedContent };
  });
  useEffect(() => currentWindow.onCloseRequested(() => latest.current.close()), []);

  // The close button and Done take the keys typed before the click first: the view hands the page
  // a click ahead of keys still on their way to it. Then they save the text those keys made.
  const closeAfterKeys = async () => {
    await currentWindow.keysTyped();
    return latest.current.close();
  };
  const finishAfterKeys = async () => {
    await currentWindow.keysTyped();
    return latest.current.finishEditing();
  };
  // Pressing them leaves the focus where it is: keys still on their way reach the text box they
  // were typed into, not the button.
  const keepFocus = (event) => event.preventDefault();

  const startDragging = (event) => {
    event.preventDefault();
    currentWindow.startDragging().catch((error) => console.error("Failed to start dragging:", error));
  };

  if (errorText !== null) {
    return <div className="zeveze-note error">Error: {errorText}</div>;
  }
  if (!currentNote) {
    return <div className="zeveze-note loading">Loading...</div>;
  }

  const pinLabel = currentNote.pinned ? "Unpin note" : "Pin note";
  const items = currentNote.checklistItems ?? [];

  return (
    <div className={`zeveze-note ${colorClass("color-", currentNote.color || "sand")}`}>
      <div className="zeveze-note-header">
        <div className="drag-handle" title="Drag to move" onMouseDown={startDragging} />
        {!isEditing && kind !== "voice" && (
          <button type="button" className="edit-btn" title="Edit note" onClick={startEditing}>
            Edit
          </button>
        )}
        <button
          type="button"
          className={`pin-btn${currentNote.pinned ? " active" : ""}`}
          title={pinLabel}
          aria-label={pinLabel}
          disabled={isPinning}
          onClick={togglePin}
        >
          📌
        </button>
        <button type="button" className="delete-btn" title="Delete note" aria-label="Delete note" onClick={remove}>
          <TrashIcon />
        </button>
        <button type="button" className="close-btn" title="Close" onMouseDown={keepFocus} onClick={closeAfterKeys}>
          ×
        </button>
      </div>

      {afterFault && <p className="fault-notice">{FAULT_NOTICE}</p>}
      <div className="zeveze-note-content">
        {isEditing ? (
          <>
            <input
              ref={titleInput}
              type="text"
              className="title-input"
              placeholder="Title (optional)"
              value={editTitle}
              onChange={(event) => setEditTitle(event.target.value)}
            />
            {kind === "checklist" ? (
              <div className="checklist-editor" ref={checklistEditor}>
                {editItems.map((item) => (
                  <ChecklistEditRow
                    key={item.id}
                    item={item}
                    focusOnMount={editItems.length === 1}
                    onChange={(id, change) => setEditItems((list) => changeItem(list, id, change))}
                    onRemove={(id) => setEditItems((list) => removeItem(list, id))}
                  />
                ))}
                <button type="button" className="add-item-btn" ref={addItemButton} onClick={addChecklistItem}>
                  + Add item
                </button>
              </div>
            ) : (
              <NoteContentEditor
                initialText={editContent}
                fieldRef={contentField}
                onEdit={contentEdited}
                onLongPaste={pastedLong}
              />
            )}
            <div className="edit-actions">
              <span className={`autosave-status ${saveStatus}`} role="status">
                {statusText[saveStatus]}
              </span>
              <button type="button" className="done-btn" onMouseDown={keepFocus} onClick={finishAfterKeys}>
                Done
              </button>
            </div>
          </>
        ) : (
          <div
            className="note-display"
            title={kind === "voice" ? "Voice note" : "Double-click to edit"}
            onDoubleClick={startEditing}
          >
            {currentNote.title ? <h2 className="note-title">{currentNote.title}</h2> : null}
            {kind === "voice" ? (
              <VoiceNoteSection voice={voice} />
            ) : kind === "checklist" ? (
              items.length > 0 ? (
                <ul className="checklist">
                  {items.map((item) => (
                    <li key={item.id} className={item.completed ? "checked" : undefined}>
                      <input
                        type="checkbox"
                        checked={item.completed}
                        onChange={() => tick(item.id)}
                        onDoubleClick={(event) => event.stopPropagation()}
                      />
                      <span>{item.text}</span>
                    </li>
                  ))}
                </ul>
              ) : (
                <p className="note-text empty-checklist">Click Edit to add checklist items.</p>
              )
            ) : (
              <p className="note-text">{currentNote.content || "Double-click to edit..."}</p>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
