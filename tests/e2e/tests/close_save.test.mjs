// Nothing typed in a note window is lost when the window closes from outside:
// the window manager's close (Alt+F4, openbox's binding), the menu's Quit
// (Ctrl+Q) and SIGTERM all let the page save first, each within a bound when
// the page does not answer. The keys go through the X server as a user's do.
// Each close is also tried with the page held back on purpose, as a loaded
// machine holds it, whatever this machine's speed: its web process stopped for
// 200 ms, then running for 60 ms, over and over; or each key press keeping the
// page's script busy for 200 ms. The keys typed before the close are still on
// their way to the page when the close comes, and every one of them is stored.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { stutter, webProcessOf } from "../lib/processes.mjs";
import { focusWindow, holdClipboard, openDesktop, pressKeys, xdotool } from "../lib/desktop.mjs";
import { element, storedNote, waitForHandleGone } from "../lib/notes.mjs";
import { appPidOf, openForTyping, recordingHome, storedContent, typeInto } from "../lib/typing.mjs";
import { createNote, mustInvoke, waitFor, windowLabels, windowState } from "../lib/windows.mjs";

// The host's limit on a page's answer (kCloseAnswerLimit).
const ANSWER_LIMIT_MS = 4_000;
// How long the page is held after a long paste.
const PASTE_HOLD_MS = 8_000;

// Keeps the page of each window busy for `ms` at every key press that reaches
// it, after the page has taken it.
async function slowKeys(driver, handles, ms = 200) {
  const library = await driver.getWindowHandle();
  for (const handle of handles) {
    await driver.switchTo().window(handle);
    await driver.executeScript(`document.addEventListener("keydown", () => {
      const end = Date.now() + ${ms};
      while (Date.now() < end);
    }, true);`);
  }
  await driver.switchTo().window(library);
}

// The ways a test holds the page back while the keys are typed and the close
// comes; `start` is given the application's pid, the driver and the handles
// of the note windows typed in, and gives what to `end()` afterwards, if
// anything.
const HOLDS = [
  { name: "", start: async () => null },
  {
    name: ", with the web process stopped for 200 ms in every 260 ms",
    start: async ({ appPid }) => stutter(await webProcessOf(appPid)),
  },
  {
    name: ", with each key press keeping the page busy for 200 ms",
    start: ({ driver, handles }) => slowKeys(driver, handles),
  },
];

// Runs `steps` with the page held back as `hold` says, letting it run freely
// again afterwards in any case.
async function withHold(hold, context, steps) {
  const held = await hold.start(context);
  try {
    return await steps();
  } finally {
    await held?.end();
  }
}

// Records in the note page each answer it gives to the host's close request.
async function recordCloseAnswers(driver, handle) {
  const library = await driver.getWindowHandle();
  await driver.switchTo().window(handle);
  await driver.executeScript(`
    const ask = window.__norvane_close_request;
    window.__closeAnswers = [];
    window.__norvane_close_request = async (...args) => {
      const answer = await ask(...args);
      window.__closeAnswers.push(answer);
      return answer;
    };`);
  await driver.switchTo().window(library);
}

async function closeAnswers(driver, handle) {
  const library = await driver.getWindowHandle();
  await driver.switchTo().window(handle);
  const answers = await driver.executeScript("return window.__closeAnswers");
  await driver.switchTo().window(library);
  return answers;
}

