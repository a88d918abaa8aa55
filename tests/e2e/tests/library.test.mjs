// The library window in the real application: its cards for each type of
// note, search and filters, creating, editing elsewhere, pinning, deleting
// with the native question, and the sidebar state across a restart.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, test } from "node:test";
import { By, until } from "selenium-webdriver";
import { makeHome, openApp } from "../lib/app.mjs";
import {
  createNote, invoke, mustInvoke, waitFor, waitForNewHandle, windowLabels, windowState,
} from "../lib/windows.mjs";
import {
  cardByTitle, cardTitles, pressInDialog, sqlite, startWindowManager, waitForDialog,
  waitForDialogGone, waitForText, xpropState,
} from "../lib/library.mjs";
import { saveScreenshot } from "../lib/notes.mjs";

let home;
let wm;
let app;

async function openLibrary() {
  app = await openApp(home);
  await app.driver.wait(until.elementLocated(By.css(".library-window")), 10_000);
}

const item = (id, text, completed, position) => ({ id, text, completed, position });

before(async () => {
  home = makeHome();
  wm = await startWindowManager(home);
  // The first run makes the database; the notes are written through the host.
  await openLibrary();
  const { driver } = app;
  await createNote(driver, { title: "Weekly review", content: "What went well, what to change.", color: "lavender" });
  await createNote(driver, { title: "Old ideas", content: "Kept for later.", color: "coral" }).then((n) =>
    mustInvoke(driver, "update_note", { request: { id: n.id, archived: true, version: n.version } }));
  const plan = await createNote(driver, {
    type: "checklist", title: "Launch plan", content: "", color: "sky",
    checklistItems: [
      item("p1", "Draft the announcement", true, 0), item("p2", "Book the demo room", true, 1),
      item("p3", "Send invitations", false, 2), item("p4", "Rehearse the talk", false, 3),
      item("p5", "Collect feedback", false, 4),
    ],
  });
  await mustInvoke(driver, "update_note", { request: { id: plan.id, pinned: true, version: plan.version } });
  await createNote(driver, { title: "Groceries", content: "Milk, eggs, rye bread\nCoffee beans", color: "sand" });
  await app.close();
  app = undefined;
  // Voice notes only come from the notes service.
  const now = new Date().toISOString().replace("Z", "+00:00");
  sqlite(home, `INSERT INTO notes (id, type, title, content, color, pinned, archived, version, sync_state,
      created_at, updated_at, owner_id) VALUES ('voice-1', 'voice', 'Standup recap', 'transcript text',
      'mint', 0, 0, 1, 'synced', '${now}', '${now}', 'local');`);
  await openLibrary();
  await waitFor(async () => (await cardTitles(app.driver)).length === 4, 10_000, "four cards");
});

after(async () => {
  try {
    await app?.close();
  } finally {
    wm?.kill("SIGTERM");
  }
});

// The sidebar's width eases over a fifth of a second: a picture waits for its end.
const sidebarWidth = (driver, width) => waitFor(async () =>
  (await driver.executeScript("return document.querySelector('.library-sidebar').getBoundingClientRect().width")) === width,
5_000, `a sidebar ${width} px wide`);

const navCounts = (driver) => driver.executeScript(
  "return [...document.querySelectorAll('.side-nav .nav-item')].map((b) => " +
  "[b.querySelector('.nav-item-label').textContent, b.querySelector('.nav-count').textContent])");

test("each type of note has its card, the pinned one first; pictures of the window", async () => {
  const { driver } = app;
  assert.deepEqual(await cardTitles(driver), ["Launch plan", "Standup recap", "Groceries", "Weekly review"]);
  const voice = await cardByTitle(driver, "Standup recap");
  assert.equal(await voice.findElement(By.css(".note-card-voice")).getText(),
    "● Voice note · Open to play and read transcript");
  const plan = await cardByTitle(driver, "Launch plan");
  assert.equal((await plan.findElements(By.css(".checklist-preview-item"))).length, 3);
  assert.equal((await plan.findElements(By.css(".checklist-preview-item.completed"))).length, 2);
  assert.equal(await plan.findElement(By.css(".checklist-more")).getText(), "+2 more");

  await driver.manage().window().setRect({ width: 1180, height: 760 });
  await waitFor(async () => (await driver.executeScript("return innerWidth")) === 1180, 5_000, "the new size");
  await sidebarWidth(driver, 238);
  await saveScreenshot(driver, "library.png");
  await driver.findElement(By.css(".sidebar-toggle")).click();
  await sidebarWidth(driver, 64);
  await saveScreenshot(driver, "library-collapsed.png");
  await driver.findElement(By.css(".sidebar-toggle")).click();
  await sidebarWidth(driver, 238);
});

