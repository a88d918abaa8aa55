// The library window's menu bar, used from the keyboard through the X server
// as a user would: the About dialog, the Edit items on the search field, full
// screen, and quitting. Full screen is the window manager's work: this file
// runs one (openbox).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import { makeHome, runApp } from "../lib/app.mjs";
import { chooseFromMenu, openDesktop, pressKeys, visibleWindows } from "../lib/desktop.mjs";
import { waitForDialog, waitForDialogGone, xpropState } from "../lib/library.mjs";
import { saveXWindowShot } from "../lib/notes.mjs";
import { mustInvoke, waitFor, windowState } from "../lib/windows.mjs";

let desktop;
let app;
before(async () => {
  desktop = await openDesktop({ ready: ".global-search input" });
  app = desktop.app;
});
after(() => desktop?.close());

// The menu bar's menus, in order.
const APP_MENU = 0;
const EDIT = 2;

async function libraryXid() {
  return waitFor(async () => (await windowState(app.driver, "main")).xid, 5_000, "the library window to map");
}

const searchValue = () => app.driver.executeScript(
  "return document.querySelector('.global-search input').value");

async function focusSearch(text) {
  const search = app.driver.findElement(By.css(".global-search input"));
  await app.driver.executeScript("arguments[0].value = ''; arguments[0].focus()", search);
  if (text) await search.sendKeys(text);
}

test("F10, Down, Return opens About Norvane with the product name and version 0.1.0", async () => {
  await chooseFromMenu(await libraryXid(), APP_MENU, "Return");
  const dialog = await waitForDialog("About Norvane");
  saveXWindowShot(dialog, "about.png");
  const texts = await mustInvoke(app.driver, "shell:automation.shown_texts", { title: "About Norvane" });
  for (const shown of ["Norvane", "0.1.0", "Norvane by Zintaro Assistant"])
    assert.ok(texts.includes(shown), `"${shown}" is not shown: ${JSON.stringify(texts)}`);
  // The authors are on the credits page.
  assert.ok(!texts.includes("Kovrel Team"), JSON.stringify(texts));
  await pressKeys(dialog, "alt+r");
  await waitFor(async () => (await mustInvoke(app.driver, "shell:automation.shown_texts", { title: "About Norvane" }))
    .includes("Kovrel Team"), 5_000, "the authors shown");
  await pressKeys(dialog, "Escape");
  await waitForDialogGone("About Norvane");
});

test("Copy and Paste of the Edit menu move text in the search field", async () => {
  const xid = await libraryXid();
  await focusSearch("rye");
  await chooseFromMenu(xid, EDIT, "a");
  await chooseFromMenu(xid, EDIT, "c");
  await pressKeys(xid, "End");
  await chooseFromMenu(xid, EDIT, "p");
  await waitFor(async () => (await searchValue()) === "ryerye", 5_000, "the pasted text");
  await chooseFromMenu(xid, EDIT, "a");
  await chooseFromMenu(xid, EDIT, "t");
  await waitFor(async () => (await searchValue()) === "", 5_000, "the cut");
  await chooseFromMenu(xid, EDIT, "p");
  await chooseFromMenu(xid, EDIT, "p");
  await waitFor(async () => (await searchValue()) === "ryeryeryerye", 5_000, "two pastes");
  await chooseFromMenu(xid, EDIT, "u");
  await waitFor(async () => (await searchValue()) === "ryerye", 5_000, "the undone paste");
  await chooseFromMenu(xid, EDIT, "r");
  await waitFor(async () => (await searchValue()) === "ryeryeryerye", 5_000, "the redone paste");
});

// The menu's shortcuts take the keys before the page: in a text field they
// must still do what the field would have done with them.
test("the Edit shortcuts act in the search field", async () => {
  const xid = await libraryXid();
  await focusSearch("oat");
  await pressKeys(xid, "ctrl+a", "ctrl+c", "End", "ctrl+v", "ctrl+v");
  await waitFor(async () => (await searchValue()) === "oatoatoat", 5_000, "the pasted text");
  await pressKeys(xid, "ctrl+z");
  await waitFor(async () => (await searchValue()) === "oatoat", 5_000, "the undone paste");
  await pressKeys(xid, "shift+ctrl+z");
  await waitFor(async () => (await searchValue()) === "oatoatoat", 5_000, "the redone paste");
  await pressKeys(xid, "ctrl+a", "ctrl+x");
  await waitFor(async () => (await searchValue()) === "", 5_000, "the cut");
  await pressKeys(xid, "ctrl+v");
  await waitFor(async () => (await searchValue()) === "oatoatoat", 5_000, "the paste of the cut");
});

// Each change goes through the window manager and a new layout of the page:
// on a loaded machine that takes a while.
test("F11 makes the library window full screen and back", async () => {
  const xid = await libraryXid();
  await pressKeys(xid, "F11");
  await waitFor(() => /_NET_WM_STATE_FULLSCREEN/.test(xpropState(xid)), 15_000, "full screen");
  await waitFor(async () => {
    const { width, height } = await windowState(app.driver, "main");
    return width === 1280 && height === 800;
  }, 15_000, "the window to fill the 1280 x 800 screen");
  await pressKeys(xid, "F11");
  await waitFor(() => !/_NET_WM_STATE_FULLSCREEN/.test(xpropState(xid)), 15_000, "full screen left");
  await waitFor(async () => (await app.driver.executeScript("return [innerWidth, innerHeight].join()")) === "800,600",
    15_000, "the page at 800 x 600 again");
});

test("Ctrl+Q ends the application cleanly, as closing its windows does", async () => {
  const running = String(await libraryXid());
  // A start of its own in another home, so that its exit status is seen.
  const run = runApp(makeHome(), [], 30_000);
  const xid = await waitFor(() => visibleWindows("Norvane").find((id) => id !== running),
    15_000, "the library window of the second home");
  await pressKeys(xid, "ctrl+q");
  const { code, signal, stdout, stderr } = await run;
  assert.equal(signal, null, stderr);
  assert.equal(code, 0, stderr);
  assert.match(stdout, /Initializing database at/);
});
