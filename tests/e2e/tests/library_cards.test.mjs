// The library window's cards when cards of one type, title and item count
// differ in height, as they do when items are still empty, titles run long or
// a "+N more" line follows: six such checklists, then four hundred, scrolled
// through; and long words that stay inside their cards.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { invokeAll, makeHome, openApp } from "../lib/app.mjs";
import { mustInvoke, waitFor, waitForPage } from "../lib/windows.mjs";
import { scrollUntilCovered, waitForText } from "../lib/library.mjs";
import { saveScreenshot } from "../lib/notes.mjs";

let app;

before(async () => {
  app = await openApp(makeHome());
  await app.driver.manage().setTimeouts({ script: 30_000 });
  await waitForPage(app.driver);
  await app.driver.manage().window().setRect({ width: 1180, height: 760 });
  await waitFor(async () => (await app.driver.executeScript("return innerWidth")) === 1180, 5_000, "the new size");
});

after(async () => {
  await app?.close();
});

const item = (id, text, position) => ({ id, text, completed: position === 3, position });

// Checklists of five items; in every second one the first items are still empty, as "+ Add item"
// leaves them until the user types; every third has a title too long for one line.
function checklist(n) {
  const title = n % 3 === 2 ? `Packing list for the long trip across the mountains, number ${n}` : `List ${n}`;
  const texts = ["Tent", "Stove", "Maps", "Boots", "Water"].map((text, p) => (n % 2 === 1 && p < 2 ? "" : text));
  return {
    type: "checklist", title, content: "", color: "sky",
    checklistItems: texts.map((text, p) => item(`list-${n}-${p}`, text, p)),
  };
}

async function createNotes(driver, requests) {
  for (let i = 0; i < requests.length; i += 50) {
    const results = await invokeAll(driver, requests.slice(i, i + 50).map((request) => ["create_note", { request }]));
    const failed = results.find((r) => !r.ok);
    if (failed) throw new Error(`create_note failed: ${failed.error}`);
  }
}

// The library hears of the notes as it hears of a change made in another window.
async function reload(driver, count) {
  await driver.executeScript("window.__norvane_dispatch('notes-changed', null)");
  await waitForText(driver, ".result-count", `${count} notes`, 20_000);
}

// The page, the grid and the drawn cards, in the workspace's scrolled coordinates.
const DRAWN = `
  const view = document.querySelector(".workspace");
  const grid = document.querySelector(".notes-grid");
  const origin = view.getBoundingClientRect().top - view.scrollTop;
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top - origin, bottom: r.bottom - origin, left: r.left, right: r.right };
  };
  return {
    body: document.body.childElementCount,
    scrollTop: view.scrollTop, clientHeight: view.clientHeight, scrollHeight: view.scrollHeight,
    grid: grid ? box(grid) : null,
    cards: [...document.querySelectorAll(".note-card")].map((card) => ({
      title: card.querySelector(".note-card-title")?.textContent ?? "",
      ...box(card),
      visible: getComputedStyle(card).visibility === "visible" && card.offsetHeight > 0,
    })),
  };`;

function assertLaidOut(shot, what) {
  assert.ok(shot.body > 0 && shot.grid, `${what}: the page is drawn`);
  assert.ok(shot.cards.length > 0, `${what}: cards are drawn`);
  for (const card of shot.cards) {
    assert.ok(card.visible, `${what}: ${card.title} is shown`);
    assert.ok(card.left >= shot.grid.left && card.right <= shot.grid.right, `${what}: ${card.title} inside the grid`);
  }
  for (const [i, a] of shot.cards.entries()) {
    for (const b of shot.cards.slice(i + 1)) {
      const apart = a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5 || a.right <= b.left + 0.5 || b.right <= a.left + 0.5;
      assert.ok(apart, `${what}: ${a.title} and ${b.title} overlap`);
    }
  }
}

test("six checklists of one shape, three with empty items, are all drawn apart", async () => {
  const { driver } = app;
  await createNotes(driver, Array.from({ length: 6 }, (_, n) => checklist(n)));
  await reload(driver, 6);
  const shot = await driver.executeScript(DRAWN);
  assertLaidOut(shot, "six checklists");
  assert.equal(shot.cards.length, 6);
  // they do differ in height, which the grid must not trip over
  const heights = await driver.executeScript(`
    return [...document.querySelectorAll(".note-card-checklist")].map((list) => list.getBoundingClientRect().height)`);
  assert.ok(new Set(heights).size > 1, JSON.stringify(heights));
  await saveScreenshot(driver, "library-uneven-cards.png");
});

test("long words stay inside their cards", async () => {
  const { driver } = app;
  const address = `https://files.example.com/shared/${"x".repeat(90)}/agenda.pdf`;
  await createNotes(driver, [
    { type: "text", title: "W".repeat(100), content: "z".repeat(400), color: "mint" },
    {
      type: "checklist", title: "Q".repeat(100), content: "", color: "coral",
      checklistItems: [item("long-0", address, 0), item("long-1", "v".repeat(150), 1)],
    },
  ]);
  await reload(driver, 8);
  // Titles and item rows are cut with an ellipsis, a preview breaks its words: nothing reaches past
  // a card's padding, and no card is wider inside than its box.
  const outside = await driver.executeScript(`
    return [...document.querySelectorAll(".note-card")].flatMap((card) => {
      const name = card.querySelector(".note-card-title")?.textContent.slice(0, 8) ?? "";
      const edge = card.getBoundingClientRect().right - parseFloat(getComputedStyle(card).paddingRight);
      const parts = card.querySelectorAll(".note-card-title, .note-card-preview, .checklist-preview-item");
      const past = [...parts].filter((el) => el.getBoundingClientRect().right > edge + 0.5).map((el) => el.className);
      if (card.scrollWidth > card.clientWidth) past.push("note-card scrolls " + card.scrollWidth);
      return past.map((what) => name + ": " + what);
    });`);
  assert.deepEqual(outside, []);
  assertLaidOut(await driver.executeScript(DRAWN), "with long words");
});

test("four hundred of them are drawn apart and in order, scrolled through to the end", { timeout: 180_000 }, async () => {
  const { driver } = app;
  await createNotes(driver, Array.from({ length: 392 }, (_, n) => checklist(n + 6)));
  await reload(driver, 400);
  const notes = await mustInvoke(driver, "get_all_notes");
  // pinned first, then the host's order; none is pinned here
  const titles = notes.map((n) => n.title);
  // Down to the end, then back through it: once every card has been measured, the scroll height holds.
  let height = null;
  for (const [pass, fraction] of [[1, 0], [1, 0.2], [1, 0.45], [1, 0.7], [1, 0.95], [1, 1], [2, 0.5], [2, 0.2], [2, 0.8], [2, 0]]) {
    const shot = await scrollUntilCovered(driver, fraction, { titles, snapshot: DRAWN });
    assertLaidOut(shot, `at ${fraction}`);
    const start = titles.indexOf(shot.cards[0].title);
    assert.deepEqual(shot.cards.map((c) => c.title), titles.slice(start, start + shot.cards.length), `at ${fraction}`);
    if (pass === 1 && fraction === 1) height = shot.scrollHeight;
    if (pass === 2) assert.equal(shot.scrollHeight, height, `the scroll height at ${fraction}`);
    if (fraction === 1) assert.equal(shot.cards.at(-1).title, titles.at(-1));
  }
});
