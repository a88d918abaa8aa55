// Helpers for tests with several windows: calls from one window's page, the
// test query of a window's state as GTK reports it, and new driver handles.
import { setTimeout as sleep } from "node:timers/promises";
import { invokeAll } from "./app.mjs";

// One bridge call from the current window; resolves {ok, value|error}.
export async function invoke(driver, cmd, args = {}) {
  const [result] = await invokeAll(driver, [[cmd, args]]);
  return result;
}

export async function mustInvoke(driver, cmd, args = {}) {
  const result = await invoke(driver, cmd, args);
  if (!result.ok) throw new Error(`${cmd} failed: ${result.error}`);
  return result.value;
}

export async function windowState(driver, label) {
  return mustInvoke(driver, "shell:automation.window_state", { label });
}

export async function windowLabels(driver) {
  return mustInvoke(driver, "shell:automation.window_labels");
}

export async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// The handle that was not there before: handle order is not stable.
export async function waitForNewHandle(driver, before, timeoutMs = 10_000) {
  return waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)),
    timeoutMs, "a new window handle");
}

export async function createNote(driver, fields = {}) {
  return mustInvoke(driver, "create_note", {
    request: { type: "text", title: "", content: "", color: "sand", ...fields },
  });
}

// Records every event the page is sent, in window.__seenEvents.
export async function recordEvents(driver) {
  await driver.executeScript(`
    if (!window.__seenEvents) {
      window.__seenEvents = [];
      const deliver = window.__norvane_dispatch;
      window.__norvane_dispatch = (name, payload) => {
        window.__seenEvents.push({ name, payload });
        return deliver?.(name, payload);
      };
    }`);
}

export async function seenEvents(driver, name) {
  const all = await driver.executeScript("return window.__seenEvents ?? []");
  return all.filter((e) => e.name === name);
}

export async function waitForPage(driver) {
  await waitFor(async () => (await driver.executeScript("return document.readyState")) === "complete",
    10_000, "the page to load");
}

// Sends a request to `url` from the current page once the host has answered
// a bridge call, and resolves when it is answered. The host is asked about a
// view's loads in turn, and the page has those answers before the answer to
// a later bridge call: a load the page asked for before this call, if let
// through, is on its way to its server ahead of this request (a subresource,
// which the host is not asked about). Loads asked for in the same task as an
// address change are asked about when the change runs: this starts a task
// after it.
export async function requestAfterHostAnswers(driver, url) {
  const sent = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    setTimeout(() => window.webkit.messageHandlers.norvane
      .postMessage(JSON.stringify({ cmd: "get_all_notes", args: {} }))
      .then(() => fetch(arguments[0], { mode: "no-cors" }))
      .then(() => done("sent"), (error) => done(String(error))));`, url);
  if (sent !== "sent") throw new Error(`the request to ${url} after the host's answers failed: ${sent}`);
}
