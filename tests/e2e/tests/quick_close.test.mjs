// A close right after typing is as quick as the save it makes, whatever the
// input method: GTK's own, the IBus module with no IBus running, IBus with
// its key snooper and without it (as for the programs a user lists in
// IBUS_NO_SNOOPER_APPS), and fcitx5's GTK module. The last two hand every key
// they leave to the application back to the toolkit's queue, the host's key
// marker among them. A grab that outlasts a marker's wait for the keyboard
// holds the close back once. A marker that an input method held while the
// window's page was loaded again is not the new page's, and a page that went
// on without its marker says so in the log. Keys and clicks go through the X
// server as a user's do, under openbox.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";
import { makeHome } from "../lib/app.mjs";
import { focusWindow, xdotool } from "../lib/desktop.mjs";
import { INPUT_SETUPS, REQUEUEING_SETUPS } from "../lib/input_method.mjs";
import { storedNote, waitForHandleGone } from "../lib/notes.mjs";
import { whileStopped } from "../lib/processes.mjs";
import { inWindow, openForTyping, pointAt, typeInto, typingDesktop, waitForShown } from "../lib/typing.mjs";
import { createNote, mustInvoke, waitFor } from "../lib/windows.mjs";

// A close or Done right after typing, on an idle machine: the save's time and
// the window's end, with the keys still on their way taken first.
const QUICK_CLOSE_MS = 1_000;

// What the host logs when a page went on without a key marker it waited for.
const MARKER_MISSED = /waited \d+ ms for key marker \d+ and went on without it/;

// What a test started that must go afterwards, last first.
let cleanups = [];
afterEach(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  cleanups = [];
});

