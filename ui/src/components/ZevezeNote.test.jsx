import { beforeEach, describe, expect, test, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import ZevezeNote from "./ZevezeNote.jsx";
import { advance, deferred, flush, installFakeBridge, makeNote, settle } from "../test/fakeBridge.js";
import { paste, redoKey, type, undoKey } from "../test/typing.js";

let bridge;
let version;

// update_note answers like the host: the sent fields applied, version plus one
function hostUpdate(base) {
  let stored = base;
  return ({ request }) => {
    const { id: _id, version: sent, ...fields } = request;
    stored = { ...stored, ...fields, version: sent + 1 };
    return stored;
  };
}

// update_note as the host answers it, with the first reply held back until release()
function slowFirstReply(note) {
  const host = hostUpdate(note);
  const held = deferred();
  let first = true;
  bridge.updates = true;
  bridge.on("update_note", (args) => {
    const stored = host(args);
    if (!first) return stored;
    first = false;
    return held.promise.then(() => stored);
  });
  return { release: () => held.resolve() };
}

async function openNote(note, { edit = false, afterFault = false } = {}) {
  bridge.on("get_note", () => note);
  if (!bridge.updates) bridge.on("update_note", hostUpdate(note));
  const view = render(<ZevezeNote noteId={note.id} startInEditMode={edit} afterFault={afterFault} />);
  await flush();
  return view;
}

const updates = () => bridge.callsOf("update_note").map((a) => a.request);

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  version = 3;
});

describe("loading", () => {
  test.each([
    [() => null, "Error: Note not found"],
    [() => {
      throw "Database is locked";
    }, "Error: Database is locked"],
  ])("a failed load shows only the error", async (answer, text) => {
    bridge.on("get_note", answer);
    const { container } = render(<ZevezeNote noteId="gone" />);
    expect(container.firstChild).toHaveTextContent("Loading...");
    await flush();
    expect(container.firstChild).toHaveClass("zeveze-note", "error");
    expect(container.firstChild).toHaveTextContent(text);
    expect(container.querySelector("button")).toBeNull();
  });

  test.each([
    [{ type: "text" }, false, false],
    [{ type: "text" }, true, true],
    [{ type: "checklist" }, false, true],
    [{ type: "checklist", checklistItems: [{ id: "a", text: "x", completed: false, position: 0 }] }, false, false],
  ])("%j with edit flag %s opens in edit mode: %s", async (fields, edit, editing) => {
    const { container } = await openNote(makeNote(fields), { edit });
    expect(container.querySelector(".title-input") !== null).toBe(editing);
    expect(container.firstChild).toHaveClass("color-sand");
  });

  test.each([
    [{ type: "text" }, true, "title-input"],
    [{ type: "checklist" }, false, "title-input"],
    [{ type: "checklist", checklistItems: [{ id: "a", text: "", completed: false, position: 0 }] }, true,
      "checklist-text-input"],
    [{ type: "text" }, false, null],
  ])("%j with edit flag %s lets the keys typed before it in once, when %s has the focus", async (fields, edit, field) => {
    let focusedThen;
    bridge.on("shell:window.keys_ready", () => {
      focusedThen = document.activeElement?.className ?? null;
      return null;
    });
    const note = makeNote(fields);
    const loading = deferred();
    bridge.on("get_note", () => loading.promise);
    const { container } = render(<ZevezeNote noteId={note.id} startInEditMode={edit} />);
    await flush();
    expect(bridge.callsOf("shell:window.keys_ready")).toHaveLength(0);
    loading.resolve(note);
    await flush();
    expect(bridge.callsOf("shell:window.keys_ready")).toHaveLength(1);
    expect(focusedThen).toBe(field ?? document.body.className);
    if (!edit && field === null) fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    await flush();
    expect(container.firstChild).toHaveClass("zeveze-note");
    expect(bridge.callsOf("shell:window.keys_ready")).toHaveLength(1);
  });

  test("a failed load lets the keys in too", async () => {
    bridge.on("get_note", () => null);
    render(<ZevezeNote noteId="gone" />);
    await flush();
    expect(bridge.callsOf("shell:window.keys_ready")).toHaveLength(1);
  });

  test.each([
    ["mint", "zeveze-note color-mint"],
    ["", "zeveze-note color-sand"],
    ["Sand loading", "zeveze-note color-Sand_loading"],
  ])("colour %j gives exactly the classes %j", async (color, classes) => {
    const { container } = await openNote(makeNote({ color }));
    expect(container.firstChild.className).toBe(classes);
  });

  test.each([
    [false, false],
    [true, false],
    [false, true],
    [true, true],
  ])("after a fault %s, edit mode %s: the notice shows above the note, which still saves", async (afterFault, edit) => {
    const { container } = await openNote(makeNote({ content: "kept" }), { afterFault, edit });
    const notice = container.querySelector(".fault-notice");
    if (!afterFault) {
      expect(notice).toBeNull();
      return;
    }
    expect(notice).toHaveTextContent(
      "This note was reloaded after a fault. The last words typed before it may be missing.",
    );
    expect(notice.nextElementSibling).toHaveClass("zeveze-note-content");
    if (!edit) fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    fireEvent.change(container.querySelector(".content-input"), { target: { value: "kept, and more" } });
    await advance(650);
    expect(updates()).toMatchObject([{ content: "kept, and more" }]);
    expect(container.querySelector(".fault-notice")).not.toBeNull();
  });
});

