import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { makeHome, openApp } from "../lib/app.mjs";
import { createNote, mustInvoke, waitFor, waitForNewHandle, waitForPage, windowState } from "../lib/windows.mjs";
import {
  clickClose, createFromLibrary, element, saveWindowShot, storedNote, storedPlacement, waitForHandleGone,
} from "../lib/notes.mjs";

let app;
let home;
let main;
before(async () => {
  home = makeHome();
  app = await openApp(home);
  main = await app.driver.getWindowHandle();
  await waitForPage(app.driver);
});
after(async () => {
  await app?.close();
});

const cardTitled = (title) => By.xpath(`//div[contains(@class,"note-card")][h3[.="${title}"]]`);

async function cardFor(driver, title) {
  return waitFor(async () => (await driver.findElements(cardTitled(title)))[0], 5_000, `the card "${title}"`);
}

// Answers the shell's native question with the keyboard, as a user would:
// Return takes the default answer, Tab first moves to the other button.
function answerQuestion(keys) {
  const [id] = execFileSync("xdotool", ["search", "--sync", "--name", "^Delete note$"],
    { encoding: "utf8", timeout: 10_000 }).trim().split("\n");
  execFileSync("xdotool", ["windowfocus", "--sync", id], { timeout: 10_000 });
  execFileSync("xdotool", ["key", ...keys]);
}

test("typed text is saved by itself, and the note reopens with it where its window was moved and sized", async () => {
  const { driver } = app;
  // The library opens a new note in display mode.
  const { handle, noteId } = await createFromLibrary(driver, "New note");
  await (await element(driver, ".edit-btn")).click();
  const title = await element(driver, ".title-input");
  await waitFor(async () => (await driver.executeScript("return document.activeElement?.className")) === "title-input",
    5_000, "the title input to take the focus");
  await title.sendKeys("Trip to Lisbon");
  await (await element(driver, ".content-input")).sendKeys("Book the tram tour.", Key.ENTER, "Pack the camera.");
  const text = "Book the tram tour.\nPack the camera.";
  await waitFor(async () => (await storedNote(driver, noteId)).content === text, 5_000, "the autosave");
  assert.equal((await storedNote(driver, noteId)).title, "Trip to Lisbon");
  assert.equal(await (await element(driver, ".autosave-status")).getText(), "Saved");

  // The window is moved by the shell, not by the page: its moved events make
  // the page store the new place.
  await driver.manage().window().setRect({ x: 430, y: 170 });
  await waitFor(() => storedPlacement(home, noteId)?.x === 430, 5_000, "the placement save");
  assert.deepEqual(storedPlacement(home, noteId), { x: 430, y: 170, width: 350, height: 400 });
  await driver.manage().window().setRect({ width: 380, height: 430 });
  await waitFor(() => storedPlacement(home, noteId)?.width === 380, 5_000, "the size save");
  assert.deepEqual(storedPlacement(home, noteId), { x: 430, y: 170, width: 380, height: 430 });

  await (await element(driver, ".done-btn")).click();
  await element(driver, ".note-display");
  await saveWindowShot(driver, `note-${noteId}`, "text-note.png");
  await clickClose(driver);
  await driver.switchTo().window(main);
  await waitForHandleGone(driver, handle);

  // Reopened from its card in the library.
  const before = await driver.getAllWindowHandles();
  await (await cardFor(driver, "Trip to Lisbon")).click();
  const again = await waitForNewHandle(driver, before);
  const state = await windowState(driver, `note-${noteId}`);
  assert.deepEqual([state.x, state.y, state.width, state.height], [430, 170, 380, 430]);
  await driver.switchTo().window(again);
  await waitForPage(driver);
  assert.equal(await (await element(driver, ".note-title")).getText(), "Trip to Lisbon");
  assert.equal(await (await element(driver, ".note-text")).getText(), text);
  await clickClose(driver);
  await driver.switchTo().window(main);
  await waitForHandleGone(driver, again);
});

