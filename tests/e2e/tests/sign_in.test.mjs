// Sign-in in the real application: a fake identity provider on 127.0.0.1, a
// stand-in browser (the opener's http handler, chosen through mimeapps.list)
// that follows the provider's redirect to the application's loopback
// listener, and a gnome-keyring of the test's own for the saved tokens. The
// sync that follows a sign-in goes to a fake notes service.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { makeHome, openApp } from "../lib/app.mjs";
import { cardTitles } from "../lib/library.mjs";
import { startNotesService } from "../lib/notes_service.mjs";
import { saveScreenshot } from "../lib/notes.mjs";
import {
  ACCOUNT, bounded, click, closeSettings, installFollowingBrowser, openSettings, startKeyring, startProvider, text,
  useProvider,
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
