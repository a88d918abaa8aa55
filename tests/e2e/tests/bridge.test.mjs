import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { invokeAll, makeHome, openApp } from "../lib/app.mjs";
import { holdClipboard } from "../lib/desktop.mjs";
import { sqlite } from "../lib/library.mjs";
import { mustInvoke, waitFor, waitForPage } from "../lib/windows.mjs";

let app;
before(async () => {
  app = await openApp(makeHome());
});
after(async () => {
  await app?.close();
});

test("calls started together are each answered once", async () => {
  const results = await invokeAll(app.driver, [
    ["get_all_notes", {}],
    ["get_all_notes", {}],
    ["no_such_command", {}],
  ]);
  assert.equal(results.length, 3);
  assert.deepEqual(results[0], { ok: true, value: [] });
  assert.deepEqual(results[1], { ok: true, value: [] });
  assert.equal(results[2].ok, false);
  assert.match(results[2].error, /no_such_command/);
});

test("a malformed call is rejected, not left pending", async () => {
  const text = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.norvane.postMessage("get_all_notes")
       .then((v) => done("resolved " + JSON.stringify(v)), (e) => done("rejected " + (e?.message ?? e)));`);
  assert.match(text, /^rejected invalid call/);
});

test("a call's arguments reach the host command in the order the page wrote them", async () => {
  // Each answer names the first bad member in the page's order.
  const results = await invokeAll(app.driver, [
    ["update_note", { request: { version: "x", id: 5 } }],
    ["update_note", { request: { id: 5, version: "x" } }],
  ]);
  const refused = "invalid argument `request` for command `update_note`: ";
  assert.deepEqual(results, [
    { ok: false, error: `${refused}invalid type: string "x", expected i32` },
    { ok: false, error: `${refused}invalid type: integer \`5\`, expected a string` },
  ]);
});

test("an emitted payload reaches the listeners in the order the page wrote its keys", async () => {
  const text = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const dispatch = window.__norvane_dispatch;
     window.__norvane_dispatch = (event, payload) => {
       if (event !== "key-order-check") return dispatch(event, payload);
       window.__norvane_dispatch = dispatch;
       done(JSON.stringify(payload));
     };
     const payload = { zeta: 1, alpha: { b: 1, a: [{ y: 2, x: 1 }] } };
     window.webkit.messageHandlers.norvane
       .postMessage(JSON.stringify({ cmd: "shell:event.emit", args: { event: "key-order-check", payload } }))
       .catch((e) => done("rejected " + (e?.message ?? e)));`);
  assert.equal(text, '{"zeta":1,"alpha":{"b":1,"a":[{"y":2,"x":1}]}}');
});

test("a call posted as an object is answered too", async () => {
  const text = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.norvane.postMessage({ cmd: "get_all_notes", args: {} })
       .then((v) => done("resolved " + JSON.stringify(v)), (e) => done("rejected " + (e?.message ?? e)));`);
  assert.equal(text, "resolved []");
});

test("a call nested past 128 levels is refused and the application goes on answering", async () => {
  // Built in the page; `levels` counts the argument object too. Each call waits for the one before
  // it, so that an application brought down by one shows at that one. (An object message nested
  // some ten thousand levels deeper never reaches the host: WebKit's own copy of it fails first.)
  const text = await app.driver.executeAsyncScript(
    `const [cases, done] = [arguments[0], arguments[arguments.length - 1]];
     const bridge = window.webkit.messageHandlers.norvane;
     const post = ([form, cmd, levels]) => {
       if (form === "text")
         return bridge.postMessage('{"cmd":"' + cmd + '","args":{"event":"deep","payload":' +
           "[".repeat(levels - 1) + "]".repeat(levels - 1) + "}}");
       let payload = [];
       for (let i = 2; i < levels; i++) payload = [payload];
       return bridge.postMessage({ cmd, args: { event: "deep", payload } });
     };
     const depths = [];
     const dispatch = window.__norvane_dispatch;
     window.__norvane_dispatch = (event, payload) => {
       if (event !== "deep") return dispatch(event, payload);
       let depth = 0;
       for (let p = payload; Array.isArray(p); p = p[0]) depth++;
       depths.push(depth);
     };
     (async () => {
       const results = [];
       for (const c of cases)
         results.push(await Promise.resolve().then(() => post(c)).then((value) => ({ ok: true, value }),
           (e) => ({ ok: false, error: String(e?.message ?? e) })));
       // One more round trip, so that the event sent along with the last answer is surely in.
       await bridge.postMessage('{"cmd":"shell:window.scale_factor","args":{}}');
       window.__norvane_dispatch = dispatch;
       return { results, depths };
     })().then((outcome) => done(JSON.stringify(outcome)));`,
    [
      ["text", "get_all_notes", 100_000],
      ["text", "shell:event.emit", 100_000],
      ["text", "get_all_notes", 1_000],
      ["object", "get_all_notes", 1_000],
      ["text", "shell:event.emit", 129],
      ["text", "get_all_notes", 128],
      ["object", "get_all_notes", 128],
      ["text", "shell:event.emit", 128],
    ],
  );
  const { results, depths } = JSON.parse(text);
  const refused = { ok: false, error: "invalid call: the arguments nest deeper than 128 levels" };
  assert.deepEqual(results, [
    refused,
    refused,
    refused,
    refused,
    refused,
    { ok: true, value: [] },
    { ok: true, value: [] },
    { ok: true, value: null },
  ]);
  // The payload under the argument object: 127 levels.
  assert.deepEqual(depths, [127]);
  assert.deepEqual(await invokeAll(app.driver, [["get_all_notes", {}]]), [{ ok: true, value: [] }]);
});

