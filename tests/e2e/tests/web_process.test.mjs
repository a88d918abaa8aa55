// One web process draws every window's page; when it ends (a crash, the
// kernel's out-of-memory killer: here SIGKILL), the windows stay where they
// are and their pages come back, each note window telling the user that the
// last words typed before may be missing, and the keys typed afterwards are
// stored as ever. A process that ends three times within a minute is not
// started over again: the application shows its error and ends, closing the
// store as at any end. The keys go through the X server as a user's do, under
// openbox. A driver session ends with the web process of its pages, so the
// test starts the application itself and attaches a new session after each
// end (lib/attached.mjs).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { afterEach, describe, test } from "node:test";
import { makeHome } from "../lib/app.mjs";
import { startAttached } from "../lib/attached.mjs";
import { activeWindow, focusWindow, visibleWindows, xdotool } from "../lib/desktop.mjs";
import { sqlite, startWindowManager } from "../lib/library.mjs";
import { bounded, stopGroup, webProcessOf } from "../lib/processes.mjs";
import { element, saveWindowShot, storedNote } from "../lib/notes.mjs";
import { createNote, mustInvoke, waitFor, waitForNewHandle, waitForPage, windowState } from "../lib/windows.mjs";

const NOTICE = "This note was reloaded after a fault. The last words typed before it may be missing.";

// The host's limit on a page's answer to a close (kCloseAnswerLimit).
const ANSWER_LIMIT_MS = 4_000;

// The application under openbox, with a driver session on its library window.
async function startDesktop() {
  const home = makeHome();
  const wm = await startWindowManager(home);
  let app;
  try {
    app = await startAttached(home);
    const driver = await attachToLibrary(app);
    return {
      home, app, driver,
      async close() {
        try {
          await app.stop();
        } finally {
          await stopGroup(wm);
        }
      },
    };
  } catch (error) {
    await app?.stop();
    await stopGroup(wm);
    throw error;
  }
}

// A new driver session, switched to the library window once its page is up.
async function attachToLibrary(app) {
  const driver = await app.attach();
  await waitFor(async () => {
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      if (await driver.executeScript("return document.querySelector('.library-window') !== null")) return true;
    }
    return false;
  }, 15_000, "the library page");
  return driver;
}

// The handle of the note's window in the driver's current session.
async function noteHandle(driver, note) {
  const library = await driver.getWindowHandle();
  try {
    return await waitFor(async () => {
      for (const handle of await driver.getAllWindowHandles()) {
        await driver.switchTo().window(handle);
        const search = await driver.executeScript("return location.search");
        if (new URLSearchParams(search).get("noteId") === note.id) return handle;
      }
      return null;
    }, 15_000, "the note window's page");
  } finally {
    await driver.switchTo().window(library);
  }
}

// Kills the application's web process and resolves once another has taken
// its place.
async function killWebProcess(appPid) {
  const dead = await webProcessOf(appPid);
  process.kill(dead, "SIGKILL");
  return waitFor(async () => {
    const next = await webProcessOf(appPid, 500).catch(() => null);
    return next !== dead && next;
  }, 15_000, "a new web process");
}

async function inWindow(driver, handle, steps) {
  const library = await driver.getWindowHandle();
  await driver.switchTo().window(handle);
  try {
    return await steps();
  } finally {
    await driver.switchTo().window(library);
  }
}

// Waits for the library's cards to show the texts `expected`, in any order.
async function waitForCards(driver, expected) {
  const want = JSON.stringify([...expected].sort());
  await waitFor(async () => {
    const texts = await driver.executeScript(
      "return [...document.querySelectorAll('.note-card .note-card-preview')].map((p) => p.textContent)");
    return JSON.stringify(texts.sort()) === want;
  }, 15_000, `the library to list ${want}`);
}

// Opens the note's window in edit mode; resolves with its X window.
async function openNote(driver, note) {
  const before = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: note.id, edit: true } });
  const handle = await waitForNewHandle(driver, before);
  await inWindow(driver, handle, () => waitForPage(driver));
  return String(await waitFor(async () => (await windowState(driver, `note-${note.id}`)).xid, 5_000,
    "the note window to map"));
}

