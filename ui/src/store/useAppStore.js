import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { hostCommands } from "../hostCommands.js";
import { errorToText } from "../platform/index.js";

export const signedOutState = Object.freeze({
  isAuthenticated: false,
  identity: null,
  lastTokenRefresh: null,
});

export const initialAppState = {
  authState: signedOutState,
  notes: [],
  syncState: null,
  isSyncing: false,
  syncError: null,
  searchQuery: "",
};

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
        state.notes.push(note);
      }),
    updateNote: (note) =>
      set((state) => {
        const index = state.notes.findIndex((n) => n.id === note.id);
        if (index >= 0) state.notes[index] = note;
      }),
    removeNote: (noteId) =>
      set((state) => {
        state.notes = state.notes.filter((n) => n.id !== noteId);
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
        const notes = await hostCommands.getAllNotes();
        set((state) => {
          state.notes = notes;
        });
      } catch (error) {
        console.error("Failed to load notes:", error);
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
