import { describe, expect, test } from "vitest";
import { useAppStore } from "./useAppStore.js";
import { hostCommands } from "../hostCommands.js";
import { deferred, installFakeBridge, makeNote } from "../test/fakeBridge.js";

const identity = { tid: "t1", oid: "o1", email: "a@example.com", name: null };
const signedIn = { isAuthenticated: true, identity, lastTokenRefresh: 1 };
const store = () => useAppStore.getState();
const goodSync = { notes_pulled: 0, notes_pushed: 0, conflicts: 0, errors: [] };

describe("list actions", () => {
  test("addNote puts a note where the host lists it, updateNote replaces by id or does nothing, removeNote filters", () => {
    const a = makeNote({ id: "a" });
    const b = makeNote({ id: "b" });
    store().addNote(a);
    store().addNote(b);
    store().updateNote(makeNote({ id: "b", title: "new" }));
    store().updateNote(makeNote({ id: "zzz" }));
    expect(store().notes.map((n) => [n.id, n.title])).toEqual([
      ["a", ""],
      ["b", "new"],
    ]);
    store().removeNote("a");
    expect(store().notes.map((n) => n.id)).toEqual(["b"]);
  });
});

describe("addNote", () => {
  const at = (id, updatedAt) => makeNote({ id, updatedAt });
  // As the host lists them after a load: most recently updated first.
  const held = () => [
    at("b", "2024-03-01T09:00:00+00:00"),
    at("c", "2024-02-01T09:00:00+00:00"),
    at("d", "2024-01-01T08:00:00+00:00"),
  ];
  test.each([
    ["newer than all goes first", "2024-04-01T00:00:00+00:00", ["new", "b", "c", "d"]],
    ["between two goes between them", "2024-01-15T00:00:00+00:00", ["b", "c", "new", "d"]],
    ["as new as one goes after it, as made later", "2024-02-01T09:00:00+00:00", ["b", "c", "new", "d"]],
    ["older than all goes last", "2023-01-01T00:00:00+00:00", ["b", "c", "d", "new"]],
  ])("a note %s", (_, updatedAt, order) => {
    useAppStore.setState({ notes: held() });
    store().addNote(at("new", updatedAt));
    expect(store().notes.map((n) => n.id)).toEqual(order);
  });
});

describe("hostCommands", () => {
  test("wrappers send the argument objects the host expects", async () => {
    const bridge = installFakeBridge();
    bridge.on("open_note_window", () => null).on("close_note_window", () => null);
    await hostCommands.openNoteWindow("n1");
    await hostCommands.openNoteWindow("n2", true);
    await hostCommands.closeNoteWindow("n1");
    expect(bridge.calls).toEqual([
      { cmd: "open_note_window", args: { request: { noteId: "n1", edit: false } } },
      { cmd: "open_note_window", args: { request: { noteId: "n2", edit: true } } },
      { cmd: "close_note_window", args: { noteId: "n1" } },
    ]);
    expect(Object.keys(bridge.calls[0].args.request)).toEqual(["noteId", "edit"]);
  });

  test("createNote logs the request and the failure, then rejects with the host's text", async () => {
    installFakeBridge().on("create_note", () => {
      throw "Database is locked";
    });
    await expect(hostCommands.createNote({ type: "text" })).rejects.toBe("Database is locked");
    expect(console.log).toHaveBeenCalledWith("API: Creating note with request:", { type: "text" });
    expect(console.error).toHaveBeenCalledWith("API: Failed to create note:", "Database is locked");
  });
});

describe("loadNotes", () => {
  test("keeps the host's order and keeps the old list when the read fails", async () => {
    const bridge = installFakeBridge().on("get_all_notes", () => [makeNote({ id: "b" }), makeNote({ id: "a" })]);
    await store().loadNotes();
    expect(store().notes.map((n) => n.id)).toEqual(["b", "a"]);
    bridge.on("get_all_notes", () => {
      throw "disk I/O error";
    });
    await expect(store().loadNotes()).resolves.toBeUndefined();
    expect(store().notes.map((n) => n.id)).toEqual(["b", "a"]);
    expect(console.error).toHaveBeenCalledWith("Failed to load notes:", "disk I/O error");
  });

  test("a reload keeps each unchanged note as the object already held and takes the changed ones", async () => {
    const ticked = { id: "i1", text: "milk", completed: false, position: 0 };
    let reply = [
      makeNote({ id: "a", title: "A" }),
      makeNote({ id: "b", title: "B", type: "checklist", checklistItems: [ticked] }),
      makeNote({ id: "c", title: "C" }),
    ];
    installFakeBridge().on("get_all_notes", () => reply);
    await store().loadNotes();
    const [a, b, c] = store().notes;

    // the host sends every note anew; only "a" changed, and moved first
    reply = [makeNote({ id: "a", title: "A2", version: 2 }), reply[1], reply[2]];
    await store().loadNotes();
    expect(store().notes).toEqual(reply);
    expect(store().notes[0]).not.toBe(a);
    expect(store().notes[1]).toBe(b);
    expect(store().notes[2]).toBe(c);

    // nothing changed: the list itself stays
    const list = store().notes;
    await store().loadNotes();
    expect(store().notes).toBe(list);

    // a change deep inside a note, and one only in a field no card shows, both replace the note
    reply = [
      reply[0],
      { ...reply[1], checklistItems: [{ ...ticked, completed: true }] },
      { ...reply[2], syncState: "synced" },
    ];
    await store().loadNotes();
    expect(store().notes).toEqual(reply);
    expect(store().notes[0]).toBe(list[0]);
    expect(store().notes[1]).not.toBe(b);
    expect(store().notes[2]).not.toBe(c);

    // a note gone from the reply leaves the list
    reply = [reply[2], reply[0]];
    await store().loadNotes();
    expect(store().notes.map((n) => n.id)).toEqual(["c", "a"]);
  });
});