test("a checklist built in its window is ticked in display mode and shown ticked on its card", async () => {
  const { driver } = app;
  await driver.switchTo().window(main);
  const { handle, noteId } = await createFromLibrary(driver, "New checklist");
  // An empty checklist opens in edit mode even without the edit flag.
  await (await element(driver, ".title-input")).sendKeys("Weekend market");
  for (const [index, text] of ["Tomatoes", "Olive oil", "Bread"].entries()) {
    await (await element(driver, ".add-item-btn")).click();
    const rows = await waitFor(async () => {
      const inputs = await driver.findElements(By.css(".checklist-text-input"));
      return inputs.length === index + 1 && inputs;
    }, 5_000, `row ${index + 1}`);
    await rows[index].sendKeys(text);
  }
  await waitFor(async () => (await storedNote(driver, noteId)).checklistItems.length === 3, 5_000, "the autosave");
  assert.deepEqual((await storedNote(driver, noteId)).checklistItems.map((i) => [i.text, i.position, i.completed]),
    [["Tomatoes", 0, false], ["Olive oil", 1, false], ["Bread", 2, false]]);

  await (await element(driver, ".done-btn")).click();
  const boxes = await waitFor(async () => {
    const found = await driver.findElements(By.css(".checklist li input[type=checkbox]"));
    return found.length === 3 && found;
  }, 5_000, "the list in display mode");
  await boxes[1].click();
  await element(driver, ".checklist li.checked");
  await waitFor(async () => (await storedNote(driver, noteId)).checklistItems[1].completed, 5_000, "the tick");
  assert.deepEqual((await driver.findElements(By.css(".checklist li.checked"))).length, 1);
  await saveWindowShot(driver, `note-${noteId}`, "checklist.png");

  // The library reloads on the window's notes-changed and shows the tick.
  await driver.switchTo().window(main);
  const card = await cardFor(driver, "Weekend market");
  await waitFor(async () => (await card.findElements(By.css(".checklist-preview-item.completed"))).length === 1,
    5_000, "the ticked item on the card");
  const items = await card.findElements(By.css(".checklist-preview-item"));
  assert.deepEqual(await Promise.all(items.map((i) => i.getAttribute("textContent"))),
    ["Tomatoes", "Olive oil", "Bread"]);
  assert.equal(await (await card.findElement(By.css(".checklist-preview-item.completed")))
    .getAttribute("textContent"), "Olive oil");

  await driver.switchTo().window(handle);
  await clickClose(driver);
  await driver.switchTo().window(main);
  await waitForHandleGone(driver, handle);
});

test("delete in a note window asks natively: the default answer keeps it, Delete removes note, window and card", async () => {
  const { driver } = app;
  await driver.switchTo().window(main);
  const { handle, noteId } = await createFromLibrary(driver, "New note");
  await (await element(driver, ".edit-btn")).click();
  await (await element(driver, ".title-input")).sendKeys("Old receipts");
  await waitFor(async () => (await storedNote(driver, noteId)).title === "Old receipts", 5_000, "the autosave");
  await driver.switchTo().window(main);
  await cardFor(driver, "Old receipts");

  await driver.switchTo().window(handle);
  await (await element(driver, ".delete-btn")).click();
  answerQuestion(["Return"]);
  await waitFor(() => {
    try {
      execFileSync("xdotool", ["search", "--name", "^Delete note$"]);
      return false;
    } catch {
      return true; // no such window any more
    }
  }, 5_000, "the question to go");
  assert.notEqual(await storedNote(driver, noteId), null);

  await (await element(driver, ".delete-btn")).click();
  answerQuestion(["Tab", "Return"]);
  await driver.switchTo().window(main);
  await waitForHandleGone(driver, handle);
  assert.equal(await storedNote(driver, noteId), null);
  await waitFor(async () => (await driver.findElements(cardTitled("Old receipts"))).length === 0, 5_000,
    "the card to go");
});