describe("a close right after typing, under every input method", () => {
  // Each ends a window of its own right after the keys, from the moment the
  // key or click goes: resolves once the window is gone or shows the text.
  const ENDS = [
    ["Alt+F4", null, async (driver, opened) => {
      xdotool("key", "--clearmodifiers", "alt+F4");
      await waitForHandleGone(driver, opened.handle, 40_000);
    }],
    ["the × button", ".close-btn", async (driver, opened) => {
      xdotool("click", "1");
      await waitForHandleGone(driver, opened.handle, 40_000);
    }],
    ["Done", ".done-btn", async (driver, opened, text) => {
      xdotool("click", "1");
      await waitForShown(driver, opened.handle, text, 40_000);
    }],
  ];

  for (const setup of [...INPUT_SETUPS, ...REQUEUEING_SETUPS]) {
    test(`${setup.name}: Alt+F4, × and Done right after typing end within ${QUICK_CLOSE_MS} ms, every key stored`, async () => {
      const { desktop, started: method } = await typingDesktop(setup, cleanups);
      const { driver, app } = desktop;
      const took = {};
      const stored = {};
      let markersTaken;
      for (const [how, button, end] of ENDS) {
        const note = await createNote(driver, { content: "Quick" });
        const opened = await openForTyping(driver, note);
        if (button) await pointAt(driver, note, opened.handle, button);
        await typeInto(opened.xid, " KEYS-RIGHT-BEFORE");
        const from = Date.now();
        await end(driver, opened, "Quick KEYS-RIGHT-BEFORE");
        took[how] = Date.now() - from;
        stored[how] = (await storedNote(driver, note.id)).content;
        if (how === "Done") {
          markersTaken = await inWindow(driver, opened.handle, () =>
            driver.executeScript("return window.__norvane_markers_seen()"));
        }
      }
      console.log(`${setup.name}: right after typing, ${Object.entries(took).map(([how, ms]) => `${how} took ${ms} ms`).join(", ")}`);
      if (method?.serves) assert.ok(await method.serves("norvane"), `${setup.name} had no input context of the application`);
      for (const [how] of ENDS) assert.equal(stored[how], "Quick KEYS-RIGHT-BEFORE", how);
      // The page took each of the markers that Done asks for once: behind the keys, then behind the
      // composition's end; under an IBus that answers keys later the click itself waits for one
      // first.
      assert.equal(markersTaken, /answering keys later/.test(setup.name) ? 3 : 2, "markers the page took for one Done");
      assert.doesNotMatch(app.output(), MARKER_MISSED);
      for (const [how, ms] of Object.entries(took)) assert.ok(ms < QUICK_CLOSE_MS, `${how} took ${ms} ms`);
    });
  }

  test("Alt+F4 held down: the window manager's grab outlasts one marker's wait, and the close waits for it once", async () => {
    const { desktop } = await typingDesktop(INPUT_SETUPS[0], cleanups);
    const { driver, app } = desktop;
    const note = await createNote(driver, { content: "Held" });
    const opened = await openForTyping(driver, note);
    await typeInto(opened.xid, " KEYS-BEFORE-A-LONG-PRESS");
    // The window manager closes on the press, and its grab of the keyboard
    // lasts until the keys are let go.
    xdotool("keydown", "--clearmodifiers", "alt+F4");
    try {
      await waitForHandleGone(driver, opened.handle, 40_000);
    } finally {
      xdotool("keyup", "alt+F4");
    }
    assert.equal((await storedNote(driver, note.id)).content, "Held KEYS-BEFORE-A-LONG-PRESS");
    const waits = app.output().match(new RegExp(`key marker for window note-${note.id} went after \\d+ ms without the keyboard back`, "g"));
    assert.equal(waits?.length, 1, "marker waits that ran out under one grab");
    assert.doesNotMatch(app.output(), MARKER_MISSED);
  });

  test("a key marker that the input method held while the page was loaded again is not the new page's; a wait that runs out is logged", async () => {
    const home = makeHome();
    // The host tells each marker press it hands on or drops.
    home.env.SPDLOG_LEVEL = "shell=debug";
    const { desktop, started: ibus } = await typingDesktop(
      REQUEUEING_SETUPS.find((setup) => /answering keys later/.test(setup.name)), cleanups, home);
    const { driver, app } = desktop;
    const note = await createNote(driver, { content: "Reloaded" });
    const { handle, xid } = await openForTyping(driver, note);
    await focusWindow(xid);
    const label = `note-${note.id}`;
    const press = (verdict) => new RegExp(`key marker press \\d+ \\(modifiers 0x[0-9a-f]+\\) of window ${label}: ${verdict}`, "g");
    const count = (pattern) => app.output().match(pattern)?.length ?? 0;

    await whileStopped(ibus.pids(), async () => {
      // A marker on its way into IBus, which holds it while its daemon is
      // stopped; then a new document in the window.
      await inWindow(driver, handle, () => mustInvoke(driver, "shell:window.key_marker"));
      await waitFor(() => count(press("handed to the view")) >= 2, 10_000, "the marker's presses handed to the view");
      await inWindow(driver, handle, async () => {
        await driver.executeScript("window.__before_reload = true; location.reload()");
        await waitFor(() => driver.executeScript(
          "return window.__before_reload === undefined && typeof window.__norvane_markers_seen === 'function' && document.readyState === 'complete'"),
        15_000, "the page loaded again");
      });
    });
    // IBus hands both presses back; the new page must not count them.
    const seen = () => inWindow(driver, handle, () => driver.executeScript("return window.__norvane_markers_seen()"));
    await waitFor(async () => count(press("dropped")) >= 2 || (await seen()) > 0, 15_000,
      "the held marker to come back");
    assert.equal(await seen(), 0, "the new page took a marker sent for the page before it");

    // The page's word that it went on without a marker reaches the log.
    await inWindow(driver, handle, () => driver.executeScript("window.__norvane_marker_missed(3, 20000)"));
    await waitFor(() => app.output().includes(
      `warning shell: the page of window ${label} waited 20000 ms for key marker 3 and went on without it: it had taken 0 marker(s)`),
    10_000, "the missed marker in the log");
  });
});

