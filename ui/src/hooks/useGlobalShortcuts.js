import { useCallback, useEffect, useState } from "react";
import { useAppStore } from "../store/useAppStore.js";
import { hostCommands } from "../hostCommands.js";
import { readClipboardText, registerShortcut, unregisterShortcut } from "../platform/index.js";
import {
  enqueueShortcutTask,
  loadShortcuts,
  sameShortcut,
  saveShortcutPair,
  shortcutScope,
} from "../shortcutSettings.js";

async function createNoteFromShortcut(content = "") {
  try {
    const note = await useAppStore.getState().createNewNote("text", "", content);
    await hostCommands.openNoteWindow(note.id, true);
  } catch (error) {
    console.error("Failed to create note from hotkey:", error);
  }
}

async function createNoteFromClipboard() {
  let text;
  try {
    text = await readClipboardText();
  } catch (error) {
    console.error("Failed to read clipboard:", error);
    return;
  }
  await createNoteFromShortcut(typeof text === "string" ? text : "");
}

async function unregisterQuietly(accelerator) {
  try {
    await unregisterShortcut(accelerator);
  } catch {
    // nothing registered under it, or the shell refused: either way it is not ours now
  }
}

// Shortcut bindings and their registration, kept by the library window so they stay in force
// whether or not the settings panel is open.
export function useGlobalShortcuts() {
  const authState = useAppStore((state) => state.authState);
  const scope = shortcutScope(authState);
  const [initial] = useState(() => loadShortcuts("local"));
  const [activeNewNote, setActiveNewNote] = useState(initial.newNote);
  const [activeClipboard, setActiveClipboard] = useState(initial.clipboard);
  const [newNoteInput, setNewNoteInput] = useState(initial.newNote);
  const [clipboardInput, setClipboardInput] = useState(initial.clipboard);
  const [message, setMessage] = useState("");
  const [saved, setSaved] = useState(false);

  useEffect(() => {
    const pair = loadShortcuts(scope);
    setActiveNewNote(pair.newNote);
    setActiveClipboard(pair.clipboard);
    setNewNoteInput(pair.newNote);
    setClipboardInput(pair.clipboard);
    setMessage("");
    setSaved(false);
  }, [scope]);

  useEffect(() => {
    const run = { cancelled: false };
    enqueueShortcutTask(async () => {
      if (run.cancelled) return;
      setMessage("");
      await unregisterQuietly(activeNewNote);
      await unregisterQuietly(activeClipboard);
      if (run.cancelled) return;
      try {
        await registerShortcut(activeNewNote, (event) => {
          if (event.state === "Pressed") createNoteFromShortcut("");
        });
        await registerShortcut(activeClipboard, (event) => {
          if (event.state === "Pressed") createNoteFromClipboard();
        });
      } catch (error) {
        if (run.cancelled) return;
        setSaved(false);
        setMessage(`Could not register shortcuts: ${String(error)}`);
      }
    });
    return () => {
      run.cancelled = true;
      enqueueShortcutTask(async () => {
        await unregisterQuietly(activeNewNote);
        await unregisterQuietly(activeClipboard);
      });
    };
  }, [activeNewNote, activeClipboard]);

  const saveShortcuts = useCallback(() => {
    const newNote = newNoteInput.trim();
    const clipboard = clipboardInput.trim();
    setSaved(false);
    if (newNote === "" || clipboard === "") {
      setMessage("Both shortcuts are required.");
      return;
    }
    if (sameShortcut(newNote, clipboard)) {
      setMessage("Choose a different shortcut for each action.");
      return;
    }
    saveShortcutPair(scope, newNote, clipboard);
    setActiveNewNote(newNote);
    setActiveClipboard(clipboard);
    setMessage("");
    setSaved(true);
  }, [newNoteInput, clipboardInput, scope]);

  return {
    newNoteInput,
    clipboardInput,
    message,
    saved,
    changeNewNote: (value) => {
      setNewNoteInput(value);
      setSaved(false);
    },
    changeClipboard: (value) => {
      setClipboardInput(value);
      setSaved(false);
    },
    saveShortcuts,
  };
}