test("long words in display mode wrap inside the window: a title and checklist items without spaces", async () => {
  const { driver } = app;
  await driver.switchTo().window(main);
  const address = `https://files.example.com/shared/${"x".repeat(70)}/agenda.pdf`;
  const note = await createNote(driver, {
    type: "checklist", title: "T".repeat(100), content: "",
    checklistItems: [
      { id: "long-1", text: address, completed: false, position: 0 },
      { id: "long-2", text: "y".repeat(120), completed: true, position: 1 },
    ],
  });
  const before = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: note.id, edit: false } });
  const handle = await waitForNewHandle(driver, before);
  await driver.switchTo().window(handle);
  await waitForPage(driver);
  await element(driver, ".checklist li");
  // Nothing is wider than its box, and nothing reaches past the content area's padding.
  const boxes = await driver.executeScript(`
    const area = document.querySelector(".zeveze-note-content");
    const style = getComputedStyle(area);
    const limit = area.getBoundingClientRect().right - parseFloat(style.paddingRight);
    const measure = (el) => ({ scroll: el.scrollWidth, client: el.clientWidth, right: el.getBoundingClientRect().right, limit });
    return {
      width: innerWidth,
      area: measure(area),
      title: measure(document.querySelector(".note-title")),
      items: [...document.querySelectorAll(".checklist li span")].map(measure),
    };`);
  assert.equal(boxes.width, 350);
  for (const [what, box] of [["area", boxes.area], ["title", boxes.title], ...boxes.items.map((b, i) => [`item ${i}`, b])]) {
    assert.ok(box.scroll <= box.client, `${what}: ${box.scroll} wide in ${box.client}`);
    if (what !== "area") assert.ok(box.right <= box.limit + 0.5, `${what}: right edge ${box.right} past ${box.limit}`);
  }
  // the words are broken onto several lines, not cut
  const lines = await driver.executeScript(
    "return [document.querySelector('.note-title'), ...document.querySelectorAll('.checklist li span')].map((el) => el.getClientRects().length > 1 || el.getBoundingClientRect().height > 30)");
  assert.deepEqual(lines, [true, true, true]);
  await saveWindowShot(driver, `note-${note.id}`, "long-words.png");
  await clickClose(driver);
  await driver.switchTo().window(main);
  await waitForHandleGone(driver, handle);
});

// Everything the edit view lays out, in the page's coordinates, and how the content area scrolls.
const EDIT_LAYOUT = `
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  };
  const area = document.querySelector(".zeveze-note-content");
  const actions = document.querySelector(".edit-actions");
  return {
    view: box(area), scrollTop: area.scrollTop, clientHeight: area.clientHeight, scrollHeight: area.scrollHeight,
    note: { scroll: document.querySelector(".zeveze-note").scrollHeight, client: document.querySelector(".zeveze-note").clientHeight },
    column: [document.querySelector(".title-input"), ...document.querySelectorAll(".checklist-edit-row"),
      document.querySelector(".add-item-btn, .content-input"), actions].map(box),
    status: box(actions.querySelector(".autosave-status")),
    done: box(actions.querySelector(".done-btn")),
  };`;

// One above the other, each inside the content area's width, and the status beside "Done".
function assertApart(layout, what) {
  const { column, view } = layout;
  for (let i = 1; i < column.length; i += 1) {
    assert.ok(column[i - 1].bottom <= column[i].top + 0.5,
      `${what}: part ${i - 1} (bottom ${column[i - 1].bottom}) runs into part ${i} (top ${column[i].top})`);
  }
  for (const [i, part] of column.entries()) {
    assert.ok(part.left >= view.left && part.right <= view.right, `${what}: part ${i} is wider than the content area`);
  }
  assert.ok(layout.status.right <= layout.done.left, `${what}: the status runs into "Done"`);
  assert.equal(layout.note.scroll, layout.note.client, `${what}: the note card itself overflows`);
}

const shown = (layout, part) => part.top >= layout.view.top - 0.5 && part.bottom <= layout.view.bottom + 0.5;

// Opens a note's window in edit mode and switches to it.
async function openInEditMode(driver, note) {
  await driver.switchTo().window(main);
  const before = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: note.id, edit: true } });
  const handle = await waitForNewHandle(driver, before);
  await driver.switchTo().window(handle);
  await waitForPage(driver);
  return handle;
}

async function closeNoteWindow(driver, handle) {
  await clickClose(driver);
  await driver.switchTo().window(main);
  await waitForHandleGone(driver, handle);
}