test("filters and search list the matching notes with their counts", async () => {
  const { driver } = app;
  assert.deepEqual(await navCounts(driver), [["All notes", "4"], ["Pinned", "1"], ["Archived", "1"]]);
  const tab = (label) => driver.findElement(By.xpath(`//button[contains(@class,'filter-tab') and .='${label}']`));

  await tab("Archived").click();
  await waitFor(async () => (await cardTitles(driver)).join() === "Old ideas", 5_000, "the archived note");
  assert.equal(await driver.findElement(By.css(".result-count")).getText(), "1 note");
  assert.equal(await driver.findElement(By.css(".page-heading h1")).getText(), "Archived");

  await driver.findElement(By.xpath("//nav//button[.//span[.='Pinned']]")).click();
  await waitFor(async () => (await cardTitles(driver)).join() === "Launch plan", 5_000, "the pinned note");
  assert.match(await tab("Pinned").getAttribute("class"), /\bactive\b/);

  await tab("All notes").click();
  const search = driver.findElement(By.css(".global-search input"));
  await search.sendKeys("COFFEE");
  await waitFor(async () => (await cardTitles(driver)).join() === "Groceries", 5_000, "the search hit");
  assert.equal(await driver.findElement(By.css(".result-count")).getText(), "1 note");
  await search.sendKeys("zzz");
  await waitForText(driver, ".empty-state h2", "No notes found");
  assert.match(await driver.findElement(By.css(".empty-state")).getText(), /Try a different search term\./);
  await driver.executeScript("arguments[0].select()", search);
  await search.sendKeys("\uE003"); // Backspace clears the selection
  await waitFor(async () => (await cardTitles(driver)).length === 4, 5_000, "the full list again");
  assert.equal(await driver.findElement(By.css(".result-count")).getText(), "4 notes");
  // The counts ignore the search and the active filter.
  assert.deepEqual(await navCounts(driver), [["All notes", "4"], ["Pinned", "1"], ["Archived", "1"]]);
});

test("New note creates a text note and opens its window", async () => {
  const { driver } = app;
  const before = await driver.getAllWindowHandles();
  await driver.findElement(By.xpath("//button[contains(@class,'primary-button') and contains(.,'New note')]")).click();
  await waitForNewHandle(driver, before);
  const labels = await windowLabels(driver);
  const label = labels.find((l) => l.startsWith("note-"));
  assert.ok(label, `a note window among ${labels}`);
  const id = label.slice("note-".length);
  const stored = await mustInvoke(driver, "get_note", { noteId: id });
  assert.deepEqual([stored.type, stored.title, stored.content, stored.color], ["text", "", "", "sand"]);
  // The newest note: right after the pinned one, as the host lists it for the next load.
  await waitFor(async () => (await cardTitles(driver)).length === 5, 5_000, "the new card");
  const hostOrder = (await mustInvoke(driver, "get_all_notes")).filter((n) => !n.archived);
  const cardOrder = [...hostOrder.filter((n) => n.pinned), ...hostOrder.filter((n) => !n.pinned)];
  assert.equal(cardOrder[1].id, id);
  assert.deepEqual(await cardTitles(driver), cardOrder.map((n) => n.title));
  await mustInvoke(driver, "delete_note", { noteId: id });
  await mustInvoke(driver, "close_note_window", { noteId: id });
  await mustInvoke(driver, "shell:event.emit", { event: "notes-changed" });
  await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, 10_000, "the window to close");
  await waitFor(async () => (await cardTitles(driver)).length === 4, 5_000, "four cards again");
});

test("a note changed through the host shows on its card after notes-changed", async () => {
  const { driver } = app;
  const note = (await mustInvoke(driver, "get_all_notes")).find((n) => n.title === "Groceries");
  await mustInvoke(driver, "update_note", {
    request: { id: note.id, title: "Groceries for Sunday", content: "Oat milk", version: note.version },
  });
  // Nothing reloads before the event.
  assert.ok((await cardTitles(driver)).includes("Groceries"));
  await mustInvoke(driver, "shell:event.emit", { event: "notes-changed" });
  await waitFor(async () => (await cardTitles(driver))[1] === "Groceries for Sunday", 5_000, "the changed card, now the newest unpinned one");
  const card = await cardByTitle(driver, "Groceries for Sunday");
  assert.equal(await driver.executeScript("return arguments[0].querySelector('.note-card-preview').textContent", card), "Oat milk");
});