// What the note window shows once its page is up: the text in its editor
// and the fault notice, if any.
function noteShown(driver, handle) {
  return inWindow(driver, handle, async () => {
    const input = await element(driver, ".content-input", 15_000);
    const notice = await driver.executeScript("return document.querySelector('.fault-notice')?.textContent ?? null");
    return { content: await input.getAttribute("value"), notice };
  });
}

// Types at the end of the note's text as a user does and, given `expected`,
// waits for the store to hold it.
async function typeAtEnd(driver, note, xid, text, expected) {
  await inWindow(driver, await noteHandle(driver, note), async () => {
    // Edit mode gives the title the focus once the note has loaded; the caret
    // goes to the content after that (or is there already).
    await waitFor(() => driver.executeScript(
      "return ['title-input', 'content-input'].some((c) => document.activeElement?.classList.contains(c))"),
    15_000, "edit mode to focus the title");
    const input = await element(driver, ".content-input");
    await driver.executeScript("const t = arguments[0]; t.focus(); t.setSelectionRange(t.value.length, t.value.length);",
      input);
  });
  await focusWindow(xid);
  xdotool("type", text);
  assert.equal(activeWindow(), xid, "the window lost the keyboard focus while the keys were typed");
  if (expected !== undefined) {
    await waitFor(async () => (await storedNote(driver, note.id)).content === expected, 10_000,
      `the store to hold ${JSON.stringify(expected)}`);
  }
}

async function placement(driver, label) {
  const { x, y, width, height } = await windowState(driver, label);
  return { x, y, width, height };
}

