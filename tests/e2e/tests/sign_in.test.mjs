// Sign-in in the real application: a fake identity provider on 127.0.0.1, a
// stand-in browser (the opener's http handler, chosen through mimeapps.list)
// that follows the provider's redirect to the application's loopback
// listener, and a gnome-keyring of the test's own for the saved tokens. The
// sync that follows a sign-in goes to a fake notes service.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";
import { makeHome, openApp } from "../lib/app.mjs";
import { cardTitles } from "../lib/library.mjs";
import { startNotesService } from "../lib/notes_service.mjs";
import { saveScreenshot } from "../lib/notes.mjs";
import {
  ACCOUNT, bounded, click, closeSettings, installFollowingBrowser, openSettings, setBrowserMode, startKeyring,
  startProvider, text, useProvider,
} from "../lib/sign_in.mjs";
import { mustInvoke, waitFor, waitForPage } from "../lib/windows.mjs";

let home;
let provider;
let service;
let keyring;
let app;
let browserLog;

async function openLibrary() {
  app = await bounded(openApp(home), "starting the application", 30_000);
  await bounded(waitForPage(app.driver), "the library page");
}

async function waitForCards(driver, titles) {
  await bounded(waitFor(async () => JSON.stringify(await cardTitles(driver)) === JSON.stringify(titles),
    10_000, `the cards ${JSON.stringify(titles)}`), "the cards", 15_000);
}

before(async () => {
  home = makeHome();
  provider = await startProvider();
  await useProvider(home, provider);
  service = await startNotesService();
  home.env.VITE_NOTES_API_BASE_URL = service.baseUrl;
  browserLog = installFollowingBrowser(home);
  keyring = await startKeyring(home);
  await openLibrary();
});

after(async () => {
  await app?.close().catch(() => {});
  keyring?.kill("SIGTERM");
  provider?.server.close();
  service?.close();
});

test("a cancelled sign-in shows the provider's error on the card", { timeout: 60_000 }, async () => {
  const { driver } = app;
  provider.cancel = true;
  await openSettings(driver);
  await click(driver, ".auth-card .primary-button", "sign in");
  await bounded(waitFor(async () => await text(driver, ".auth-card .error-message"), 15_000,
    "the error on the card"), "the error on the card");
  assert.equal(await text(driver, ".auth-card .error-message"), "Microsoft sign-in failed: access_denied");
  assert.match(browserLog().at(-1).page, /could not sign in/);
  assert.equal(await text(driver, ".auth-card .primary-button"), "Sign in with Microsoft");
  // With nothing saved, clearing the saved account succeeds all the same.
  await click(driver, ".clear-sign-in-button", "clear saved account");
  await bounded(waitFor(async () => await text(driver, ".account-success"), 10_000, "the cleared notice"),
    "the cleared notice");
  await closeSettings(driver);
  provider.cancel = false;
});