async function openFromCard(driver, title) {
  const id = (await mustInvoke(driver, "get_all_notes")).find((n) => n.title === title).id;
  const before = await driver.getAllWindowHandles();
  await (await cardByTitle(driver, title)).findElement(By.css(".note-card-preview")).click();
  await waitForNewHandle(driver, before);
  const xid = await waitFor(async () => (await windowState(driver, `note-${id}`)).xid, 5_000, "the window to map");
  return { id, xid };
}

async function hoverAndClick(driver, card, css) {
  await driver.actions().move({ origin: card }).perform();
  await card.findElement(By.css(css)).click();
}

test("pin from a card moves the note first and keeps its open window on top", async () => {
  const { driver } = app;
  const { id, xid } = await openFromCard(driver, "Weekly review");
  assert.doesNotMatch(xpropState(xid), /_NET_WM_STATE_ABOVE/);

  await hoverAndClick(driver, await cardByTitle(driver, "Weekly review"), ".card-pin-btn");
  await waitFor(async () => (await cardTitles(driver))[0] === "Weekly review", 5_000, "the pinned note first");
  const pin = (await cardByTitle(driver, "Weekly review")).findElement(By.css(".card-pin-btn"));
  assert.match(await pin.getAttribute("class"), /\bactive\b/);
  assert.equal(await pin.getAttribute("aria-label"), "Unpin note");
  assert.equal((await mustInvoke(driver, "get_note", { noteId: id })).pinned, true);
  await waitFor(() => /_NET_WM_STATE_ABOVE/.test(xpropState(xid)), 5_000, "the window kept on top");
  assert.deepEqual(await navCounts(driver), [["All notes", "4"], ["Pinned", "2"], ["Archived", "1"]]);

  await mustInvoke(driver, "close_note_window", { noteId: id });
  await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, 10_000, "the window to close");
});

test("delete asks first: cancelling keeps the note, confirming removes its card and closes its window", async () => {
  const { driver } = app;
  const { id } = await openFromCard(driver, "Groceries for Sunday");

  await hoverAndClick(driver, await cardByTitle(driver, "Groceries for Sunday"), ".card-delete-btn");
  let dialog = await waitForDialog("Delete note");
  // The question is asked of the library window and nothing is deleted yet.
  assert.ok((await mustInvoke(driver, "get_note", { noteId: id })) !== null);
  await pressInDialog(dialog, "Escape");
  await waitForDialogGone("Delete note");
  assert.ok((await cardTitles(driver)).includes("Groceries for Sunday"));
  assert.ok((await windowLabels(driver)).includes(`note-${id}`));

  await hoverAndClick(driver, await cardByTitle(driver, "Groceries for Sunday"), ".card-delete-btn");
  dialog = await waitForDialog("Delete note");
  // Cancel is the default answer; the confirming button is the next one.
  await pressInDialog(dialog, "Tab", "Return");
  await waitForDialogGone("Delete note");
  await waitFor(async () => !(await cardTitles(driver)).includes("Groceries for Sunday"), 5_000, "the card to go");
  await waitFor(async () => !(await windowLabels(driver)).includes(`note-${id}`), 10_000, "the window to close");
  assert.deepEqual(await invoke(driver, "get_note", { noteId: id }), { ok: true, value: null });
  assert.deepEqual(await navCounts(driver), [["All notes", "3"], ["Pinned", "2"], ["Archived", "1"]]);
});