describe("autosave", () => {
  test("steady typing that never pauses 650 ms is saved 2 s after its first unsaved change, and again 2 s after the next", async () => {
    await openNote(makeNote({ id: "n1", title: "T", content: "", version }), { edit: true });
    await advance(700);
    const area = screen.getByPlaceholderText("Note content...");
    let text = "";
    const typeFor = async (ms) => {
      for (let at = 0; at < ms; at += 300) {
        text += "x";
        fireEvent.change(area, { target: { value: text } });
        await advance(300);
      }
    };
    await typeFor(1800);
    expect(updates()).toEqual([]);
    await typeFor(300);
    expect(updates().map((request) => request.content)).toEqual(["xxxxxxx"]);
    await typeFor(1800);
    expect(updates()).toHaveLength(1);
    await typeFor(300);
    expect(updates().map((request) => request.content)).toEqual(["xxxxxxx", "xxxxxxxxxxxxxx"]);
  });

  test("typing without a 650 ms pause sends nothing; the pause sends one text-note save", async () => {
    await openNote(makeNote({ id: "n1", title: "T", content: "", version }), { edit: true });
    const area = screen.getByPlaceholderText("Note content...");
    fireEvent.change(area, { target: { value: "h" } });
    await advance(600);
    fireEvent.change(area, { target: { value: "he" } });
    await advance(600);
    expect(updates()).toEqual([]);
    await advance(50);
    expect(updates()).toEqual([{ id: "n1", title: "T", content: "he", version: 3 }]);
    expect(Object.keys(updates()[0])).toEqual(["id", "title", "content", "version"]);
    expect(bridge.callsOf("shell:event.emit")).toEqual([{ event: "notes-changed", payload: null }]);
    expect(screen.getByRole("status")).toHaveTextContent("Saved");
    await advance(2000);
    expect(updates()).toHaveLength(1);
  });

  // In a note of megabytes every read of the text area's value makes its whole text anew.
  test("keys typed in the text area are saved with a read of its text when the save takes it, none per key", async () => {
    await openNote(makeNote({ id: "n1", title: "T", content: "", version }), { edit: true });
    const area = screen.getByPlaceholderText("Note content...");
    const native = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value");
    const held = Object.getOwnPropertyDescriptor(area, "value") ?? native;
    let reads = 0;
    Object.defineProperty(area, "value", {
      configurable: true,
      get() {
        reads += 1;
        return held.get.call(this);
      },
      set(text) {
        held.set.call(this, text);
      },
    });
    for (const text of ["h", "he", "hey"]) {
      // as a key changes it: beforeinput, the element's own value, then an input event
      fireEvent(area, new InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType: "insertText" }));
      native.set.call(area, text);
      fireEvent.input(area, { inputType: "insertText" });
      await advance(300);
    }
    // one read where the run of typing began its undo step, none for the keys after it
    expect(reads).toBe(1);
    expect(updates()).toEqual([]);
    await advance(350);
    expect(updates()).toEqual([{ id: "n1", title: "T", content: "hey", version: 3 }]);
    expect(reads).toBe(2);
  });

  // A long paste is put in by the field itself and stored at once, before the engine lays it out;
  // a short one is left to the engine's own paste.
  const longLog = "10:00:01 INFO served\r\n".repeat(4_000);
  test.each([
    ["a long text", longLog, true],
    ["a short text", "pasted", false],
  ])("a paste of %s between the typed words is saved with them", async (_name, pasted, putIn) => {
    await openNote(makeNote({ id: "n1", title: "T", content: "before after", version }), { edit: true });
    const area = screen.getByPlaceholderText("Note content...");
    area.focus();
    area.setSelectionRange(7, 7);
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    paste.clipboardData = { getData: (type) => (type === "text/plain" ? pasted : "") };
    area.dispatchEvent(paste);
    expect(paste.defaultPrevented).toBe(putIn);
    if (!putIn) return;
    const content = `before ${pasted.replaceAll("\r\n", "\n")}after`;
    expect(area.value).toBe(content);
    expect(area.selectionStart).toBe(content.length - "after".length);
    expect(document.activeElement).toBe(area);
    await flush();
    expect(updates()).toEqual([{ id: "n1", title: "T", content, version: 3 }]);
    // the wait the paste started finds it stored; a key after it is saved after its own wait
    await advance(650);
    expect(updates()).toHaveLength(1);
    fireEvent.change(area, { target: { value: `${content}!` } });
    await advance(649);
    expect(updates()).toHaveLength(1);
    await advance(1);
    expect(updates()[1]).toEqual({ id: "n1", title: "T", content: `${content}!`, version: 4 });
  });

  test("Done with nothing changed sends nothing and leaves edit mode at once", async () => {
    const { container } = await openNote(makeNote({ title: "T" }), { edit: true });
    await advance(700);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await settle();
    expect(updates()).toEqual([]);
    expect(container.querySelector(".note-display")).not.toBeNull();
  });

  test("saves run in order and each sends the version the previous one stored", async () => {
    const first = deferred();
    let n = 0;
    bridge.updates = true;
    bridge.on("update_note", ({ request }) =>
      n++ === 0 ? first.promise : makeNote({ ...request, version: request.version + 1 }),
    );
    await openNote(makeNote({ id: "n1", version: 3 }), { edit: true });
    const area = screen.getByPlaceholderText("Note content...");
    fireEvent.change(area, { target: { value: "one" } });
    await advance(650);
    expect(screen.getByRole("status")).toHaveTextContent("Saving…");
    fireEvent.change(area, { target: { value: "two" } });
    await advance(650);
    expect(updates()).toHaveLength(1);
    first.resolve(makeNote({ id: "n1", content: "one", version: 4 }));
    await flush();
    expect(updates().map((r) => [r.content, r.version])).toEqual([
      ["one", 3],
      ["two", 4],
    ]);
  });

  test("a failed save shows Could not save, keeps edit mode on Done and logs", async () => {
    bridge.updates = true;
    bridge.on("update_note", () => {
      throw "Note not found";
    });
    const { container } = await openNote(makeNote(), { edit: true });
    fireEvent.change(screen.getByPlaceholderText("Note content..."), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await settle();
    expect(screen.getByRole("status")).toHaveTextContent("Could not save");
    expect(screen.getByRole("status")).toHaveClass("autosave-status", "error");
    expect(container.querySelector(".title-input")).not.toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to finish editing:", "Note not found");
    expect(bridge.names()).not.toContain("shell:event.emit");
  });

  test("a voice note in edit mode saves title, content and version", async () => {
    await openNote(makeNote({ type: "voice", title: "Memo", version: 9 }), { edit: true });
    fireEvent.change(screen.getByPlaceholderText("Title (optional)"), { target: { value: "Memo 2" } });
    await advance(650);
    expect(updates()).toEqual([{ id: "n1", title: "Memo 2", content: "", version: 9 }]);
  });
});