// A press of the pointer's first button, from the X server, at the middle of an element.
async function pointerClick(driver, xid, css, index = -1) {
  const [x, y] = await driver.executeScript(`
    const all = document.querySelectorAll(arguments[0]);
    const r = all[arguments[1] < 0 ? all.length + arguments[1] : arguments[1]].getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, css, index);
  execFileSync("xdotool", ["mousemove", "--sync", "--window", String(xid), String(x), String(y), "click", "1"],
    { timeout: 10_000 });
}

test("a long checklist scrolls in its window: rows, \"+ Add item\" and the actions never overlap", async () => {
  const { driver } = app;
  for (const count of [6, 20, 200]) {
    await driver.switchTo().window(main);
    const note = await createNote(driver, {
      type: "checklist", title: `${count} items`,
      checklistItems: Array.from({ length: count }, (_, i) => ({ id: `row-${count}-${i}`, text: `Item ${i + 1}`, completed: false, position: i })),
    });
    const handle = await openInEditMode(driver, note);
    const label = `note-${note.id}`;
    const { xid, width, height } = await windowState(driver, label);
    assert.deepEqual([width, height], [350, 400]);
    await waitFor(async () => (await driver.findElements(By.css(".checklist-edit-row"))).length === count, 5_000, "the rows");
    let layout = await driver.executeScript(EDIT_LAYOUT);
    assertApart(layout, `${count} items`);
    await saveWindowShot(driver, label, `checklist-${count}-top.png`);

    // Down to the end with the pointer's wheel.
    const [cx, cy] = [Math.round((layout.view.left + layout.view.right) / 2), Math.round((layout.view.top + layout.view.bottom) / 2)];
    execFileSync("xdotool", ["mousemove", "--sync", "--window", String(xid), String(cx), String(cy)], { timeout: 10_000 });
    await waitFor(async () => {
      const area = await driver.executeScript(EDIT_LAYOUT);
      if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) return true;
      execFileSync("xdotool", ["click", "--repeat", "20", "--delay", "10", "5"], { timeout: 10_000 });
      return false;
    }, 30_000, "the end of the list");

    // Each press of "+ Add item" adds one row, which shows with the button below it.
    for (let added = 1; added <= 3; added += 1) {
      await pointerClick(driver, xid, ".add-item-btn");
      await waitFor(async () => (await driver.findElements(By.css(".checklist-edit-row"))).length === count + added,
        5_000, `row ${count + added}`);
      layout = await driver.executeScript(EDIT_LAYOUT);
      assertApart(layout, `${count + added} items`);
      const rows = layout.column.slice(1, -2);
      assert.ok(shown(layout, rows.at(-1)), `${count + added} items: the new row is scrolled into view`);
      assert.ok(shown(layout, layout.column.at(-2)), `${count + added} items: "+ Add item" is in view`);
    }
    const last = (await driver.findElements(By.css(".checklist-text-input"))).at(-1);
    await pointerClick(driver, xid, ".checklist-text-input");
    await waitFor(async () => driver.executeScript(
      "return document.activeElement === [...document.querySelectorAll('.checklist-text-input')].at(-1)"),
    5_000, "the last item to take the focus");
    await last.sendKeys("Last of all");
    await waitFor(async () => {
      const items = (await storedNote(driver, note.id)).checklistItems;
      return items.length === count + 3 && items.at(-1).text === "Last of all" && items.at(-1).position === count + 2;
    }, 5_000, "the added items saved");
    await saveWindowShot(driver, label, `checklist-${count}-end.png`);
    await closeNoteWindow(driver, handle);
  }
});

test("a text note of 2,000 lines scrolls in display mode, and its text area leaves the actions in view", async () => {
  const { driver } = app;
  const content = Array.from({ length: 2000 }, (_, i) => `Line ${i + 1}`).join("\n");
  await driver.switchTo().window(main);
  const note = await createNote(driver, { title: "Long text", content });
  const handle = await openInEditMode(driver, note);
  const label = `note-${note.id}`;
  await element(driver, ".content-input");
  const layout = await driver.executeScript(EDIT_LAYOUT);
  assertApart(layout, "edit mode");
  // the text area scrolls itself, so the whole view fits
  assert.equal(layout.scrollHeight, layout.clientHeight);
  assert.ok(shown(layout, layout.column.at(-1)), "the actions are in view");
  await saveWindowShot(driver, label, "text-2000-edit.png");

  await (await element(driver, ".done-btn")).click();
  await element(driver, ".note-display");
  const display = await driver.executeScript(`
    const area = document.querySelector(".zeveze-note-content");
    const text = document.querySelector(".note-text");
    area.scrollTop = area.scrollHeight;
    return { scroll: area.scrollHeight, client: area.clientHeight, top: area.scrollTop,
      textBottom: text.getBoundingClientRect().bottom, areaBottom: area.getBoundingClientRect().bottom,
      note: document.querySelector(".zeveze-note").scrollHeight - document.querySelector(".zeveze-note").clientHeight };`);
  assert.ok(display.scroll > display.client * 50, JSON.stringify(display));
  assert.ok(display.top > 0, "the content area scrolls");
  assert.ok(display.textBottom <= display.areaBottom + 0.5, "the last line can be scrolled to");
  assert.equal(display.note, 0);
  await saveWindowShot(driver, label, "text-2000-end.png");
  await closeNoteWindow(driver, handle);
});