describe("createNewNote", () => {
  test("sends type, title, content and colour sand in that order and lists the reply first, as the host will", async () => {
    const bridge = installFakeBridge().on("create_note", ({ request }) =>
      makeNote({ id: "new", ...request, createdAt: "2024-05-01T10:00:00+00:00", updatedAt: "2024-05-01T10:00:00+00:00" }));
    useAppStore.setState({ notes: [makeNote({ id: "old" })] });
    const note = await store().createNewNote("checklist");
    expect(bridge.callsOf("create_note")).toEqual([
      { request: { type: "checklist", title: "", content: "", color: "sand" } },
    ]);
    expect(Object.keys(bridge.callsOf("create_note")[0].request)).toEqual(["type", "title", "content", "color"]);
    expect(note.id).toBe("new");
    expect(store().notes.map((n) => n.id)).toEqual(["new", "old"]);
    expect(bridge.names()).not.toContain("trigger_sync");
  });

  test("starts a sync without waiting for it when signed in", async () => {
    const sync = deferred();
    const bridge = installFakeBridge()
      .on("create_note", () => makeNote({ id: "new" }))
      .on("trigger_sync", () => sync.promise);
    useAppStore.setState({ authState: signedIn });
    await store().createNewNote("text", "", "clip");
    expect(bridge.names()).toEqual(["create_note", "trigger_sync"]);
    expect(store().isSyncing).toBe(true);
  });

  test("a failure is logged and passed on; the list is unchanged", async () => {
    installFakeBridge().on("create_note", () => {
      throw "boom";
    });
    await expect(store().createNewNote("text")).rejects.toBe("boom");
    expect(console.error).toHaveBeenCalledWith("Failed to create note:", "boom");
    expect(store().notes).toEqual([]);
  });
});

describe("deleteNote", () => {
  test("deletes, removes, closes the window and then syncs when signed in", async () => {
    const bridge = installFakeBridge()
      .on("delete_note", () => null)
      .on("close_note_window", () => null)
      .on("trigger_sync", () => goodSync)
      .on("get_sync_state", () => ({ pending_count: 0 }));
    useAppStore.setState({ notes: [makeNote({ id: "a" }), makeNote({ id: "b" })], authState: signedIn });
    await store().deleteNote("a");
    expect(bridge.calls.slice(0, 3)).toEqual([
      { cmd: "delete_note", args: { noteId: "a" } },
      { cmd: "close_note_window", args: { noteId: "a" } },
      { cmd: "trigger_sync", args: {} },
    ]);
    expect(store().notes.map((n) => n.id)).toEqual(["b"]);
    expect(bridge.names()).not.toContain("shell:event.emit");
  });

  test.each([
    ["delete_note", ["a", "b"]],
    ["close_note_window", ["b"]],
  ])("a failing %s rejects and starts no sync", async (failing, remaining) => {
    const bridge = installFakeBridge()
      .on("delete_note", () => null)
      .on("close_note_window", () => null)
      .on(failing, () => {
        throw "nope";
      });
    useAppStore.setState({ notes: [makeNote({ id: "a" }), makeNote({ id: "b" })], authState: signedIn });
    await expect(store().deleteNote("a")).rejects.toBe("nope");
    expect(store().notes.map((n) => n.id)).toEqual(remaining);
    expect(bridge.names()).not.toContain("trigger_sync");
  });
});

