// Sign-in in the real application: a fake identity provider on 127.0.0.1, a
// stand-in browser (the opener's http handler, chosen through mimeapps.list)
// that follows the provider's redirect to the application's loopback
// listener, and a gnome-keyring of the test's own for the saved tokens.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import { makeHome, openApp } from "../lib/app.mjs";
import { cardTitles } from "../lib/library.mjs";
import { saveScreenshot } from "../lib/notes.mjs";
import { mustInvoke, waitFor, waitForPage } from "../lib/windows.mjs";

const TENANT = "tenant-e2e";
const ACCOUNT = { tid: "11111111-2222-3333-4444-555555555555", oid: "66666666-7777-8888-9999-000000000000",
  email: "ada@example.test", name: "Ada Lovelace" };

// No driver call may wait for ever.
function bounded(promise, what, ms = 20_000) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

const base64url = (data) => Buffer.from(data).toString("base64url");

// The identity provider's two endpoints: authorize redirects straight back
// with a code bound to the PKCE challenge (or with an error), token checks the
// verifier and answers tokens with an unsigned ID token.
async function startProvider() {
  const provider = { cancel: false, codes: new Map(), tokenRequests: [] };
  provider.server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const prefix = `/${TENANT}/oauth2/v2.0`;
    if (req.method === "GET" && url.pathname === `${prefix}/authorize`) {
      const redirect = url.searchParams.get("redirect_uri");
      let query;
      if (provider.cancel) {
        query = "error=access_denied&error_description=The+user+cancelled";
      } else {
        const code = crypto.randomUUID();
        provider.codes.set(code, url.searchParams.get("code_challenge"));
        query = `code=${code}`;
      }
      query += `&state=${encodeURIComponent(url.searchParams.get("state") ?? "")}`;
      res.writeHead(302, { Location: `${redirect}?${query}` }).end();
      return;
    }
    if (req.method === "POST" && url.pathname === `${prefix}/token`) {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        const form = new URLSearchParams(body);
        provider.tokenRequests.push(form.get("grant_type"));
        if (form.get("grant_type") === "authorization_code") {
          const challenge = provider.codes.get(form.get("code"));
          provider.codes.delete(form.get("code"));
          const proof = crypto.createHash("sha256").update(form.get("code_verifier") ?? "").digest("base64url");
          if (!challenge || proof !== challenge) {
            res.writeHead(400, { "Content-Type": "application/json" }).end('{"error":"invalid_grant"}');
            return;
          }
        }
        const idToken = `${base64url('{"alg":"none"}')}.${base64url(JSON.stringify(ACCOUNT))}.`;
        const n = provider.tokenRequests.length;
        res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({
          token_type: "Bearer", access_token: `access-${n}`, refresh_token: `refresh-${n}`,
          id_token: idToken, expires_in: 3600,
        }));
      });
      return;
    }
    res.writeHead(404).end();
  });
  provider.server.listen(0, "127.0.0.1");
  await once(provider.server, "listening");
  provider.authority = `http://127.0.0.1:${provider.server.address().port}/${TENANT}`;
  return provider;
}

async function freePort() {
  const server = net.createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

// The stand-in browser: records the address it was handed and loads it,
// following the provider's redirect to the application's listener.
function installFollowingBrowser(home) {
  const log = path.join(home.root, "browser.log");
  const script = path.join(home.root, "following-browser.mjs");
  fs.writeFileSync(script, `#!${process.execPath}
import fs from "node:fs";
const url = process.argv[2];
fs.appendFileSync(${JSON.stringify(log)}, JSON.stringify({ opened: url }) + "\\n");
const reply = await fetch(url, { signal: AbortSignal.timeout(20000) });
fs.appendFileSync(${JSON.stringify(log)}, JSON.stringify({ page: await reply.text() }) + "\\n");
`, { mode: 0o755 });
  const apps = path.join(home.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, "following-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Following browser\nExec=${script} %u\n` +
    "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=following-browser.desktop\n" +
    "x-scheme-handler/http=following-browser.desktop\n");
  return () => fs.existsSync(log)
    ? fs.readFileSync(log, "utf8").trim().split("\n").map((line) => JSON.parse(line)) : [];
}

// A keyring daemon of this test's own, unlocked, on the run's session bus.
async function startKeyring(home) {
  const daemon = spawn("gnome-keyring-daemon", ["--replace", "--foreground", "--unlock", "--components=secrets"],
    { env: { ...home.env, DISPLAY: "" }, stdio: ["pipe", "ignore", "ignore"] });
  daemon.stdin.end("norvane-e2e");
  await waitFor(() => spawnSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus",
    "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
    "org.freedesktop.secrets"], { encoding: "utf8" }).stdout.includes("true"), 10_000, "the keyring daemon");
  return daemon;
}

let home;
let provider;
let keyring;
let app;
let browserLog;

async function openLibrary() {
  app = await bounded(openApp(home), "starting the application", 30_000);
  await bounded(waitForPage(app.driver), "the library page");
}

async function openSettings(driver) {
  await bounded(driver.findElement(By.css(".profile-button")).then((b) => b.click()), "opening the settings");
  await bounded(waitFor(() => driver.executeScript("return !!document.querySelector('.settings-content')"),
    5_000, "the settings panel"), "the settings panel");
}

// Clicks a control of the panel, scrolled into view first (the panel scrolls).
async function click(driver, css, what) {
  await bounded((async () => {
    const control = await driver.findElement(By.css(css));
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", control);
    await control.click();
  })(), what);
}

async function closeSettings(driver) {
  await click(driver, ".settings-content .close-button", "closing the settings");
}

const text = (driver, css) => bounded(driver.executeScript(
  "return document.querySelector(arguments[0])?.textContent ?? null", css), `reading ${css}`);

async function waitForCards(driver, titles) {
  await bounded(waitFor(async () => JSON.stringify(await cardTitles(driver)) === JSON.stringify(titles),
    10_000, `the cards ${JSON.stringify(titles)}`), "the cards", 15_000);
}

before(async () => {
  home = makeHome();
  provider = await startProvider();
  const port = await freePort();
  Object.assign(home.env, {
    VITE_ENTRA_AUTHORITY: provider.authority,
    VITE_OAUTH_REDIRECT_URI: `http://127.0.0.1:${port}/auth/callback`,
  });
  browserLog = installFollowingBrowser(home);
  keyring = await startKeyring(home);
  await openLibrary();
});

after(async () => {
  await app?.close().catch(() => {});
  keyring?.kill("SIGTERM");
  provider?.server.close();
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
