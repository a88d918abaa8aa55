// Signing in against fakes: an identity provider on 127.0.0.1, a stand-in
// browser (the opener's http handler, chosen through mimeapps.list) that
// follows the provider's redirect to the application's loopback listener,
// and a gnome-keyring of the test's own for the saved tokens.
import { spawn, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { By } from "selenium-webdriver";
import { useBrowser } from "./app.mjs";
import { waitFor } from "./windows.mjs";

export const TENANT = "tenant-e2e";
export const ACCOUNT = { tid: "11111111-2222-3333-4444-555555555555", oid: "66666666-7777-8888-9999-000000000000",
  email: "ada@example.test", name: "Ada Lovelace" };

// No driver call may wait for ever.
export function bounded(promise, what, ms = 20_000) {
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
export async function startProvider() {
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

export async function freePort() {
  const server = net.createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

// Points a home at the provider, with a redirect address of its own.
export async function useProvider(home, provider) {
  const port = await freePort();
  Object.assign(home.env, {
    VITE_ENTRA_AUTHORITY: provider.authority,
    VITE_OAUTH_REDIRECT_URI: `http://127.0.0.1:${port}/auth/callback`,
  });
}

const browserModeFile = (home) => path.join(home.root, "browser-mode.json");

// The stand-in browser: records the address it was handed and loads it,
// following the provider's redirect to the application's listener. Its
// manner is set by setBrowserMode.
export function installFollowingBrowser(home) {
  const log = path.join(home.root, "browser.log");
  const script = path.join(home.root, "following-browser.mjs");
  const modeFile = browserModeFile(home);
  fs.writeFileSync(script, `#!${process.execPath}
import fs from "node:fs";
import net from "node:net";
const url = process.argv[2];
const note = (entry) => fs.appendFileSync(${JSON.stringify(log)}, JSON.stringify(entry) + "\\n");
const mode = fs.existsSync(${JSON.stringify(modeFile)})
  ? JSON.parse(fs.readFileSync(${JSON.stringify(modeFile)}, "utf8")) : {};
note({ opened: url });
if (mode.stall) {
  // Loads the provider's page and goes no further (the tab was closed),
  // after a speculative connection to the listener that it leaves open.
  const reply = await fetch(url, { redirect: "manual", signal: AbortSignal.timeout(20000) });
  const back = new URL(reply.headers.get("location"));
  const idle = net.connect(Number(back.port), back.hostname).on("error", () => {});
  await new Promise((resolve) => idle.once("connect", resolve).once("error", resolve));
  note({ stalled: reply.status });
  setTimeout(() => idle.destroy(), mode.stall);
} else {
  if (mode.delayMs) await new Promise((resolve) => setTimeout(resolve, mode.delayMs));
  const reply = await fetch(url, { signal: AbortSignal.timeout(20000) });
  note({ page: await reply.text() });
}
`, { mode: 0o755 });
  useBrowser(home, "following-browser", "Following browser", script);
  return () => fs.existsSync(log)
    ? fs.readFileSync(log, "utf8").trim().split("\n").map((line) => JSON.parse(line)) : [];
}

// How the stand-in browser behaves from its next start: { stall: ms } opens
// the provider's page and goes no further (holding an idle connection to the
// listener for that long); { delayMs } follows the redirect after a pause;
// {} follows it at once.
export function setBrowserMode(home, mode) {
  fs.writeFileSync(browserModeFile(home), JSON.stringify(mode));
}

// A keyring daemon of this test's own, unlocked, on the run's session bus.
export async function startKeyring(home) {
  const daemon = spawn("gnome-keyring-daemon", ["--replace", "--foreground", "--unlock", "--components=secrets"],
    { env: { ...home.env, DISPLAY: "" }, stdio: ["pipe", "ignore", "ignore"] });
  daemon.stdin.end("norvane-e2e");
  await waitFor(() => spawnSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus",
    "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
    "org.freedesktop.secrets"], { encoding: "utf8" }).stdout.includes("true"), 10_000, "the keyring daemon");
  return daemon;
}

export async function openSettings(driver) {
  await bounded(driver.findElement(By.css(".profile-button")).then((b) => b.click()), "opening the settings");
  await bounded(waitFor(() => driver.executeScript("return !!document.querySelector('.settings-content')"),
    5_000, "the settings panel"), "the settings panel");
}

// Clicks a control of the page, scrolled into view first (the panel scrolls).
export async function click(driver, css, what) {
  await bounded((async () => {
    const control = await driver.findElement(By.css(css));
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", control);
    await control.click();
  })(), what);
}

export async function closeSettings(driver) {
  await click(driver, ".settings-content .close-button", "closing the settings");
}

export const text = (driver, css) => bounded(driver.executeScript(
  "return document.querySelector(arguments[0])?.textContent ?? null", css), `reading ${css}`);

// Signs in from the settings panel and waits for the account to show.
export async function signIn(driver) {
  await openSettings(driver);
  await click(driver, ".auth-card .primary-button", "sign in");
  await bounded(waitFor(async () => await text(driver, ".auth-info strong"), 20_000, "the account"), "the account",
    25_000);
}