describe("undo", () => {
  const stored = () => updates().at(-1);

  test("Ctrl+Z takes back a long paste over the whole text in the field and the store, then the typing before it", async () => {
    await openNote(makeNote({ id: "n1", title: "T", content: "Start", version }), { edit: true });
    const area = screen.getByPlaceholderText("Note content...");
    area.focus();
    area.setSelectionRange(5, 5);
    type(area, " typed");
    await advance(650);
    expect(stored()).toMatchObject({ title: "T", content: "Start typed" });
    const log = "10:00:01 INFO worker-3 served id=42\n".repeat(3_000).slice(0, 100_000);
    area.select();
    expect(paste(area, log)).toBe(true);
    await flush();
    expect(stored()).toMatchObject({ title: "T", content: log });
    undoKey(area);
    expect(area.value).toBe("Start typed");
    await advance(650);
    expect(stored()).toMatchObject({ title: "T", content: "Start typed" });
    undoKey(area);
    expect(area.value).toBe("Start");
    await advance(650);
    expect(stored()).toMatchObject({ title: "T", content: "Start" });
  });

  // 700 ms: the save ends the step before a second without a key would.
  test.each([3000, 700])(
    "with runs of typing stored %i ms apart, Ctrl+Z takes back the last run only, and Ctrl+Shift+Z after a new key brings nothing back over it",
    async (pause) => {
      await openNote(makeNote({ id: "n1", title: "Heading", content: "", version }), { edit: true });
      const area = screen.getByPlaceholderText("Note content...");
      area.focus();
      for (const run of ["Paragraph one.", " Paragraph two.", " Paragraph three."]) {
        type(area, run);
        await advance(pause);
      }
      expect(stored()).toMatchObject({ content: "Paragraph one. Paragraph two. Paragraph three." });
      undoKey(area);
      expect(area.value).toBe("Paragraph one. Paragraph two.");
      await advance(650);
      expect(stored()).toMatchObject({ title: "Heading", content: "Paragraph one. Paragraph two." });
      type(area, "x");
      redoKey(area);
      expect(area.value).toBe("Paragraph one. Paragraph two.x");
      await advance(650);
      expect(stored()).toMatchObject({ title: "Heading", content: "Paragraph one. Paragraph two.x" });
      undoKey(area);
      undoKey(area);
      expect(area.value).toBe("Paragraph one.");
      expect(screen.getByPlaceholderText("Title (optional)")).toHaveValue("Heading");
    },
  );

  test("Ctrl+Z in the title takes back the title's typing and stores it, the text box's stays", async () => {
    await openNote(makeNote({ id: "n1", title: "", content: "Body", version }), { edit: true });
    const title = screen.getByPlaceholderText("Title (optional)");
    const area = screen.getByPlaceholderText("Note content...");
    expect(document.activeElement).toBe(title);
    type(title, "Head");
    area.focus();
    area.setSelectionRange(4, 4);
    type(area, " more");
    title.focus();
    undoKey(title);
    expect(title).toHaveValue("");
    await advance(650);
    expect(stored()).toMatchObject({ title: "", content: "Body more" });
  });
});

