import { invoke } from "./platform/index.js";

// One wrapper per host command; save_window_position is invoked by the note window itself.
export const hostCommands = {
  startAuthFlow: () => invoke("start_auth_flow", {}),
  completeAuthFlow: () => invoke("complete_auth_flow", {}),
  getAuthState: () => invoke("get_auth_state", {}),
  signOut: () => invoke("sign_out", {}),
  getAllNotes: () => invoke("get_all_notes", {}),
  getNote: (noteId) => invoke("get_note", { noteId }),
  async createNote(request) {
    console.log("API: Creating note with request:", request);
    try {
      const note = await invoke("create_note", { request });
      console.log("API: Note created successfully:", note);
      return note;
    } catch (error) {
      console.error("API: Failed to create note:", error);
      throw error;
    }
  },
  updateNote: (request) => invoke("update_note", { request }),
  deleteNote: (noteId) => invoke("delete_note", { noteId }),
  getVoiceNoteDetails: (noteId) => invoke("get_voice_note_details", { noteId }),
  getVoiceRecording: (noteId) => invoke("get_voice_recording", { noteId }),
  triggerSync: () => invoke("trigger_sync", {}),
  getSyncState: () => invoke("get_sync_state", {}),
  openNoteWindow: (noteId, edit = false) =>
    invoke("open_note_window", { request: { noteId, edit } }),
  closeNoteWindow: (noteId) => invoke("close_note_window", { noteId }),
};