test("signing in shows the account, keeps its notes apart, survives a restart and signs out", { timeout: 120_000 }, async () => {
  let { driver } = app;
  await bounded(mustInvoke(driver, "create_note",
    { request: { type: "text", title: "Local shopping list", content: "", color: "sand" } }), "create_note");
  await bounded(driver.navigate().refresh(), "reload");
  await bounded(waitForPage(driver), "the library page");
  await waitForCards(driver, ["Local shopping list"]);

  await openSettings(driver);
  await click(driver, ".auth-card .primary-button", "sign in");
  await bounded(waitFor(async () => await text(driver, ".auth-info strong"), 20_000, "the account"), "the account");
  assert.equal(await text(driver, ".auth-info strong"), ACCOUNT.email);
  assert.equal(await text(driver, ".auth-details"), `${ACCOUNT.tid}:${ACCOUNT.oid}`);
  const opened = new URL(browserLog().at(-2).opened);
  assert.equal(opened.origin + opened.pathname, `${provider.authority}/oauth2/v2.0/authorize`);
  assert.equal(opened.searchParams.get("code_challenge_method"), "S256");
  assert.ok(opened.searchParams.get("state"));
  assert.match(browserLog().at(-1).page, /Norvane is connected/);
  // The sign-in is followed by a sync with the notes service.
  await bounded(waitFor(async () => await text(driver, ".sync-status-title") === "Notes are current" &&
    await text(driver, ".sync-button-large") === "Sync now" && service.requests.length > 0, 15_000,
  "the sync after the sign-in"), "the sync after the sign-in");
  assert.equal(await text(driver, ".sync-status-detail"), "0 pending changes");
  await saveScreenshot(driver, "settings-signed-in.png");
  await closeSettings(driver);

  // The local note is hidden; the account's own notes are listed.
  await waitForCards(driver, []);
  await bounded(mustInvoke(driver, "create_note",
    { request: { type: "text", title: "Account plans", content: "", color: "sand" } }), "create_note");
  await bounded(driver.navigate().refresh(), "reload");
  await bounded(waitForPage(driver), "the library page");
  await waitForCards(driver, ["Account plans"]);

  // A restart restores the saved sign-in from the keyring.
  await bounded(app.close(), "closing the application", 30_000);
  await openLibrary();
  driver = app.driver;
  await waitForCards(driver, ["Account plans"]);
  const state = await bounded(mustInvoke(driver, "get_auth_state"), "get_auth_state");
  assert.equal(state.is_authenticated, true);
  assert.deepEqual(state.identity, { tid: ACCOUNT.tid, oid: ACCOUNT.oid, email: null, name: null });
  await openSettings(driver);
  assert.equal(await text(driver, ".auth-details"), `${ACCOUNT.tid}:${ACCOUNT.oid}`);

  // Sign-out: the local notes come back, and the next start is signed out.
  await click(driver, ".sign-out-button", "sign out");
  await bounded(waitFor(async () => await text(driver, ".account-success"), 10_000, "the signed-out notice"),
    "the signed-out notice");
  await closeSettings(driver);
  await waitForCards(driver, ["Local shopping list"]);
  await bounded(app.close(), "closing the application", 30_000);
  await openLibrary();
  const after = await bounded(mustInvoke(app.driver, "get_auth_state"), "get_auth_state");
  assert.deepEqual(after, { is_authenticated: false, identity: null, last_token_refresh: null });
  assert.deepEqual(provider.tokenRequests, ["authorization_code"]);
});

// Records in the page how each of its complete_auth_flow calls ends (the
// first call is number 1), once the interface's own handlers of that end
// have run.
async function recordFlowEnds(driver) {
  await driver.executeScript(`
    if (window.__flowEnds) return;
    // Held, so that the handler's wrapper, and with it the stand-in below,
    // outlives a garbage collection.
    const handler = window.__flowHandler = window.webkit.messageHandlers.norvaneJson;
    window.__flowEnds = {};
    let calls = 0;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => {
      const reply = post(message);
      if (JSON.parse(message).cmd === "complete_auth_flow") {
        const call = ++calls;
        const record = (end) => setTimeout(() => (window.__flowEnds[call] = end));
        reply.then(() => record({ ok: true }),
          (error) => record({ ok: false, error: error?.message ?? String(error) }));
      }
      return reply;
    };`);
}

const flowEnd = (driver, call) => driver.executeScript("return window.__flowEnds[arguments[0]] ?? null", call);

// Two animation frames: what the page's state shows is drawn by then.
async function nextFrames(driver) {
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
}

test("a sign-in left waiting gives way to the next attempt on the same port", { timeout: 90_000 }, async () => {
  const { driver } = app;
  const requestsBefore = provider.tokenRequests.length;
  // The browser opens the provider's page and goes no further.
  setBrowserMode(home, { stall: 15_000 });
  const logged = browserLog().length;
  await recordFlowEnds(driver);
  await openSettings(driver);
  await click(driver, ".auth-card .primary-button", "sign in");
  await bounded(waitFor(() => browserLog().slice(logged).some((entry) => entry.stalled === 302), 15_000,
    "the browser at the provider's page"), "the browser at the provider's page");
  assert.equal(await text(driver, ".auth-card .primary-button"), "Waiting for Microsoft…");
  // Commands answer while the sign-in waits.
  for (const cmd of ["get_all_notes", "get_auth_state", "get_all_notes"]) {
    await bounded(mustInvoke(driver, cmd), cmd, 5_000);
  }
  await closeSettings(driver);

  // The reopened panel has a new card; its attempt ends the first one in the
  // host, binds the same port and shows its own waiting state, then the account.
  setBrowserMode(home, { delayMs: 2_000 });
  await openSettings(driver);
  assert.equal(await text(driver, ".auth-card .primary-button"), "Sign in with Microsoft");
  await click(driver, ".auth-card .primary-button", "sign in again");
  await bounded(waitFor(async () => await text(driver, ".auth-card .primary-button") === "Waiting for Microsoft…",
    5_000, "the second attempt's waiting state"), "the second attempt's waiting state");
  const cards = await bounded(mustInvoke(driver, "get_all_notes"), "get_all_notes", 5_000);
  assert.ok(Array.isArray(cards));
  // The first attempt ends, refused, and its refusal is not shown.
  const first = await bounded(waitFor(() => flowEnd(driver, 1), 10_000, "the first attempt's end"),
    "the first attempt's end");
  assert.deepEqual(first, { ok: false, error: "Sign-in was cancelled" });
  await nextFrames(driver);
  assert.equal(await text(driver, ".auth-card .error-message"), null);
  assert.equal(await text(driver, ".auth-card .primary-button"), "Waiting for Microsoft…");
  await bounded(waitFor(async () => await text(driver, ".auth-info strong"), 20_000, "the account"), "the account",
    25_000);
  assert.equal(await text(driver, ".auth-info strong"), ACCOUNT.email);
  assert.match(browserLog().at(-1).page, /Norvane is connected/);
  const opened = browserLog().slice(logged).filter((entry) => entry.opened).map((entry) => new URL(entry.opened));
  assert.equal(opened.length, 2);
  assert.equal(new URL(opened[0].searchParams.get("redirect_uri")).port,
    new URL(opened[1].searchParams.get("redirect_uri")).port);
  assert.deepEqual(provider.tokenRequests.slice(requestsBefore), ["authorization_code"]);

  // Signed out again for the tests that follow.
  await click(driver, ".sign-out-button", "sign out");
  await bounded(waitFor(async () => await text(driver, ".account-success"), 10_000, "the signed-out notice"),
    "the signed-out notice");
  await closeSettings(driver);
  setBrowserMode(home, {});
});

