// A note window comes on the display once its page has loaded, so that a
// click on Edit made as a user makes it, about 0.8 s after the window
// appeared, is taken: a window shown before held the host's main loop in its
// first draw for half a second or more while the page waited for its files,
// and showed "Loading…" past the click. Under mutter, for a note opened from
// a card that a search found, with real clicks through the X server.
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import { openDesktop, visibleWindows, xdotool } from "../lib/desktop.mjs";
import { cardByTitle, cardTitles } from "../lib/library.mjs";
import { inWindow } from "../lib/typing.mjs";
import { createNote, mustInvoke, waitFor, waitForNewHandle, windowState } from "../lib/windows.mjs";

const NOTE_TITLE = "Norvane";
// From the window on the display to the click, as a user who knows where
// Edit is.
const USER_REACTION_MS = 800;
const ROUNDS = 8;

let desktop;
before(async () => {
  desktop = await openDesktop({ windowManager: "mutter" });
});
after(async () => {
  await desktop?.close();
});

test(`a click on Edit ${USER_REACTION_MS} ms after a note window opened from a found card appears puts it in edit mode, ${ROUNDS} times in ${ROUNDS}`, async () => {
  const { driver } = desktop;
  const library = await driver.getWindowHandle();
  const note = await createNote(driver, { title: "Harbour walk", content: "Ferry at nine" });
  await createNote(driver, { title: "Tax forms", content: "Due in April" });
  const label = `note-${note.id}`;
  // The library lists the notes made behind its back once it loads again.
  await driver.navigate().refresh();
  await waitFor(async () => (await cardTitles(driver)).length === 2, 10_000, "the two cards");
  await (await driver.findElement(By.css(".global-search input"))).sendKeys("harbour");
  await waitFor(async () => (await cardTitles(driver)).join() === "Harbour walk", 5_000, "the search hit");

  let editAt = null; // Edit's middle, from the window's top left corner
  const missed = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const known = visibleWindows(NOTE_TITLE);
    const handles = await driver.getAllWindowHandles();
    await (await cardByTitle(driver, "Harbour walk")).click();
    const xid = await waitFor(() => visibleWindows(NOTE_TITLE).find((id) => !known.includes(id)), 10_000,
      "the note window on the display");
    const shownAt = Date.now();
    const handle = await waitForNewHandle(driver, handles);
    if (editAt === null) {
      // Where Edit lies in the window; the window opens in the same place
      // each round.
      editAt = await inWindow(driver, handle, () => waitFor(() => driver.executeScript(
        "const b = document.querySelector('.edit-btn'); if (!b) return null; const r = b.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];"),
      10_000, "the Edit button"));
    }
    const { x, y } = await windowState(driver, label);
    await sleep(Math.max(0, USER_REACTION_MS - (Date.now() - shownAt)));
    // One connection: the click comes after the move.
    xdotool("mousemove", String(Math.round(x + editAt[0])), String(Math.round(y + editAt[1])), "click", "1");
    const editing = await inWindow(driver, handle, () => waitFor(() => driver.executeScript(
      "return document.querySelector('.title-input') !== null"), 3_000, "edit mode").then(() => true, () => false));
    if (!editing) missed.push(round);
    await driver.switchTo().window(library);
    await mustInvoke(driver, "close_note_window", { noteId: note.id });
    await waitFor(() => !visibleWindows(NOTE_TITLE).includes(xid), 10_000, "the note window to close");
  }
  assert.deepEqual(missed, [], `the rounds whose click on Edit was not taken, of ${ROUNDS}`);
});