function xdotool(...args) {
  const run = spawnSync("xdotool", args, { encoding: "utf8", timeout: 10_000 });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${run.stderr}`);
  return run.stdout.trim();
}

// Gives the library window the keyboard focus, then presses each key as a user would.
async function pressInLibrary(driver, ...keys) {
  const xid = String(await waitFor(async () => (await windowState(driver, "main")).xid, 5_000, "the library window"));
  await waitFor(() => spawnSync("xdotool", ["windowactivate", "--sync", xid], { timeout: 10_000 }).status === 0 &&
    xdotool("getactivewindow") === xid, 10_000, "the library window to take the focus");
  for (const key of keys) xdotool("key", "--clearmodifiers", key);
}

// What has the keyboard focus in the library's page.
const focused = (driver) => driver.executeScript(`
  const el = document.activeElement;
  const card = el?.closest(".note-card");
  const title = card?.querySelector(".note-card-title")?.textContent ?? "";
  if (el === card) return "card " + title;
  if (card) return el.className.split(" ")[0] + " of " + title;
  if (el?.closest(".settings-content")) return "in the settings panel";
  return el?.className || el?.tagName;`);

const focusBecomes = (driver, what) => waitFor(async () => (await focused(driver)) === what, 5_000, `the focus on ${what}`);

test("from the keyboard: Tab reaches the cards in list order, Enter or Space opens one", async () => {
  const { driver } = app;
  const titles = await cardTitles(driver);
  const notes = await mustInvoke(driver, "get_all_notes");
  const idOf = (title) => notes.find((n) => n.title === title).id;
  await driver.executeScript("[...document.querySelectorAll('.filter-tab')].at(-1).focus()");
  await pressInLibrary(driver, "Tab");
  await focusBecomes(driver, `card ${titles[0]}`);
  // the focus ring of the text fields, once the card's transition has ended
  const ring = JSON.stringify(["rgb(112, 181, 202)", "rgba(8, 124, 168, 0.09) 0px 0px 0px 3px", "none"]);
  await waitFor(async () => JSON.stringify(await driver.executeScript(`
    const style = getComputedStyle(document.activeElement);
    return [style.borderTopColor, style.boxShadow, style.outlineStyle];`)) === ring, 5_000, "the focus ring");
  await saveScreenshot(driver, "library-card-focus.png");

  const opens = async (keys, title) => {
    const before = await driver.getAllWindowHandles();
    await pressInLibrary(driver, ...keys);
    await waitForNewHandle(driver, before);
    const label = `note-${idOf(title)}`;
    assert.ok((await windowLabels(driver)).includes(label), `the window of ${title}`);
    await mustInvoke(driver, "close_note_window", { noteId: idOf(title) });
    await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, 10_000, "the window to close");
  };
  await opens(["Return"], titles[0]);
  await focusBecomes(driver, `card ${titles[0]}`);
  // the card's buttons follow it and keep their keys
  await pressInLibrary(driver, "Tab");
  await focusBecomes(driver, `card-pin-btn of ${titles[0]}`);
  await pressInLibrary(driver, "Tab");
  await focusBecomes(driver, `card-delete-btn of ${titles[0]}`);
  await pressInLibrary(driver, "Tab");
  await focusBecomes(driver, `card ${titles[1]}`);
  await opens(["space"], titles[1]);
});

test("the settings panel takes the focus, keeps it, and gives it back to its button on Escape", async () => {
  const { driver } = app;
  await driver.executeScript("document.querySelector('.profile-button').focus()");
  await pressInLibrary(driver, "Return");
  await driver.wait(until.elementLocated(By.css(".settings-modal")), 5_000);
  await focusBecomes(driver, "in the settings panel");
  // nothing behind the overlay takes it
  const reached = [];
  for (let i = 0; i < 14; i += 1) {
    await pressInLibrary(driver, "Tab");
    reached.push(await focused(driver));
  }
  assert.deepEqual(reached, Array(14).fill("in the settings panel"));
  await pressInLibrary(driver, "Escape");
  await waitFor(async () => (await driver.findElements(By.css(".settings-modal"))).length === 0, 5_000, "the panel to close");
  await focusBecomes(driver, "profile-button");
});

test("the sidebar stays collapsed across a restart", async () => {
  await app.driver.findElement(By.css(".sidebar-toggle")).click();
  await app.driver.wait(until.elementLocated(By.css(".library-window.sidebar-collapsed")), 5_000);
  assert.equal(await app.driver.executeScript("return localStorage.getItem('norvane-sidebar')"), "collapsed");
  await app.close();
  app = undefined;

  await openLibrary();
  const { driver } = app;
  assert.match(await driver.findElement(By.css(".library-window")).getAttribute("class"), /\bsidebar-collapsed\b/);
  assert.equal(await driver.findElement(By.css(".sidebar-toggle")).getAttribute("aria-label"), "Expand sidebar");
  await driver.findElement(By.css(".sidebar-toggle")).click();
  await driver.wait(until.elementLocated(By.css(".library-window:not(.sidebar-collapsed)")), 5_000);
  assert.equal(await driver.executeScript("return localStorage.getItem('norvane-sidebar')"), "expanded");
});