test("closing the application while a sign-in waits for the browser ends it", { timeout: 60_000 }, async () => {
  const { driver } = app;
  const started = await bounded(mustInvoke(driver, "start_auth_flow"), "start_auth_flow");
  assert.ok(started.authorization_url.startsWith(`${provider.authority}/oauth2/v2.0/authorize?`));
  // The page's call stays pending: no browser is sent to the listener.
  await bounded(driver.executeScript(
    "window.webkit.messageHandlers.norvane.postMessage({ cmd: 'complete_auth_flow', args: {} }).catch(() => {})"),
  "complete_auth_flow");
  // close() waits (bounded) for the process to end.
  await bounded(app.close(), "closing the application", 30_000);
  app = undefined;
});

// Settings that a sign-in or a sync cannot use: the application starts, the
// library works, and only the sign-in (or the sync) refuses, with the
// setting's reason on the card (or in the sync status).
// `browser: false` leaves the home without any handler for web addresses.
async function openOwn(env, { browser = true } = {}) {
  const own = makeHome();
  await useProvider(own, provider);
  Object.assign(own.env, { VITE_NOTES_API_BASE_URL: service.baseUrl }, env);
  if (browser) installFollowingBrowser(own);
  else fs.mkdirSync(path.join(own.env.XDG_DATA_HOME, "applications"));
  const opened = await bounded(openApp(own), "starting the application", 30_000);
  await bounded(waitForPage(opened.driver), "the library page");
  return { ...opened, home: own };
}

async function libraryWorks(driver) {
  await bounded(mustInvoke(driver, "create_note",
    { request: { type: "text", title: "Still here", content: "", color: "sand" } }), "create_note");
  await bounded(driver.navigate().refresh(), "reload");
  await bounded(waitForPage(driver), "the library page");
  await waitForCards(driver, ["Still here"]);
}

test("an authority over plain http elsewhere refuses the sign-in and nothing else", { timeout: 90_000 }, async () => {
  const own = await openOwn({ VITE_ENTRA_AUTHORITY: "http://login.example.com/common" });
  try {
    await libraryWorks(own.driver);
    await openSettings(own.driver);
    await click(own.driver, ".auth-card .primary-button", "sign in");
    await bounded(waitFor(async () => await text(own.driver, ".auth-card .error-message"), 10_000,
      "the error on the card"), "the error on the card");
    assert.equal(await text(own.driver, ".auth-card .error-message"),
      "VITE_ENTRA_AUTHORITY must be an https address (plain http only on this machine)");
    assert.equal(await text(own.driver, ".auth-card .primary-button"), "Sign in with Microsoft");
  } finally {
    await own.close().catch(() => {});
  }
});

