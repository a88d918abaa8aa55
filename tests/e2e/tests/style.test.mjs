import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { makeHome, openApp } from "../lib/app.mjs";
import { mustInvoke, waitForPage } from "../lib/windows.mjs";
import { createFromLibrary, element, saveWindowShot, waitForHandleGone } from "../lib/notes.mjs";

let app;
let main;
before(async () => {
  app = await openApp(makeHome());
  main = await app.driver.getWindowHandle();
  await waitForPage(app.driver);
});
after(async () => {
  await app?.close();
});

test("a note window without its note still draws the colour stripe, as while it loads", async () => {
  const { driver } = app;
  const { handle, noteId } = await createFromLibrary(driver, "New note");
  await element(driver, ".zeveze-note-header");
  // The same window on the page of a note that does not exist shows the error view.
  const address = new URL(await driver.getCurrentUrl());
  address.searchParams.set("noteId", "no-such-note");
  await driver.get(address.href);
  await element(driver, ".zeveze-note.error");
  await saveWindowShot(driver, `note-${noteId}`, "note-error.png");

  // The loading view is gone too soon to be read; it is the same element with the class loading.
  for (const classes of ["zeveze-note error", "zeveze-note loading"]) {
    const stripe = await driver.executeScript(`
      const view = document.querySelector(".zeveze-note");
      view.className = arguments[0];
      const style = getComputedStyle(view, "::before");
      return { display: style.display, width: style.width, height: style.height,
        inner: view.clientHeight + "px", color: style.backgroundColor };`, classes);
    assert.deepEqual(stripe, {
      display: "block", width: "3px", height: stripe.inner, inner: stripe.inner, color: "rgb(210, 168, 78)",
    }, classes);
  }

  await driver.switchTo().window(main);
  await mustInvoke(driver, "close_note_window", { noteId });
  await waitForHandleGone(driver, handle);
});

test("the account details line has only its side padding, no margin", async () => {
  const { driver } = app;
  await driver.switchTo().window(main);
  const box = await driver.executeScript(`
    const line = document.createElement("div");
    line.className = "auth-details";
    line.textContent = "tid:oid";
    document.body.append(line);
    const style = getComputedStyle(line);
    const box = { margin: style.margin, padding: style.padding, size: style.fontSize };
    line.remove();
    return box;`);
  assert.deepEqual(box, { margin: "0px", padding: "0px 2px", size: "10px" });
});
