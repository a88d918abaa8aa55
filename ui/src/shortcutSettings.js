export const NEW_NOTE_HOTKEY_KEY = "norvane-new-note-hotkey";
export const CLIPBOARD_NOTE_HOTKEY_KEY = "norvane-clipboard-note-hotkey";
export const DEFAULT_NEW_NOTE_HOTKEY = "CommandOrControl+Shift+N";
export const DEFAULT_CLIPBOARD_NOTE_HOTKEY = "CommandOrControl+Shift+V";

export function shortcutScope(authState) {
  const identity = authState?.identity;
  if (authState?.isAuthenticated && identity) return `account:${identity.tid}:${identity.oid}`;
  return "local";
}

export function scopedShortcutKey(storageKey, scope) {
  return `${storageKey}:${scope}`;
}

function readStorage(key) {
  try {
    return window.localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

export function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.error("Failed to store setting:", error);
  }
}

function loadOne(storageKey, scope, fallback) {
  const candidates = [readStorage(scopedShortcutKey(storageKey, scope))];
  // bindings saved before scoping existed belong to the local owner only
  if (scope === "local") candidates.push(readStorage(storageKey));
  return candidates.find((value) => value !== "") ?? fallback;
}

export function loadShortcuts(scope) {
  return {
    newNote: loadOne(NEW_NOTE_HOTKEY_KEY, scope, DEFAULT_NEW_NOTE_HOTKEY),
    clipboard: loadOne(CLIPBOARD_NOTE_HOTKEY_KEY, scope, DEFAULT_CLIPBOARD_NOTE_HOTKEY),
  };
}

export function saveShortcutPair(scope, newNote, clipboard) {
  writeStorage(scopedShortcutKey(NEW_NOTE_HOTKEY_KEY, scope), newNote);
  writeStorage(scopedShortcutKey(CLIPBOARD_NOTE_HOTKEY_KEY, scope), clipboard);
}

// Register and unregister requests must never overlap, or an ended run could remove what
// the next run just registered.
let shortcutChain = Promise.resolve();

export function enqueueShortcutTask(task) {
  // the chain never rejects: a failing task must not stop the ones behind it
  shortcutChain = shortcutChain.then(() => task()).catch(() => {});
}

// Resolves once every task queued so far has settled.
export function shortcutTasksSettled() {
  return shortcutChain;
}
