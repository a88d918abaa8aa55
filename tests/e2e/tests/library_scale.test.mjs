// The library window with ten thousand notes written straight into the
// database (a third of them checklists, of three or five items, some of them
// empty): the counts, a search for a note far down the list, scrolling
// through to its end with each card in its place, Tab from card to card past
// those first drawn, a save in a note window shown on the far note's card, and
// a pin from the keyboard far down that keeps the focus on its card.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { makeHome, openApp } from "../lib/app.mjs";
import { mustInvoke, waitFor, waitForNewHandle, waitForPage } from "../lib/windows.mjs";
import { cardTitles, scrollUntilCovered, waitForText } from "../lib/library.mjs";
import { element } from "../lib/notes.mjs";

const COUNT = 10_000;
// The seeding tool of the same build as the application under test.
const seeder = path.resolve(path.dirname(process.env.NORVANE_BIN), "../bench/seed_notes");

let app;
let notes;

before(async () => {
  if (!fs.existsSync(seeder)) throw new Error(`no seed_notes beside the application: ${seeder}`);
  const home = makeHome();
  const seeded = spawnSync(seeder, [home.env.XDG_DATA_HOME, String(COUNT)], { encoding: "utf8", timeout: 60_000 });
  if (seeded.status !== 0) throw new Error(`seed_notes failed: ${seeded.stderr}`);
  app = await openApp(home);
  await app.driver.manage().setTimeouts({ script: 30_000 });
  await waitForPage(app.driver);
  await waitForText(app.driver, ".result-count", `${COUNT} notes`, 30_000);
  notes = await mustInvoke(app.driver, "get_all_notes");
});

after(async () => {
  await app?.close();
});

const navCounts = (driver) => driver.executeScript(
  "return [...document.querySelectorAll('.side-nav .nav-item')].map((b) => " +
  "[b.querySelector('.nav-item-label').textContent, b.querySelector('.nav-count').textContent])");

test("the sidebar and the result count count every note; the first cards are the newest", { timeout: 60_000 }, async () => {
  const { driver } = app;
  assert.equal(notes.length, COUNT);
  assert.deepEqual(await navCounts(driver), [["All notes", "10000"], ["Pinned", "0"], ["Archived", "0"]]);
  const titles = await cardTitles(driver);
  assert.ok(titles.length > 0);
  assert.deepEqual(titles, notes.slice(0, titles.length).map((n) => n.title));
});

test("a search finds the card of the oldest note", { timeout: 60_000 }, async () => {
  const { driver } = app;
  const oldest = notes.at(-1);
  const search = await driver.findElement(By.css(".global-search input"));
  await search.sendKeys(oldest.title);
  await waitForText(driver, ".result-count", "1 note", 10_000);
  assert.deepEqual(await cardTitles(driver), [oldest.title]);
  await driver.executeScript("arguments[0].select()", search);
  await search.sendKeys("\uE003"); // Backspace clears the selection
  await waitForText(driver, ".result-count", `${COUNT} notes`, 10_000);
});

// The drawn cards, the scroll position and the view, in the workspace's scrolled coordinates.
const SNAPSHOT = `
  const view = document.querySelector(".workspace");
  const top = view.getBoundingClientRect().top - view.scrollTop;
  return {
    scrollTop: view.scrollTop, scrollHeight: view.scrollHeight, clientHeight: view.clientHeight,
    cards: [...document.querySelectorAll(".note-card")].map((card) => {
      const rect = card.getBoundingClientRect();
      return { title: card.querySelector(".note-card-title").textContent, top: rect.top - top, bottom: rect.bottom - top };
    }),
  };`;

// Where a grid of all the cards puts the top of each card: rows as tall as their
// tallest card, 12 px apart, from the top of the first.
function rowTopsOf(heightOf, columns, firstTop) {
  const tops = [];
  let top = firstTop;
  for (let i = 0; i < notes.length; i += columns) {
    const row = notes.slice(i, i + columns);
    for (const _ of row) tops.push(top);
    top += Math.max(...row.map(heightOf)) + 12;
  }
  return tops;
}

// What sets a card's height: its type and, for a checklist, which of the
// three rows it shows are empty and whether "+N more" follows them.
function lookOf(note) {
  if (note.type !== "checklist") return note.type;
  const rows = note.checklistItems.slice(0, 3).map((item) => (item.text === "" ? "_" : "x")).join("");
  return `checklist ${rows}${note.checklistItems.length > 3 ? " more" : ""}`;
}