describe("checklist editing", () => {
  test("adding numbers by count, removing renumbers, and the save carries the items", async () => {
    const items = [
      { id: "a", text: "A", completed: false, position: 0 },
      { id: "b", text: "B", completed: true, position: 1 },
      { id: "c", text: "C", completed: false, position: 2 },
    ];
    await openNote(makeNote({ type: "checklist", checklistItems: items }), { edit: true });
    fireEvent.click(screen.getAllByRole("button", { name: "Remove item" })[1]);
    await advance(650);
    expect(updates()[0].checklistItems.map((i) => [i.id, i.position])).toEqual([
      ["a", 0],
      ["c", 1],
    ]);
    expect(Object.keys(updates()[0])).toEqual(["id", "title", "content", "checklistItems", "version"]);
    fireEvent.click(screen.getByRole("button", { name: "+ Add item" }));
    fireEvent.change(screen.getAllByPlaceholderText("Checklist item")[2], { target: { value: "D" } });
    fireEvent.click(screen.getAllByRole("checkbox")[2]);
    await advance(650);
    const added = updates()[1].checklistItems[2];
    expect(added).toMatchObject({ text: "D", completed: true, position: 2 });
    expect(added.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(updates()[1].version).toBe(updates()[0].version + 1);
  });

  test("the first item of an empty checklist takes the focus", async () => {
    await openNote(makeNote({ type: "checklist" }));
    expect(screen.getByPlaceholderText("Title (optional)")).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "+ Add item" }));
    expect(screen.getByPlaceholderText("Checklist item")).toHaveFocus();
  });

  test("each item added is scrolled into view with the button below it; typing scrolls nothing", async () => {
    const scrolled = [];
    // the test document lays nothing out and has no scrolling of its own
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = vi.fn(function scrollIntoView(options) {
      scrolled.push([this, options]);
    });
    try {
      const items = Array.from({ length: 6 }, (_, i) => ({ id: `i${i}`, text: `${i}`, completed: false, position: i }));
      await openNote(makeNote({ type: "checklist", checklistItems: items }), { edit: true });
      const add = screen.getByRole("button", { name: "+ Add item" });
      for (let count = 7; count <= 9; count += 1) {
        scrolled.length = 0;
        fireEvent.click(add);
        const rows = document.querySelectorAll(".checklist-edit-row");
        expect(rows).toHaveLength(count);
        // the row last: where the view holds only one of them, it is the row that shows
        expect(scrolled).toEqual([
          [add, { block: "nearest" }],
          [rows[count - 1], { block: "nearest" }],
        ]);
      }
      scrolled.length = 0;
      fireEvent.change(screen.getAllByPlaceholderText("Checklist item")[8], { target: { value: "last" } });
      fireEvent.click(screen.getAllByRole("button", { name: "Remove item" })[0]);
      expect(scrolled).toEqual([]);
    } finally {
      Element.prototype.scrollIntoView = original;
    }
  });
});

