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

// The host binds an accelerator as a set of modifiers and one key: several names stand for one
// modifier (there is no Command key, Control stands in for it), their order and letter case do not
// matter, and some keys have two names. Two texts that come to the same binding would answer one
// press twice.
const MODIFIERS = {
  commandorcontrol: "control",
  cmdorctrl: "control",
  command: "control",
  cmd: "control",
  control: "control",
  ctrl: "control",
  shift: "shift",
  alt: "alt",
  option: "alt",
  altgr: "altgr",
  super: "super",
  meta: "super",
  win: "super",
};

const KEY_NAMES = {
  "+": "plus",
  enter: "return",
  esc: "escape",
  arrowup: "up",
  arrowdown: "down",
  arrowleft: "left",
  arrowright: "right",
  "-": "minus",
};

function keyName(name) {
  // F1 to F24, leading zeros allowed
  const f = /^f(\d{1,2})$/.exec(name);
  if (f && Number(f[1]) >= 1 && Number(f[1]) <= 24) return `f${Number(f[1])}`;
  return KEY_NAMES[name] ?? name;
}

// The binding an accelerator text stands for, or null when the host would refuse the text.
function bindingOf(accelerator) {
  const modifiers = new Set();
  let rest = accelerator;
  for (;;) {
    // a "+" in the first place is the key itself, as in "Ctrl++"
    const plus = rest.indexOf("+", 1);
    const part = (plus < 0 ? rest : rest.slice(0, plus)).trim().toLowerCase();
    if (part === "") return null;
    if (plus < 0) return `${[...modifiers].sort().join("+")}+${keyName(part)}`;
    const modifier = MODIFIERS[part];
    if (!modifier) return null;
    modifiers.add(modifier);
    rest = rest.slice(plus + 1);
  }
}

// Whether two accelerators make the host bind the same keys. A text the host would refuse is
// compared as it reads, ignoring letter case.
export function sameShortcut(a, b) {
  const first = bindingOf(a) ?? a.trim().toLowerCase();
  const second = bindingOf(b) ?? b.trim().toLowerCase();
  return first === second;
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