// The interface's handler answers with the reply's JSON text, which the page parses: what it
// parses must be what the value handler gives, for every kind of reply.
describe("replies as JSON text", () => {
  const NOTES = 10_000;
  const tricky = "Ünïcödé “quoted” \\ back\\slash \" \u2028\u2029 tab\t nul\u0000 bell\u0007 😀 e\u0301";
  let home;
  let seeded;
  // The clipboard hands text over as a C string: no NUL in it.
  const clipped = tricky.replace("\u0000", "");
  let releaseClipboard = () => {};

  before(async () => {
    home = makeHome();
    // The first start makes the store; the notes go in while the application is down.
    const first = await openApp(home);
    await waitForPage(first.driver);
    await first.close();
    sqlite(home, `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ${NOTES})
      INSERT INTO notes (id, type, title, content, color, pinned, archived, version, sync_state,
        created_at, updated_at, owner_id)
      SELECT printf('seed-%05d', i), CASE WHEN i % 3 = 0 THEN 'checklist' ELSE 'text' END,
        printf('Note %d', i), printf('Body of note %d with some words to search', i), 'sand', 0, 0, 1,
        'pending', printf('2026-01-01T00:00:00.%03d+00:00', i % 1000),
        printf('2026-01-%02dT00:00:00.%03d+00:00', 1 + i / 1000, i % 1000), 'local' FROM n;
      WITH RECURSIVE p(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM p WHERE k < 4)
      INSERT INTO checklist_items (id, note_id, text, completed, position)
        SELECT notes.id || '-' || k, notes.id, 'Item ' || k, k % 2, k FROM notes, p
        WHERE notes.type = 'checklist';`);
    seeded = await openApp(home);
    await waitForPage(seeded.driver);
    await seeded.driver.manage().setTimeouts({ script: 60_000 });
    releaseClipboard = await holdClipboard(clipped, home.env);
  });
  after(async () => {
    releaseClipboard();
    await seeded?.close();
  });

  // Each call through both handlers; the text handler's reply parsed as `invoke` parses it.
  async function throughBoth(calls) {
    const text = await seeded.driver.executeAsyncScript(
      `const calls = arguments[0];
       const done = arguments[arguments.length - 1];
       const handlers = window.webkit.messageHandlers;
       const settle = (promise) => promise.then((value) => ({ ok: true, value }),
         (e) => ({ ok: false, error: String(e?.message ?? e) }));
       Promise.all(calls.map(async ([cmd, args]) => {
         const message = JSON.stringify({ cmd, args });
         const asValue = await settle(handlers.norvane.postMessage(message));
         const asText = await settle(handlers.norvaneJson.postMessage(message));
         return { asValue, asText, textType: asText.ok ? typeof asText.value : null,
                  parsed: asText.ok ? { ok: true, value: JSON.parse(asText.value) } : asText };
       })).then((results) => done(JSON.stringify(results)));`,
      calls,
    );
    return JSON.parse(text);
  }

  test("a reply of ten thousand notes arrives unchanged", async () => {
    const [all] = await throughBoth([["get_all_notes", {}]]);
    assert.equal(all.textType, "string");
    assert.deepEqual(all.parsed, all.asValue);
    const notes = all.parsed.value;
    assert.equal(notes.length, NOTES);
    const last = notes.at(-1);
    assert.equal(last.id, "seed-00000");
    assert.equal(last.content, "Body of note 0 with some words to search");
    assert.deepEqual(last.checklistItems.map((item) => [item.text, item.completed, item.position]),
      [["Item 0", false, 0], ["Item 1", true, 1], ["Item 2", false, 2], ["Item 3", true, 3], ["Item 4", false, 4]]);
  });

  test("null, string, number, unicode and rejected replies arrive unchanged", async () => {
    const created = await mustInvoke(seeded.driver, "create_note", {
      request: { type: "text", title: tricky, content: tricky, color: "sand" },
    });
    await waitFor(async () => (await mustInvoke(seeded.driver, "shell:clipboard.read_text")) === clipped,
      10_000, "the clipboard text");
    const results = await throughBoth([
      ["shell:event.emit", { event: "bridge-reply-check", payload: null }],
      ["shell:clipboard.read_text", {}],
      ["shell:window.scale_factor", {}],
      ["get_note", { noteId: created.id }],
      ["get_note", { noteId: "no-such-note" }],
      ["no_such_command", {}],
      ["update_note", { request: { version: "x", id: 5 } }],
    ]);
    for (const result of results) assert.deepEqual(result.parsed, result.asValue);
    const [emitted, clipboard, scale, note, missing, unknown, refused] = results.map((r) => r.parsed);
    assert.deepEqual(emitted, { ok: true, value: null });
    assert.deepEqual(clipboard, { ok: true, value: clipped });
    assert.equal(typeof scale.value, "number");
    assert.equal(note.value.title, tricky);
    assert.equal(note.value.content, tricky);
    assert.deepEqual(missing, { ok: true, value: null });
    assert.equal(unknown.ok, false);
    assert.match(unknown.error, /no_such_command/);
    assert.deepEqual(refused, {
      ok: false,
      error: "invalid argument `request` for command `update_note`: invalid type: string \"x\", expected i32",
    });
  });
});