describe("display-mode tick", () => {
  const items = [
    { id: "a", text: "A", completed: false, position: 0 },
    { id: "b", text: "B", completed: false, position: 1 },
  ];

  test("flips at once, sends all items with the shown version, and a pin then sends the tick's version", async () => {
    const reply = deferred();
    bridge.updates = true;
    let n = 0;
    bridge.on("update_note", ({ request }) =>
      n++ === 0 ? reply.promise : makeNote({ ...request, version: request.version + 1 }),
    );
    const { container } = await openNote(makeNote({ type: "checklist", version: 5, checklistItems: items }));
    fireEvent.click(screen.getAllByRole("checkbox")[1]);
    expect(screen.getAllByRole("checkbox")[1]).toBeChecked();
    expect(container.querySelectorAll(".checklist li")[1]).toHaveClass("checked");
    await flush();
    expect(updates()).toEqual([
      { id: "n1", checklistItems: [items[0], { ...items[1], completed: true }], version: 5 },
    ]);
    reply.resolve(makeNote({ type: "checklist", version: 6, checklistItems: [items[0], { ...items[1], completed: true }] }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Pin note" }));
    await flush();
    expect(updates()[1]).toEqual({ id: "n1", pinned: true, version: 6 });
    expect(bridge.callsOf("shell:event.emit")).toHaveLength(2);
  });

  const ticked = (...flags) => items.map((item, i) => ({ ...item, completed: flags[i] }));

  test.each([
    [
      "a second tick",
      () => fireEvent.click(screen.getAllByRole("checkbox")[0]),
      { id: "n1", checklistItems: ticked(true, true), version: 6 },
      [true, true],
    ],
    [
      "a pin",
      () => fireEvent.click(screen.getByRole("button", { name: "Pin note" })),
      { id: "n1", pinned: true, version: 6 },
      [false, true],
    ],
  ])("%s while the tick's reply is out waits for it and sends its version", async (_, follow, second, shown) => {
    const note = makeNote({ type: "checklist", version: 5, checklistItems: items });
    const { release } = slowFirstReply(note);
    await openNote(note);
    fireEvent.click(screen.getAllByRole("checkbox")[1]);
    await flush();
    follow();
    await flush();
    expect(updates()).toEqual([{ id: "n1", checklistItems: ticked(false, true), version: 5 }]);
    expect(screen.getAllByRole("checkbox").map((box) => box.checked)).toEqual(shown);
    release();
    await flush();
    expect(updates()).toEqual([{ id: "n1", checklistItems: ticked(false, true), version: 5 }, second]);
    expect(screen.getAllByRole("checkbox").map((box) => box.checked)).toEqual(shown);
    expect(bridge.callsOf("shell:event.emit")).toHaveLength(2);
  });

  // The host applies the two held requests in its own order and answers them in another; what the
  // user did stays shown, and the next tick is built on it.
  test.each([
    ["pin", "pin"],
    ["pin", "tick"],
    ["tick", "pin"],
    ["tick", "tick"],
  ])("a tick while the pin is out stays ticked: the host takes the %s first, the %s answers first", async (hostFirst, replyFirst) => {
    const note = makeNote({ type: "checklist", version: 5, checklistItems: items });
    const held = new Map();
    let host = note;
    const apply = ({ id: _id, version: sent, ...fields }) => (host = { ...host, ...fields, version: sent + 1 });
    bridge.updates = true;
    bridge.on("update_note", ({ request }) => {
      if (held.size === 2) return apply(request);
      const kind = "pinned" in request ? "pin" : "tick";
      const reply = deferred();
      held.set(kind, { request, reply });
      return reply.promise;
    });
    await openNote(note);
    const shown = () => screen.getAllByRole("checkbox").map((box) => box.checked);
    fireEvent.click(screen.getByRole("button", { name: "Pin note" }));
    await flush();
    fireEvent.click(screen.getAllByRole("checkbox")[0]);
    await flush();
    expect(updates()).toEqual([
      { id: "n1", pinned: true, version: 5 },
      { id: "n1", checklistItems: ticked(true, false), version: 5 },
    ]);
    const replies = {};
    for (const kind of hostFirst === "pin" ? ["pin", "tick"] : ["tick", "pin"]) replies[kind] = apply(held.get(kind).request);
    for (const kind of replyFirst === "pin" ? ["pin", "tick"] : ["tick", "pin"]) {
      held.get(kind).reply.resolve(replies[kind]);
      await flush();
      expect(shown()).toEqual([true, false]);
    }
    expect(screen.getByRole("button", { name: "Unpin note" })).toHaveClass("active");
    expect(host).toMatchObject({ pinned: true, checklistItems: ticked(true, false) });
    fireEvent.click(screen.getAllByRole("checkbox")[1]);
    await flush();
    expect(updates()[2]).toEqual({ id: "n1", checklistItems: ticked(true, true), version: 6 });
    expect(shown()).toEqual([true, true]);
    expect(host).toMatchObject({ pinned: true, checklistItems: ticked(true, true), version: 7 });
    expect(screen.getByRole("button", { name: "Unpin note" })).toBeInTheDocument();
  });

  test("a slow reply that comes after edit mode opened keeps what was typed, and the save follows it", async () => {
    const note = makeNote({ type: "checklist", version: 5, checklistItems: items });
    const { release } = slowFirstReply(note);
    await openNote(note);
    fireEvent.click(screen.getAllByRole("checkbox")[0]);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByPlaceholderText("Title (optional)"), { target: { value: "Shopping" } });
    fireEvent.change(screen.getAllByPlaceholderText("Checklist item")[1], { target: { value: "B typed" } });
    // the autosave comes due while the tick still waits
    await advance(700);
    release();
    await flush();
    expect(screen.getByPlaceholderText("Title (optional)")).toHaveValue("Shopping");
    expect(screen.getAllByPlaceholderText("Checklist item").map((input) => input.value)).toEqual(["A", "B typed"]);
    expect(screen.getAllByRole("checkbox").map((box) => box.checked)).toEqual([true, false]);
    await advance(700);
    expect(updates()).toEqual([
      { id: "n1", checklistItems: ticked(true, false), version: 5 },
      {
        id: "n1",
        title: "Shopping",
        content: "",
        checklistItems: [{ ...items[0], completed: true }, { ...items[1], text: "B typed" }],
        version: 6,
      },
    ]);
  });

  test("a failed tick rolls back and shows the error", async () => {
    bridge.updates = true;
    bridge.on("update_note", () => {
      throw "Note not found";
    });
    const { container } = await openNote(makeNote({ type: "checklist", checklistItems: items }));
    fireEvent.click(screen.getAllByRole("checkbox")[0]);
    await flush();
    expect(container.firstChild).toHaveTextContent("Error: Note not found");
  });
});

describe("pin", () => {
  test("while editing it saves first and then pins with the version of that save", async () => {
    await openNote(makeNote({ version: 2 }), { edit: true });
    fireEvent.change(screen.getByPlaceholderText("Note content..."), { target: { value: "draft" } });
    fireEvent.click(screen.getByRole("button", { name: "Pin note" }));
    fireEvent.click(screen.getByRole("button", { name: "Pin note" }));
    await flush();
    expect(updates()).toEqual([
      { id: "n1", title: "", content: "draft", version: 2 },
      { id: "n1", pinned: true, version: 3 },
    ]);
    expect(screen.getByRole("button", { name: "Unpin note" })).toHaveClass("pin-btn", "active");
  });
});

describe("delete and close", () => {
  test("the native question names an untitled note; cancel does nothing; confirm deletes, emits and closes", async () => {
    await openNote(makeNote({ title: "" }));
    const answer = deferred();
    bridge.on("shell:dialog.confirm", () => answer.promise);
    fireEvent.click(screen.getByRole("button", { name: "Delete note" }));
    await flush();
    expect(bridge.callsOf("shell:dialog.confirm")).toEqual([
      {
        message: "Delete “Untitled note”? This cannot be undone.",
        title: "Delete note",
        okLabel: "Delete",
        cancelLabel: "Cancel",
      },
    ]);
    // Nothing is deleted while the question waits for its answer.
    expect(bridge.names()).not.toContain("delete_note");
    answer.resolve(false);
    await flush();
    expect(bridge.names()).not.toContain("delete_note");
    bridge.on("shell:dialog.confirm", () => true);
    bridge.on("delete_note", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Delete note" }));
    await flush();
    const tail = bridge.names().filter((n) => ["delete_note", "shell:event.emit", "shell:window.close"].includes(n));
    expect(tail).toEqual(["delete_note", "shell:event.emit", "shell:window.close"]);
  });

  const type = (text) => fireEvent.change(screen.getByPlaceholderText("Note content..."), { target: { value: text } });

  test.each([
    ["typed just before the delete", true, [], async () => type("draft")],
    [
      "a save waiting behind a slow one",
      true,
      ["one"],
      async () => {
        type("one");
        await advance(650);
        type("two");
        await advance(650);
      },
    ],
    ["typed before a cancelled question", false, ["draft"], async () => type("draft")],
  ])("in edit mode, %s: with the delete answered %s the saves send %j", async (_, answer, sent, edits) => {
    const note = makeNote({ version: 2 });
    const { release } = slowFirstReply(note);
    bridge.on("shell:dialog.confirm", () => answer).on("delete_note", () => null);
    await openNote(note, { edit: true });
    await edits();
    fireEvent.click(screen.getByRole("button", { name: "Delete note" }));
    await flush();
    release();
    await advance(2000);
    expect(updates().map((request) => request.content)).toEqual(sent);
    expect(bridge.names().includes("shell:window.close")).toBe(answer);
  });

  test("close saves the edits first; a failed save keeps the window open", async () => {
    bridge.updates = true;
    bridge.on("update_note", () => {
      throw "disk full";
    });
    await openNote(makeNote(), { edit: true });
    fireEvent.change(screen.getByPlaceholderText("Note content..."), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "×" }));
    await settle();
    expect(bridge.names()).not.toContain("shell:window.close");
    expect(console.error).toHaveBeenCalledWith("Failed to save and close window:", "disk full");
    bridge.on("update_note", ({ request }) => makeNote({ ...request, version: request.version + 1 }));
    fireEvent.click(screen.getByRole("button", { name: "×" }));
    await settle();
    expect(bridge.names().at(-1)).toBe("shell:window.close");
  });

  // The host asks the page before a close from outside (the window manager, a quit), with the
  // number of the key marker it sent behind the keys typed so far; the page takes the marker first.
  const closeFromOutside = (marker = bridge.sendMarker()) => {
    const answer = { value: undefined };
    window.__norvane_close_request(marker).then((value) => (answer.value = value));
    return answer;
  };
  // As the web view delivers a key: its key press, then its input.
  const key = (text) => {
    const input = screen.getByPlaceholderText("Note content...");
    fireEvent.keyDown(input, { key: text.at(-1) });
    fireEvent.input(input, { target: { value: text } });
  };

  test("a close from outside waits for the key marker, however late, then saves every key before it and closes", async () => {
    bridge.holdMarkers();
    await openNote(makeNote({ content: "Body", version: 4 }), { edit: true });
    key("Body L");
    const answer = closeFromOutside();
    expect(window.__norvane_close_busy()).toBe(true);
    await advance(5000);
    key("Body LA");
    await advance(5000);
    expect(bridge.names()).not.toContain("shell:window.close");
    key("Body LAS");
    bridge.deliverMarkers();
    await settle();
    expect(updates().at(-1)).toMatchObject({ id: "n1", title: "", content: "Body LAS" });
    const tail = bridge.names().filter((n) => ["update_note", "shell:window.close"].includes(n));
    expect(tail.slice(-2)).toEqual(["update_note", "shell:window.close"]);
    expect(answer.value).toBe(true);
    expect(window.__norvane_close_busy()).toBe(false);
  });

  test("a marker that never comes holds a close back 20 s at most, then saves what came and tells the host", async () => {
    bridge.holdMarkers();
    await openNote(makeNote({ content: "" }), { edit: true });
    key("a");
    const answer = closeFromOutside();
    await advance(19_900);
    expect(bridge.names()).not.toContain("shell:window.close");
    expect(window.__norvane_close_busy()).toBe(true);
    expect(bridge.markers.missed).toEqual([]);
    await advance(200);
    await settle();
    expect(updates().at(-1).content).toBe("a");
    expect(bridge.names().at(-1)).toBe("shell:window.close");
    expect(answer.value).toBe(true);
    expect(bridge.markers.missed).toEqual([{ number: 1, waited: 20_000 }]);
  });

  test("a marker taken before the question came holds nothing back", async () => {
    await openNote(makeNote({ content: "Body" }), { edit: true });
    key("Body x");
    const marker = bridge.sendMarker();
    bridge.deliverMarkers();
    const answer = closeFromOutside(marker);
    await settle();
    expect(updates().map((request) => request.content)).toEqual(["Body x"]);
    expect(answer.value).toBe(true);
    expect(bridge.markers.missed).toEqual([]);
  });

  test.each([
    ["×", () => expect(bridge.names().at(-1)).toBe("shell:window.close")],
    ["Done", () => expect(screen.getByText("Body typed late")).toHaveClass("note-text")],
  ])("%s takes the keys still on their way to the page before it saves", async (button, after) => {
    bridge.holdMarkers();
    await openNote(makeNote({ content: "Body" }), { edit: true });
    key("Body typed");
    fireEvent.click(screen.getByRole("button", { name: button }));
    await advance(300);
    expect(bridge.callsOf("shell:window.key_marker")).toHaveLength(1);
    expect(updates()).toEqual([]);
    key("Body typed late");
    bridge.deliverMarkers();
    await settle();
    expect(updates().map((request) => request.content)).toEqual(["Body typed late"]);
    after();
  });

  test.each([
    ["a close from outside", (close) => close()],
    ["×", () => fireEvent.click(screen.getByRole("button", { name: "×" }))],
  ])("%s has the host end a composition once the keys before it are taken, and saves what that gives", async (_, start) => {
    bridge.holdMarkers();
    bridge.on("shell:window.end_composition", () => {
      key("Body typed´");
      return bridge.sendMarker();
    });
    await openNote(makeNote({ content: "Body" }), { edit: true });
    key("Body typed");
    start(closeFromOutside);
    await advance(300);
    expect(bridge.callsOf("shell:window.end_composition")).toHaveLength(0);
    bridge.deliverMarkers();
    await settle();
    expect(bridge.callsOf("shell:window.end_composition")).toHaveLength(1);
    expect(updates()).toEqual([]);
    bridge.deliverMarkers();
    await settle();
    expect(updates().map((request) => request.content)).toEqual(["Body typed´"]);
    expect(bridge.names().at(-1)).toBe("shell:window.close");
  });

  test("without the host's marker catcher a close from outside waits for no key", async () => {
    delete window.__norvane_markers_seen;
    await openNote(makeNote({ content: "Body", version: 4 }), { edit: true });
    type("Body typed");
    const answer = closeFromOutside(5);
    await settle();
    expect(updates().map((request) => request.content)).toEqual(["Body typed"]);
    expect(answer.value).toBe(true);
  });

  test("a close from outside waits for a save in flight before it closes", async () => {
    const note = makeNote({ version: 2 });
    const { release } = slowFirstReply(note);
    await openNote(note, { edit: true });
    type("one");
    await advance(650);
    const answer = closeFromOutside();
    await settle();
    expect(bridge.names()).not.toContain("shell:window.close");
    release();
    await flush();
    expect(updates().map((request) => request.content)).toEqual(["one"]);
    expect(bridge.names().at(-1)).toBe("shell:window.close");
    expect(answer.value).toBe(true);
  });

  test("a close from outside whose save fails keeps the window open, shows Could not save and answers false", async () => {
    bridge.updates = true;
    bridge.on("update_note", () => {
      throw "disk full";
    });
    const { container } = await openNote(makeNote(), { edit: true });
    type("x");
    const answer = closeFromOutside();
    await settle();
    expect(answer.value).toBe(false);
    expect(bridge.names()).not.toContain("shell:window.close");
    expect(container.querySelector(".autosave-status")).toHaveTextContent("Could not save");
    expect(console.error).toHaveBeenCalledWith("Failed to save and close window:", "disk full");
  });

  test.each([
    ["still loading", () => new Promise(() => {})],
    ["showing an error", () => null],
  ])("a close from outside of a window %s closes it", async (_, getNote) => {
    bridge.on("get_note", getNote);
    render(<ZevezeNote noteId="n1" />);
    await flush();
    const answer = closeFromOutside();
    await settle();
    expect(bridge.names()).toContain("shell:window.close");
    expect(bridge.names()).not.toContain("update_note");
    expect(answer.value).toBe(true);
  });

  test("without a note view a close from outside is answered at once", async () => {
    const answer = closeFromOutside();
    await settle();
    expect(answer.value).toBe(true);
    expect(bridge.names()).toEqual([]);
  });

  test("pressing the drag handle starts a window drag", async () => {
    const { container } = await openNote(makeNote());
    fireEvent.mouseDown(container.querySelector(".drag-handle"));
    await flush();
    expect(bridge.names()).toContain("shell:window.start_dragging");
  });
});

