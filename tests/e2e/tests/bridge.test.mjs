import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { invokeAll, makeHome, openApp } from "../lib/app.mjs";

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

test("a call posted as an object is answered too", async () => {
  const text = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.norvane.postMessage({ cmd: "get_all_notes", args: {} })
       .then((v) => done("resolved " + JSON.stringify(v)), (e) => done("rejected " + (e?.message ?? e)));`);
  assert.equal(text, "resolved []");
});