// Each drawn card's own height, which its row may stretch: down to the end of
// its last block, with its padding and border, or its least height.
const NATURAL = `
  return [...document.querySelectorAll(".note-card")].map((card) => {
    const style = getComputedStyle(card);
    const blocks = [...card.children].filter((child) => child.tagName !== "BUTTON");
    const end = blocks.at(-1).getBoundingClientRect().bottom - card.getBoundingClientRect().top +
      parseFloat(style.paddingBottom) + parseFloat(style.borderBottomWidth);
    return { title: card.querySelector(".note-card-title").textContent, height: Math.max(parseFloat(style.minHeight), end) };
  });`;

test("scrolling to the end draws each card where the whole grid would put it", { timeout: 120_000 }, async () => {
  const { driver } = app;
  const titles = notes.map((n) => n.title);
  // wide enough for three columns, whose rows are as tall as their tallest card
  await driver.manage().window().setRect({ width: 1180, height: 760 });
  await waitFor(async () => (await driver.executeScript("return innerWidth")) === 1180, 5_000, "the new size");
  await waitFor(async () => (await driver.executeScript(SNAPSHOT)).cards.length > 12, 5_000, "more cards drawn");
  let height = null;
  const seen = new Map();
  const first = await driver.executeScript(SNAPSHOT);
  const columns = await driver.executeScript(
    "return new Set([...document.querySelectorAll('.note-card')].map((c) => c.getBoundingClientRect().left)).size");
  assert.equal(columns, 3);
  // Cards of one look are of one height, and the first cards hold every look.
  const natural = new Map();
  for (const card of await driver.executeScript(NATURAL)) {
    const look = lookOf(notes[titles.indexOf(card.title)]);
    natural.set(look, natural.get(look) ?? card.height);
    assert.ok(Math.abs(natural.get(look) - card.height) < 0.5, `${card.title}: ${card.height}, not ${natural.get(look)}`);
  }
  const looks = new Set(notes.map(lookOf));
  assert.deepEqual([...natural.keys()].sort(), [...looks].sort());
  assert.ok(new Set(natural.values()).size >= 2, JSON.stringify([...natural]));
  const expectedTops = rowTopsOf((n) => natural.get(lookOf(n)), columns, first.cards[0].top);
  for (const fraction of [0, 0.25, 0.5, 0.999, 1]) {
    const shot = await scrollUntilCovered(driver, fraction,
      { titles, snapshot: SNAPSHOT, scrollHeight: first.scrollHeight });
    // The drawn cards are a run of the list in its order ...
    const start = titles.indexOf(shot.cards[0].title);
    assert.deepEqual(shot.cards.map((c) => c.title), titles.slice(start, start + shot.cards.length), `at ${fraction}`);
    // ... the scroll height does not move as other cards are drawn ...
    height ??= shot.scrollHeight;
    assert.equal(shot.scrollHeight, height, `the scroll height at ${fraction}`);
    // ... each card sits where the whole grid would put it ...
    shot.cards.forEach((card, i) => {
      assert.ok(Math.abs(card.top - expectedTops[start + i]) < 1,
        `${card.title} at ${card.top}, not ${expectedTops[start + i]}, at ${fraction}`);
    });
    // ... and a card drawn again sits where it sat before.
    for (const card of shot.cards) {
      const before = seen.get(card.title);
      if (before) assert.deepEqual([card.top, card.bottom], before, `${card.title} at ${fraction}`);
      seen.set(card.title, [card.top, card.bottom]);
    }
    if (fraction === 1) {
      assert.equal(shot.cards.at(-1).title, titles.at(-1));
      const gridEnd = await driver.executeScript(
        "const view = document.querySelector('.workspace');" +
        "return document.querySelector('.notes-grid').getBoundingClientRect().bottom - view.getBoundingClientRect().top + view.scrollTop");
      // the grid's padding and border below its last row
      assert.equal(Math.round(gridEnd - shot.cards.at(-1).bottom), 15);
    }
  }
  await driver.executeScript("document.querySelector('.workspace').scrollTop = 0");
  await waitFor(async () => {
    const drawn = await cardTitles(driver);
    return drawn[0] === titles[0] && !drawn.includes(titles.at(-1));
  }, 10_000, "the cards of the top again");
});

