import { create } from "zustand";
import { setAutoFreeze } from "immer";
import { immer } from "zustand/middleware/immer";
import { hostCommands } from "../hostCommands.js";
import { errorToText } from "../platform/index.js";

// Two decoded JSON values with the same keys, in the same order, and the same values.
function sameJson(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i += 1) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  const otherKeys = Object.keys(b);
  if (keys.length !== otherKeys.length) return false;
  for (let i = 0; i < keys.length; i += 1) {
    if (keys[i] !== otherKeys[i] || !sameJson(a[keys[i]], b[keys[i]])) return false;
  }
  return true;
}

// The reloaded list in the host's order, where every note equal to the one already held is that
// same object, so the cards of unchanged notes are not drawn again; when nothing changed at all,
// the held list itself.
export function mergeLoadedNotes(held, loaded) {
  if (held.length === 0 || !Array.isArray(loaded)) return loaded;
  const byId = new Map();
  for (const note of held) if (!byId.has(note.id)) byId.set(note.id, note);
  let changed = held.length !== loaded.length;
  const merged = loaded.map((note, index) => {
    const old = byId.get(note?.id);
    const kept = old !== undefined && sameJson(old, note) ? old : note;
    if (kept !== held[index]) changed = true;
    return kept;
  });
  return changed ? merged : held;
}

// Where the host lists `note` among `notes`: most recently updated first, and after the notes
// updated at the same moment, which it stored before (the times compare as the host compares
// them, as texts). A note made now thus stands first, as it will after the next load.
export function hostPlace(notes, note) {
  const index = notes.findIndex((held) => held.updatedAt < note.updatedAt);
  return index < 0 ? notes.length : index;
}

export const signedOutState = Object.freeze({
  isAuthenticated: false,
  identity: null,
  lastTokenRefresh: null,
});

export const initialAppState = {
  authState: signedOutState,
  notes: [],
  // false until the first list of notes has come (or failed to come): until then, no count is known
  notesLoaded: false,
  syncState: null,
  isSyncing: false,
  syncError: null,
  searchQuery: "",
};

// Updates stay immutable, but the engine takes time in proportion to an array's length to tell
// whether it is frozen, and a frozen list of ten thousand notes would make every update of the
// store, each search keystroke included, pay for that.
setAutoFreeze(false);

// One store per page, so every window has its own.
export const useAppStore = create(
  immer((set, get) => ({
    ...initialAppState,

    setAuthState: (authState) =>
      set((state) => {
        state.authState = authState;
      }),
    addNote: (note) =>
      set((state) => {
        state.notes.splice(hostPlace(get().notes, note), 0, note);
      }),
    updateNote: (note) =>
      set((state) => {
        // searched in the plain list: read through the draft, each note would get a draft of its own
        const index = get().notes.findIndex((n) => n.id === note.id);
        if (index >= 0) state.notes[index] = note;
      }),
    removeNote: (noteId) =>
      set((state) => {
        state.notes = get().notes.filter((n) => n.id !== noteId);
      }),
    setSyncState: (syncState) =>
      set((state) => {
        state.syncState = syncState;
      }),
    setSearchQuery: (searchQuery) =>
      set((state) => {
        state.searchQuery = searchQuery;
      }),

    async loadNotes() {
      try {
        const loaded = await hostCommands.getAllNotes();
        const notes = mergeLoadedNotes(get().notes, loaded);
        if (notes === get().notes && get().notesLoaded) return;
        set((state) => {
          state.notes = notes;
          state.notesLoaded = true;
        });
      } catch (error) {
        console.error("Failed to load notes:", error);
        if (!get().notesLoaded) {
          set((state) => {
            state.notesLoaded = true;
          });
        }
      }
    },

    async createNewNote(type, title = "", content = "") {
      try {
        const note = await hostCommands.createNote({ type, title, content, color: "sand" });
        get().addNote(note);
        if (get().authState.isAuthenticated) get().performSync();
        return note;
      } catch (error) {
        console.error("Failed to create note:", error);
        throw error;
      }
    },

    async deleteNote(noteId) {
      await hostCommands.deleteNote(noteId);
      get().removeNote(noteId);
      await hostCommands.closeNoteWindow(noteId);
      if (get().authState.isAuthenticated) get().performSync();
    },

    async performSync() {
      const { authState, isSyncing } = get();
      if (!authState.isAuthenticated) {
        console.log("Skipping sync - not authenticated");
        return;
      }
      if (isSyncing) return;
      set((state) => {
        state.isSyncing = true;
        state.syncError = null;
      });
      try {
        const result = await hostCommands.triggerSync();
        console.log("Sync completed:", result);
        const errors = Array.isArray(result?.errors) ? result.errors : [];
        if (errors.length > 0) throw errors.join(" · ");
        await get().loadNotes();
        get().setSyncState(await hostCommands.getSyncState());
      } catch (error) {
        console.error("Sync failed:", error);
        set((state) => {
          state.syncError = errorToText(error);
        });
      } finally {
        set((state) => {
          state.isSyncing = false;
        });
      }
    },

    async initialize() {
      await get().loadNotes();
      try {
        const reply = await hostCommands.getAuthState();
        get().setAuthState({
          isAuthenticated: reply?.is_authenticated === true,
          identity: reply?.identity ?? null,
          lastTokenRefresh: reply?.last_token_refresh ?? null,
        });
        await get().loadNotes();
        if (get().authState.isAuthenticated) {
          get().setSyncState(await hostCommands.getSyncState());
          await get().performSync();
        }
      } catch (error) {
        console.error("Initialization failed:", error);
      }
    },
  })),
);