describe("placement", () => {
  test("500 ms after the last move it saves the physical geometry divided by the scale", async () => {
    bridge
      .on("shell:window.outer_position", () => ({ x: 300, y: 200 }))
      .on("shell:window.outer_size", () => ({ width: 700, height: 800 }))
      .on("shell:window.scale_factor", () => 2)
      .on("save_window_position", () => null);
    await openNote(makeNote({ id: "n7" }));
    bridge.dispatch("window:moved", { x: 1, y: 1 });
    await advance(400);
    bridge.dispatch("window:resized", { width: 1, height: 1 });
    await advance(400);
    expect(bridge.callsOf("save_window_position")).toEqual([]);
    await advance(100);
    expect(bridge.callsOf("save_window_position")).toEqual([
      { request: { noteId: "n7", x: 150, y: 100, width: 350, height: 400 } },
    ]);
  });

  test("fractions round to the nearest whole number and failures are logged", async () => {
    const { logicalPlacement } = await import("../hooks/useWindowPlacement.js");
    expect(logicalPlacement({ x: 301, y: 199 }, { width: 1001, height: 803 }, 1.5)).toEqual({
      x: 201,
      y: 133,
      width: 667,
      height: 535,
    });
    bridge
      .on("shell:window.outer_position", () => ({ x: 0, y: 0 }))
      .on("shell:window.outer_size", () => ({ width: 10, height: 10 }))
      .on("shell:window.scale_factor", () => 1);
    await openNote(makeNote());
    bridge.dispatch("window:moved", {});
    await advance(500);
    expect(console.error).toHaveBeenCalledWith(
      "Failed to save window position:",
      "Command save_window_position not found",
    );
  });
});
