// Where the windows' pages come from. A release build keeps to its embedded
// pages even while a server answers at the development address; a
// development build (its executable in NORVANE_DEV_BIN) draws every window
// from `npm run dev` in ui/, and those pages reach the host.
import assert from "node:assert/strict";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { By, until } from "selenium-webdriver";
import { makeHome, openApp } from "../lib/app.mjs";
import { spawnGroup, stopGroup } from "../lib/processes.mjs";
import { createNote, invoke, mustInvoke, waitFor, waitForNewHandle, waitForPage } from "../lib/windows.mjs";

const DEV_ORIGIN = "http://127.0.0.1:1420";
const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../ui");

async function libraryHeading(driver) {
  const heading = await driver.wait(until.elementLocated(By.css(".library-window h1")), 15_000);
  await driver.wait(until.elementTextIs(heading, "All notes"), 5_000);
  return heading.getText();
}

describe("a release build", () => {
  let app;
  let server;
  const requests = [];

  before(async () => {
    // A page at the development address that would call the host if a view
    // ever showed it, and would report the answer.
    server = http.createServer((request, response) => {
      requests.push(request.url);
      response.setHeader("content-type", "text/html");
      response.end(`<!doctype html><title>development server</title><script>
        window.webkit?.messageHandlers?.norvane?.postMessage(JSON.stringify({ cmd: "get_all_notes", args: {} }))
          .then(() => fetch("/answered"), () => fetch("/refused"));
      </script>`);
    });
    server.listen(1420, "127.0.0.1");
    await Promise.race([
      once(server, "listening"),
      once(server, "error").then(([error]) => {
        throw new Error(`the test needs port 1420 free: ${error.message}`);
      }),
    ]);
    app = await openApp(makeHome());
  });
  after(async () => {
    await app?.close();
    server?.close();
  });

  test("loads its pages from the embedded table, not the development server", async () => {
    const { driver } = app;
    await libraryHeading(driver);
    assert.equal(await driver.getCurrentUrl(), "app://localhost/index.html");
    assert.deepEqual(requests, []);
  });

  test("never shows the development server's page, which so gets no host commands", async () => {
    const { driver } = app;
    // A new window is made, or not, before window.open returns.
    assert.equal(await driver.executeScript(`return window.open("${DEV_ORIGIN}/?noteId=n1&edit=false");`), null);
    // The host is asked about each load in turn, and the page has its answers
    // before the answer to a later bridge call: a load let through would be
    // on its way to the server ahead of a request sent after that answer (a
    // subresource, which the host is not asked about).
    const sent = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.location.href = "${DEV_ORIGIN}/";
      const frame = document.createElement("iframe");
      frame.src = "${DEV_ORIGIN}/frame";
      document.body.append(frame);
      // A task after the one that changed the address, which asks about its load.
      setTimeout(() => window.webkit.messageHandlers.norvane
        .postMessage(JSON.stringify({ cmd: "get_all_notes", args: {} }))
        .then(() => fetch("${DEV_ORIGIN}/after", { mode: "no-cors" }))
        .then(() => done("sent"), (error) => done(String(error))));`);
    assert.equal(sent, "sent");
    assert.deepEqual(requests, ["/after"]);
    assert.equal(await driver.getCurrentUrl(), "app://localhost/index.html");
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    // The library's own page still reaches the host.
    assert.deepEqual(await invoke(driver, "get_all_notes"), { ok: true, value: [] });
  });
});

const devBinary = process.env.NORVANE_DEV_BIN;

describe("a development build", { skip: devBinary ? false : "NORVANE_DEV_BIN names no development build" }, () => {
  let vite;
  let app;
  let viteLog = "";

  before(async () => {
    assert.ok(fs.existsSync(devBinary), `no development build at ${devBinary}`);
    vite = spawnGroup("npm", ["run", "dev"], { cwd: uiDir, stdio: ["ignore", "pipe", "pipe"] });
    vite.stdout.on("data", (chunk) => (viteLog += chunk));
    vite.stderr.on("data", (chunk) => (viteLog += chunk));
    let exited = false;
    vite.once("exit", () => (exited = true));
    await waitFor(async () => {
      if (exited) throw new Error(`npm run dev ended: ${viteLog}`);
      try {
        return (await fetch(`${DEV_ORIGIN}/`)).ok;
      } catch {
        return false;
      }
    }, 30_000, "the development server on port 1420");
    app = await openApp(makeHome({ app: devBinary }));
  });
  after(async () => {
    await app?.close();
    if (vite) await stopGroup(vite);
  });

  test("draws the library from the development server, whose page reaches the host", async () => {
    const { driver } = app;
    await libraryHeading(driver);
    assert.equal(await driver.getCurrentUrl(), `${DEV_ORIGIN}/index.html`);
    const scripts = await driver.executeScript("return [...document.scripts].map((s) => s.src)");
    assert.ok(scripts.some((src) => src.startsWith(`${DEV_ORIGIN}/src/`)), scripts.join());
    assert.deepEqual(await invoke(driver, "get_all_notes"), { ok: true, value: [] });
    assert.equal(typeof (await mustInvoke(driver, "shell:window.scale_factor")), "number");
  });

  test("opens a note's window from the development server too", async () => {
    const { driver } = app;
    const main = await driver.getWindowHandle();
    const note = await createNote(driver, { title: "Served by Vite" });
    const before = await driver.getAllWindowHandles();
    await mustInvoke(driver, "open_note_window", { request: { noteId: note.id, edit: false } });
    const handle = await waitForNewHandle(driver, before);
    await driver.switchTo().window(handle);
    await waitForPage(driver);
    assert.equal(await driver.getCurrentUrl(), `${DEV_ORIGIN}/?noteId=${note.id}&edit=false`);
    assert.equal((await mustInvoke(driver, "get_note", { noteId: note.id })).title, "Served by Vite");
    await driver.switchTo().window(main);
  });
});