describe("the window manager's close", () => {
  let desktop;
  before(async () => {
    desktop = await openDesktop({ ready: ".library-window" });
  });
  after(() => desktop?.close());

  for (const hold of HOLDS) {
    test(`Alt+F4 at once after typing stores the text${hold.name}`, async () => {
      const { driver } = desktop;
      const note = await createNote(driver, { content: "Draft" });
      const { handle, xid } = await openForTyping(driver, note);
      await withHold(hold, { appPid: appPidOf(desktop.home), driver, handles: [handle] }, async () => {
        await typeInto(xid, " LAST WORDS TYPED LATE");
        xdotool("key", "--clearmodifiers", "alt+F4");
        await waitForHandleGone(driver, handle, 40_000);
      });
      const { title, content } = await storedNote(driver, note.id);
      assert.deepEqual({ title, content }, { title: "", content: "Draft LAST WORDS TYPED LATE" });
    });
  }

  test("a save that fails keeps the window open with Could not save, and a quit then leaves it open and the application running", async () => {
    const { driver } = desktop;
    const library = await driver.getWindowHandle();
    const note = await createNote(driver, { content: "Doomed" });
    const { handle, xid } = await openForTyping(driver, note);
    await recordCloseAnswers(driver, handle);
    // Gone from the store behind the window's back: its saves fail.
    await mustInvoke(driver, "delete_note", { noteId: note.id });
    await typeInto(xid, " KEEP ME");
    await driver.switchTo().window(handle);
    const content = () => driver.executeScript("return document.querySelector('.content-input').value");
    await waitFor(async () => (await content()) === "Doomed KEEP ME", 5_000, "the typed text");
    await driver.switchTo().window(library);
    await pressKeys(xid, "alt+F4");
    await waitFor(async () => (await closeAnswers(driver, handle)).length === 1, 10_000, "the page's answer");
    await driver.switchTo().window(handle);
    assert.equal(await (await element(driver, ".autosave-status")).getText(), "Could not save");
    assert.equal(await content(), "Doomed KEEP ME");
    // The close left nothing of its own behind: the caret is where the typing
    // left it, and typing goes on there.
    assert.equal(await driver.executeScript("const t = document.querySelector('.content-input'); return [t.selectionStart, t.selectionEnd].join()"),
      `${"Doomed KEEP ME".length},${"Doomed KEEP ME".length}`);
    await driver.switchTo().window(library);
    await typeInto(xid, " AND MORE");
    await driver.switchTo().window(handle);
    await waitFor(async () => (await content()) === "Doomed KEEP ME AND MORE", 5_000, "the text typed after the close");
    await driver.switchTo().window(library);

    await pressKeys(String((await windowState(driver, "main")).xid), "ctrl+q");
    await waitFor(async () => (await closeAnswers(driver, handle)).length === 2, 10_000, "the page asked by the quit");
    assert.deepEqual(await closeAnswers(driver, handle), [false, false]);
    // Still running, with both windows, once the quit has had the answer.
    assert.deepEqual(await windowLabels(driver), ["main", `note-${note.id}`]);
    await driver.switchTo().window(handle);
    await driver.close();
    await driver.switchTo().window(library);
    await waitFor(async () => (await windowLabels(driver)).join() === "main", 10_000, "the note window closed");
  });

  test("a note window whose page never answers closes within the bound", async () => {
    const { driver } = desktop;
    const library = await driver.getWindowHandle();
    const note = await createNote(driver, { content: "Silent" });
    const { handle, xid } = await openForTyping(driver, note);
    await driver.switchTo().window(handle);
    // Held, so that it is not collected as a promise nobody can settle.
    await driver.executeScript("window.__norvane_close_request = () => (window.__held = new Promise(() => {}))");
    await driver.switchTo().window(library);
    await focusWindow(xid);
    const pressed = Date.now();
    xdotool("key", "--clearmodifiers", "alt+F4");
    await waitForHandleGone(driver, handle, ANSWER_LIMIT_MS + 5_000);
    const took = Date.now() - pressed;
    assert.ok(took >= ANSWER_LIMIT_MS - 500, `closed after ${took} ms, before the page could answer`);
    assert.ok(took < ANSWER_LIMIT_MS + 3_000, `closed after ${took} ms`);
    assert.deepEqual(await windowLabels(driver), ["main"]);
  });

  // The engine lays a pasted log out before the page runs anything else, about
  // a second a megabyte here; the page held in a script stands in for that,
  // whatever this machine's speed. The paste is stored while the page is held.
  test("a pasted log is stored while the page is still held by it, and keys typed after it are stored at Alt+F4", async () => {
    const { driver, home } = desktop;
    const library = await driver.getWindowHandle();
    const note = await createNote(driver, { content: "Log:" });
    const { handle, xid } = await openForTyping(driver, note);
    const log = Array.from({ length: 3_000 }, (_, i) => `10:00:${String(i % 60).padStart(2, "0")} INFO worker-${i % 8} served id=${i}`)
      .join("\n");
    assert.ok(log.length >= 64 * 1024);
    const releaseClipboard = await holdClipboard(log, home.env);
    try {
      await driver.switchTo().window(handle);
      // on the window: after the field's own handling of the paste
      await driver.executeScript(`window.addEventListener("paste", () => {
        const end = Date.now() + ${PASTE_HOLD_MS};
        while (Date.now() < end);
      });`);
      await driver.switchTo().window(library);
      await focusWindow(xid);
      xdotool("key", "--clearmodifiers", "ctrl+v");
      await waitFor(() => storedContent(home, note.id) === `Log:${log}`, PASTE_HOLD_MS - 2_000, "the pasted log to be stored");
      // answered once the hold is over
      await driver.switchTo().window(handle);
      await waitFor(() => driver.executeScript("return document.querySelector('.autosave-status')?.textContent === 'Saved'"),
        PASTE_HOLD_MS + 10_000, "the window to read Saved");
      await driver.switchTo().window(library);
      await typeInto(xid, " END");
      xdotool("key", "--clearmodifiers", "alt+F4");
      await waitForHandleGone(driver, handle, 40_000);
    } finally {
      releaseClipboard();
    }
    assert.equal(storedContent(home, note.id), `Log:${log} END`);
  });
});