test("a notes service over plain http elsewhere refuses the sync and nothing else", { timeout: 90_000 }, async () => {
  const own = await openOwn({ VITE_NOTES_API_BASE_URL: "http://notes.example.com/api" });
  try {
    await libraryWorks(own.driver);
    await openSettings(own.driver);
    await click(own.driver, ".auth-card .primary-button", "sign in");
    await bounded(waitFor(async () => await text(own.driver, ".auth-info strong"), 20_000, "the account"),
      "the account", 25_000);
    // The sync that follows the sign-in refuses with the setting's reason.
    await bounded(waitFor(async () => await text(own.driver, ".sync-status-detail") ===
      "VITE_NOTES_API_BASE_URL must be an https address (plain http only on this machine)", 15_000,
    "the sync's refusal"), "the sync's refusal");
    await closeSettings(own.driver);
    // The account's own (empty) list, and its notes can be made.
    await waitForCards(own.driver, []);
    await bounded(mustInvoke(own.driver, "create_note",
      { request: { type: "text", title: "Offline plans", content: "", color: "sand" } }), "create_note");
    await bounded(own.driver.navigate().refresh(), "reload");
    await bounded(waitForPage(own.driver), "the library page");
    await waitForCards(own.driver, ["Offline plans"]);
    await openSettings(own.driver);
    await click(own.driver, ".sign-out-button", "sign out");
    await bounded(waitFor(async () => await text(own.driver, ".account-success"), 10_000, "the signed-out notice"),
      "the signed-out notice");
  } finally {
    await own.close().catch(() => {});
  }
});

// True when nothing listens on 127.0.0.1:`port` (the connection is refused).
function portRefuses(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => (socket.destroy(), resolve(false)));
    socket.once("error", (error) => resolve(error.code === "ECONNREFUSED"));
  });
}

test("a sign-in whose browser cannot be opened ends there, and the next one signs in", { timeout: 90_000 },
  async (t) => {
    const own = await openOwn({}, { browser: false });
    try {
      // The fake provider's address is plain http: no program on this
      // machine may take it.
      const handlers = spawnSync("gio", ["mime", "x-scheme-handler/http"],
        { env: own.home.env, encoding: "utf8", timeout: 10_000 });
      assert.equal(handlers.status, 0, `gio mime: ${handlers.error ?? handlers.stderr}`);
      if (/Default application|Registered applications/.test(handlers.stdout)) {
        t.skip(`this machine opens web addresses by itself: ${handlers.stdout.trim()}`);
        return;
      }
      const { driver } = own;
      const port = Number(new URL(own.home.env.VITE_OAUTH_REDIRECT_URI).port);
      await openSettings(driver);
      await click(driver, ".auth-card .primary-button", "sign in");
      await bounded(waitFor(async () => await text(driver, ".auth-card .error-message"), 10_000,
        "the error on the card"), "the error on the card");
      const shown = await text(driver, ".auth-card .error-message");
      assert.match(shown, /^Failed to open the URL: ./);
      // The attempt's listener lets its port go; the log tells why.
      await bounded(waitFor(() => portRefuses(port), 5_000, `port ${port} closed`), `port ${port} closed`, 10_000);
      assert.ok(own.output().includes(
        `Sign-in ended, its listener on port ${port} closed: the browser could not be opened: ${shown}`),
      "the log names the cause");
      assert.doesNotMatch(own.output(), /code_challenge|[?&]state=/);
      assert.equal(await text(driver, ".auth-card .error-message"), shown);
      assert.equal(await text(driver, ".auth-card .primary-button"), "Sign in with Microsoft");

      // Now with a browser: the next attempt binds the same port and signs in.
      // The desktop's handlers are read again once its file monitor has seen
      // the new ones, so an attempt that still meets the old answer is made again.
      const browserLog = installFollowingBrowser(own.home);
      await bounded(waitFor(async () => {
        if (await text(driver, ".auth-info strong")) return true;
        if (await text(driver, ".auth-card .primary-button") === "Sign in with Microsoft") {
          assert.equal(await text(driver, ".auth-card .error-message") ?? shown, shown);
          await click(driver, ".auth-card .primary-button", "sign in again");
        }
        return false;
      }, 25_000, "the account"), "the account", 30_000);
      assert.equal(await text(driver, ".auth-info strong"), ACCOUNT.email);
      assert.match(browserLog().at(-1).page, /Norvane is connected/);
      assert.ok(await bounded(portRefuses(port), `port ${port} after the sign-in`));
      assert.doesNotMatch(own.output(), /code_challenge|[?&]state=|[?&]code=/);
      await click(driver, ".sign-out-button", "sign out");
      await bounded(waitFor(async () => await text(driver, ".account-success"), 10_000, "the signed-out notice"),
        "the signed-out notice");
    } finally {
      await own.close().catch(() => {});
    }
  });