// The web processes among the children of `pid`, at once.
function webChildren(pid) {
  const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
  return children.map(Number).filter((child) => {
    try {
      return fs.readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

const xWindowExists = (xid) => spawnSync("xdotool", ["getwindowname", xid], { timeout: 5_000 }).status === 0;

const count = (text, pattern) => text.match(pattern)?.length ?? 0;

describe("the windows' web process ending", () => {
  let desktop;
  afterEach(async () => {
    await desktop?.close();
    desktop = null;
  });

  test("after each of two kills the library lists the notes again and the note window, where it was, shows its stored text and the notice; keys typed afterwards are stored, through Alt+F4 too",
    async () => {
      desktop = await startDesktop();
      const { app } = desktop;
      let { driver } = desktop;
      const other = await createNote(driver, { content: "Other note" });
      const note = await createNote(driver, { content: "Draft" });
      const label = `note-${note.id}`;
      const xid = await openNote(driver, note);
      await typeAtEnd(driver, note, xid, " before", "Draft before");
      assert.deepEqual(await noteShown(driver, await noteHandle(driver, note)), { content: "Draft before", notice: null });
      const where = await placement(driver, label);

      let stored = "Draft before";
      for (const round of [1, 2]) {
        await killWebProcess(app.pid);
        driver = await attachToLibrary(app);
        await waitForCards(driver, [stored, "Other note"]);
        assert.deepEqual(await noteShown(driver, await noteHandle(driver, note)), { content: stored, notice: NOTICE },
          `round ${round}`);
        assert.deepEqual(await placement(driver, label), where, `the note window moved in round ${round}`);
        assert.equal((await windowState(driver, label)).xid, Number(xid), "the note window was made again");
        if (round === 1) await saveWindowShot(driver, label, "note-after-fault.png");
        stored += ` after${round}`;
        await typeAtEnd(driver, note, xid, ` after${round}`, stored);
      }
      await waitForCards(driver, [stored, "Other note"]);

      await typeAtEnd(driver, note, xid, " LAST WORDS");
      xdotool("key", "--clearmodifiers", "alt+F4");
      await waitFor(async () => !(await mustInvoke(driver, "shell:automation.window_labels")).includes(label),
        40_000, "the note window to close");
      assert.equal((await storedNote(driver, note.id)).content, `${stored} LAST WORDS`);
      assert.equal((await storedNote(driver, other.id)).content, "Other note");

      const log = app.log();
      for (const window of ["main", label])
        assert.equal(count(log, new RegExp(` warning shell: the web process of window ${window} ended: it crashed or was killed\\n`, "g")),
          2, log);
      assert.equal(count(log, /loading the pages of 2 window\(s\) again/g), 2, log);
      process.kill(app.pid, "SIGTERM");
      assert.equal(await bounded(app.exited, 15_000, "the application's end"), 0);
    });

  test("Alt+F4 on a note window whose page is not back yet closes it at once; the library then comes back",
    async () => {
      desktop = await startDesktop();
      const { app } = desktop;
      let { driver } = desktop;
      const note = await createNote(driver, { content: "Closing" });
      const xid = await openNote(driver, note);
      await typeAtEnd(driver, note, xid, " kept", "Closing kept");
      const dead = await webProcessOf(app.pid);
      process.kill(dead, "SIGKILL");
      // The new process is held as soon as it is there, so that no page can
      // come back in it until the close is done.
      let held;
      const deadline = Date.now() + 15_000;
      while (held === undefined && Date.now() < deadline) {
        held = webChildren(app.pid).find((pid) => pid !== dead);
        if (held !== undefined) process.kill(held, "SIGSTOP");
        else await sleep(2);
      }
      assert.ok(held, "no new web process");
      try {
        await focusWindow(xid);
        const logged = app.log().length;
        const pressed = Date.now();
        xdotool("key", "--clearmodifiers", "alt+F4");
        await waitFor(() => !xWindowExists(xid), ANSWER_LIMIT_MS + 5_000, "the note window to close");
        const took = Date.now() - pressed;
        // A page back in the new process before it was held would have been
        // asked: this close has to be one of a window without its page.
        assert.doesNotMatch(app.log().slice(logged), new RegExp(`asked the page of window note-${note.id} to close it`),
          "the new web process was held too late: the page was back and was asked");
        assert.ok(took < ANSWER_LIMIT_MS - 1_500, `closed after ${took} ms`);
      } finally {
        process.kill(held, "SIGCONT");
      }
      driver = await attachToLibrary(app);
      await waitForCards(driver, ["Closing kept"]);
      assert.deepEqual(await mustInvoke(driver, "shell:automation.window_labels"), ["main"]);
      assert.doesNotMatch(app.log(), /did not answer its close/);
    });

  test("the third kill within a minute shows the error with its cause; once it is closed the application ends with status 101, its notes stored and the store closed",
    async () => {
      desktop = await startDesktop();
      const { app, home } = desktop;
      let { driver } = desktop;
      const first = await createNote(driver, { content: "Kept one" });
      const second = await createNote(driver, { content: "Kept two" });
      const xid = await openNote(driver, second);
      await typeAtEnd(driver, second, xid, " and typed", "Kept two and typed");

      for (let end = 1; end <= 2; end++) {
        await killWebProcess(app.pid);
        driver = await attachToLibrary(app);
        await waitForCards(driver, ["Kept one", "Kept two and typed"]);
      }
      let ended = false;
      app.exited.then(() => (ended = true));
      process.kill(await webProcessOf(app.pid), "SIGKILL");

      // The windows go first: the error is in the end the only window shown.
      const dialog = await waitFor(() => {
        const shown = visibleWindows("Norvane");
        const role = (xid) => /= "(.*)"/.exec(spawnSync("xprop", ["-id", xid, "WM_WINDOW_ROLE"],
          { encoding: "utf8", timeout: 5_000 }).stdout ?? "")?.[1];
        return shown.length === 1 && role(shown[0]) === "fatal-error" && !xWindowExists(xid) && shown[0];
      }, 20_000, "the error window, alone on the screen");
      assert.equal(ended, false, "the application waits while its error is shown");
      const message = "Norvane has to close: the web process that shows its windows keeps ending\n" +
        "  caused by: the web process ended 3 times within a minute, the last time because it crashed or was killed";
      // Written before the dialog is shown; the pipes may bring it a moment later.
      await waitFor(() => app.stderr().includes(`norvane: ${message}\n`), 5_000, "the message on standard error");
      await waitFor(() => app.log().includes(` error shell: ${message}\n`), 5_000, "the message in the log");

      xdotool("windowfocus", "--sync", dialog, "key", "Return");
      assert.equal(await bounded(app.exited, 15_000, "the application's end"), 101);
      assert.deepEqual(visibleWindows("Norvane"), []);
      // Closed as at any end: its journal checkpointed and gone.
      assert.equal(fs.existsSync(path.join(home.appDataDir, "notes.db-wal")), false, "the store was left open");
      assert.equal(sqlite(home, "PRAGMA integrity_check").trim(), "ok");
      assert.deepEqual(sqlite(home, "SELECT id, content FROM notes ORDER BY content").trim().split("\n"),
        [`${first.id}|Kept one`, `${second.id}|Kept two and typed`]);
    });
});