// Each quit on a desktop of its own, closed before the next one opens.
describe("quitting", () => {
  let desktop;
  after(() => desktop?.close());

  for (const hold of HOLDS) {
    test(`Ctrl+Q in the library at once after typing in two note windows stores both texts and ends with status 0${hold.name}`, async () => {
      const { home, pid, exitStatus } = recordingHome();
      await desktop?.close();
      desktop = await openDesktop({ ready: ".library-window", home });
      const { driver } = desktop;
      const first = await createNote(driver, { content: "One" });
      const second = await createNote(driver, { content: "Two" });
      const one = await openForTyping(driver, first);
      const two = await openForTyping(driver, second);
      const libraryXid = String((await windowState(driver, "main")).xid);
      await withHold(hold, { appPid: pid(), driver, handles: [one.handle, two.handle] }, async () => {
        await typeInto(one.xid, " BEFORE-QUIT");
        await typeInto(two.xid, " ALSO-BEFORE-QUIT");
        await pressKeys(libraryXid, "ctrl+q");
        assert.equal(await exitStatus(40_000), "0");
      });
      // Read from the store once the process has gone: the saves the quit
      // waited for had landed.
      assert.equal(storedContent(home, first.id), "One BEFORE-QUIT");
      assert.equal(storedContent(home, second.id), "Two ALSO-BEFORE-QUIT");
    });

    test(`SIGTERM at once after typing stores the text and ends with status 0${hold.name}`, async () => {
      const { home, pid, exitStatus } = recordingHome();
      await desktop?.close();
      desktop = await openDesktop({ ready: ".library-window", home });
      const { driver } = desktop;
      const note = await createNote(driver, { content: "Session" });
      const { handle, xid } = await openForTyping(driver, note);
      await withHold(hold, { appPid: pid(), driver, handles: [handle] }, async () => {
        await typeInto(xid, " AT-THE-END-OF-THE-SESSION");
        process.kill(pid(), "SIGTERM");
        assert.equal(await exitStatus(40_000), "0");
      });
      assert.equal(storedContent(home, note.id), "Session AT-THE-END-OF-THE-SESSION");
    });
  }

  test("Ctrl+Q with a note page hung in a script ends within the bound, with status 0", async () => {
    const { home, exitStatus } = recordingHome();
    await desktop?.close();
    desktop = await openDesktop({ ready: ".library-window", home });
    const { driver } = desktop;
    const note = await createNote(driver, { content: "Stuck" });
    const { handle, xid } = await openForTyping(driver, note);
    const libraryXid = String((await windowState(driver, "main")).xid);
    await driver.switchTo().window(handle);
    await driver.executeScript("document.addEventListener('keydown', () => { for (;;); }, true)");
    // The key reaches the page before the quit's question does. The pages
    // share one web process: from here on none of them answers.
    await typeInto(xid, "x");
    await focusWindow(libraryXid);
    const pressed = Date.now();
    xdotool("key", "--clearmodifiers", "ctrl+q");
    assert.equal(await exitStatus(), "0");
    const took = Date.now() - pressed;
    assert.ok(took < ANSWER_LIMIT_MS + 3_000, `ended after ${took} ms`);
    assert.equal(storedContent(home, note.id), "Stuck");
  });
});