describe("performSync", () => {
  test("signed out: one console line and nothing else", async () => {
    const bridge = installFakeBridge();
    await store().performSync();
    expect(console.log).toHaveBeenCalledWith("Skipping sync - not authenticated");
    expect(bridge.calls).toEqual([]);
  });

  test("a good sync triggers, reloads notes, then reads the sync state", async () => {
    const bridge = installFakeBridge()
      .on("trigger_sync", () => goodSync)
      .on("get_all_notes", () => [makeNote({ id: "pulled" })])
      .on("get_sync_state", () => ({ pending_count: 2 }));
    useAppStore.setState({ authState: signedIn, syncError: "old" });
    await store().performSync();
    expect(bridge.names()).toEqual(["trigger_sync", "get_all_notes", "get_sync_state"]);
    expect(console.log).toHaveBeenCalledWith("Sync completed:", goodSync);
    expect(store()).toMatchObject({ isSyncing: false, syncError: null, syncState: { pending_count: 2 } });
    expect(store().notes.map((n) => n.id)).toEqual(["pulled"]);
  });

  test("a second call while a sync runs returns at once; the error is cleared at the start", async () => {
    const sync = deferred();
    const bridge = installFakeBridge()
      .on("trigger_sync", () => sync.promise)
      .on("get_sync_state", () => ({ pending_count: 0 }));
    useAppStore.setState({ authState: signedIn, syncError: "earlier failure" });
    const first = store().performSync();
    expect(store()).toMatchObject({ isSyncing: true, syncError: null });
    await store().performSync();
    expect(bridge.callsOf("trigger_sync")).toHaveLength(1);
    sync.resolve(goodSync);
    await first;
    expect(store().isSyncing).toBe(false);
  });

  test("two error texts are joined with a middle dot; notes and sync state stay", async () => {
    const bridge = installFakeBridge().on("trigger_sync", () => ({
      ...goodSync,
      errors: ["Push failed: timeout", "Pull failed: 500"],
    }));
    const notes = [makeNote({ id: "kept" })];
    useAppStore.setState({ authState: signedIn, notes, syncState: { pending_count: 3 } });
    await store().performSync();
    expect(store().syncError).toBe("Push failed: timeout · Pull failed: 500");
    expect(console.error).toHaveBeenCalledWith("Sync failed:", "Push failed: timeout · Pull failed: 500");
    expect(bridge.names()).toEqual(["trigger_sync"]);
    expect(store()).toMatchObject({ notes, syncState: { pending_count: 3 }, isSyncing: false });
  });

  test("a failing get_sync_state after a good sync keeps the reloaded notes and the old sync state", async () => {
    installFakeBridge()
      .on("trigger_sync", () => goodSync)
      .on("get_all_notes", () => [makeNote({ id: "reloaded" })])
      .on("get_sync_state", () => {
        throw "Failed to count pending mutations";
      });
    useAppStore.setState({ authState: signedIn, syncState: { pending_count: 1 } });
    await store().performSync();
    expect(store().notes.map((n) => n.id)).toEqual(["reloaded"]);
    expect(store()).toMatchObject({
      syncState: { pending_count: 1 },
      syncError: "Failed to count pending mutations",
      isSyncing: false,
    });
  });

  test.each(["Sync already in progress", "Sync timed out after 35 seconds"])(
    "the host's refusal %s becomes the sync error as it came",
    async (text) => {
      installFakeBridge().on("trigger_sync", () => {
        throw text;
      });
      useAppStore.setState({ authState: signedIn });
      await store().performSync();
      expect(store().syncError).toBe(text);
    },
  );
});

describe("initialize", () => {
  test("signed in: notes, auth, notes, sync state, then one sync with its reload and state read", async () => {
    const bridge = installFakeBridge()
      .on("get_auth_state", () => ({ is_authenticated: true, identity, last_token_refresh: 1700000000 }))
      .on("get_sync_state", () => ({ pending_count: 4 }))
      .on("trigger_sync", () => goodSync);
    await store().initialize();
    expect(bridge.names()).toEqual([
      "get_all_notes",
      "get_auth_state",
      "get_all_notes",
      "get_sync_state",
      "trigger_sync",
      "get_all_notes",
      "get_sync_state",
    ]);
    expect(store().authState).toEqual({ isAuthenticated: true, identity, lastTokenRefresh: 1700000000 });
  });

  test("signed out: two note reads, no sync state and no sync", async () => {
    const bridge = installFakeBridge().on("get_auth_state", () => ({
      is_authenticated: false,
      identity: null,
      last_token_refresh: null,
    }));
    await store().initialize();
    expect(bridge.names()).toEqual(["get_all_notes", "get_auth_state", "get_all_notes"]);
    expect(store().authState).toEqual({ isAuthenticated: false, identity: null, lastTokenRefresh: null });
  });

  test("a declined get_auth_state stays signed out, keeps the first load and starts no sync", async () => {
    const bridge = installFakeBridge().on("get_all_notes", () => [makeNote({ id: "local" })]);
    await expect(store().initialize()).resolves.toBeUndefined();
    expect(bridge.names()).toEqual(["get_all_notes", "get_auth_state"]);
    expect(console.error).toHaveBeenCalledWith("Initialization failed:", "Command get_auth_state not found");
    expect(store().authState.isAuthenticated).toBe(false);
    expect(store().notes.map((n) => n.id)).toEqual(["local"]);
  });

  test("a failing get_sync_state ends initialize before the sync", async () => {
    const bridge = installFakeBridge()
      .on("get_auth_state", () => ({ is_authenticated: true, identity, last_token_refresh: 5 }))
      .on("get_sync_state", () => {
        throw "db gone";
      });
    await store().initialize();
    expect(bridge.names()).not.toContain("trigger_sync");
    expect(console.error).toHaveBeenCalledWith("Initialization failed:", "db gone");
  });
});