test("Tab moves from card to card past the cards first drawn", { timeout: 120_000 }, async () => {
  const { driver } = app;
  const drawn = (await cardTitles(driver)).length;
  // Each card takes the focus itself, then its pin and delete buttons.
  const focused = () => driver.executeScript(`
    const target = document.activeElement;
    const card = target?.closest(".note-card");
    return card ? [card.querySelector(".note-card-title").textContent, target.className.split(" ")[0]] : null;`);
  await driver.executeScript("document.querySelector('.note-card').focus()");
  for (let i = 0; i < drawn + 3; i++) {
    for (const part of ["note-card", "card-pin-btn", "card-delete-btn"]) {
      if (i > 0 || part !== "note-card") await (await driver.switchTo().activeElement()).sendKeys(Key.TAB);
      const expected = [notes[i].title, part];
      await waitFor(async () => JSON.stringify(await focused()) === JSON.stringify(expected), 5_000,
        `the focus on ${expected.join(" ")}`);
    }
  }
  await driver.executeScript("document.activeElement.blur(); document.querySelector('.workspace').scrollTop = 0");
  await waitFor(async () => (await cardTitles(driver))[0] === notes[0].title, 10_000, "the cards of the top again");
});

test("a save in the window of a note far down shows on its card, now the first", { timeout: 60_000 }, async () => {
  const { driver } = app;
  const library = await driver.getWindowHandle();
  const far = notes.findLast((n) => n.type === "text");
  assert.ok(!(await cardTitles(driver)).includes(far.title));
  const handles = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: far.id, edit: true } });
  const window = await waitForNewHandle(driver, handles);
  try {
    await driver.switchTo().window(window);
    await waitForPage(driver);
    const content = await element(driver, ".content-input", 10_000);
    await content.sendKeys(" Saved from its window.");
    await (await element(driver, ".done-btn")).click();
    await element(driver, ".edit-btn", 10_000);
  } finally {
    await driver.switchTo().window(library);
  }
  await waitFor(async () => (await cardTitles(driver))[0] === far.title, 10_000, "the saved note's card first");
  // an autosave during slow typing may have shown part of the text first; the last save follows it
  await waitForText(driver, ".note-card .note-card-preview", `${far.content} Saved from its window.`, 10_000);
  assert.equal((await cardTitles(driver))[1], notes[0].title);
  await waitForText(driver, ".result-count", `${COUNT} notes`);
  await mustInvoke(driver, "close_note_window", { noteId: far.id });
  await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, 10_000, "the note window to close");
});

test("a pin from the keyboard far down keeps the focus on its card's button, wherever the card goes", { timeout: 120_000 }, async () => {
  const { driver } = app;
  await waitFor(async () => (await driver.executeScript(
    "const view = document.querySelector('.workspace'); view.scrollTop = view.scrollHeight / 2; return view.scrollTop > 0")),
  5_000, "the view halfway down");
  const focused = () => driver.executeScript(`
    const button = document.activeElement;
    const card = button?.closest(".note-card");
    return card ? { title: card.querySelector(".note-card-title").textContent, label: button.getAttribute("aria-label") } : null;`);
  // a card in the middle of the view
  const title = await waitFor(() => driver.executeScript(`
    const view = document.querySelector(".workspace").getBoundingClientRect();
    const middle = (view.top + view.bottom) / 2;
    const card = [...document.querySelectorAll(".note-card")].find((c) => {
      const r = c.getBoundingClientRect();
      return r.top <= middle && r.bottom >= middle;
    });
    card?.querySelector(".card-pin-btn").focus();
    return card?.querySelector(".note-card-title").textContent ?? null;`), 10_000, "a card in the middle of the view");
  const note = notes.find((n) => n.title === title);
  assert.ok(notes.indexOf(note) > 1000, `${title} is far down`);
  const { version } = await mustInvoke(driver, "get_note", { noteId: note.id });
  for (const [pinned, label] of [[true, "Unpin note"], [false, "Pin note"]]) {
    await (await driver.switchTo().activeElement()).sendKeys(Key.ENTER);
    // the card goes to the top, far out of the drawn rows, and the focus with it
    await waitFor(async () => (await cardTitles(driver))[0] === title, 10_000, `${title} first`);
    await waitFor(async () => JSON.stringify(await focused()) === JSON.stringify({ title, label }), 5_000,
      `the focus on the pin button of ${title}`);
    const stored = await mustInvoke(driver, "get_note", { noteId: note.id });
    assert.equal(stored.pinned, pinned);
  }
  // one request for each press
  assert.equal((await mustInvoke(driver, "get_note", { noteId: note.id })).version, version + 2);
  assert.ok(await driver.executeScript("return document.querySelector('.workspace').scrollTop > 0"));
});
