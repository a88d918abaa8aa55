// Every key typed before a close is stored, however the keys reach the page
// and however the machine holds its processes back: through GTK's own input
// method, the IBus module with no IBus running, or a running IBus with its
// keyboard engine, with accents typed on a dead key; with IBus's processes,
// the web process or the application itself held back on purpose; and for the
// note window's own × button and Done, which the page takes ahead of keys
// still on their way to it. The keys and clicks go through the X server as a
// user's do.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { after, afterEach, describe, test } from "node:test";
import { makeHome } from "../lib/app.mjs";
import { focusWindow, openDesktop, pressKeys, xdotool } from "../lib/desktop.mjs";
import { INPUT_SETUPS, PINYIN_ENGINE, deadKeyLayout, startFcitx5, startIbus } from "../lib/input_method.mjs";
import { stutter, webProcessOf, whileStopped } from "../lib/processes.mjs";
import { storedNote, waitForHandleGone } from "../lib/notes.mjs";
import { appPidOf, clickOn, inWindow, openForTyping, recordingHome, storedContent, typeInto, typingDesktop }
  from "../lib/typing.mjs";
import { createNote, waitFor, windowState } from "../lib/windows.mjs";

// On an idle machine a close takes its save's time alone; the bound leaves a
// loaded test machine room while still failing a wait of seconds for keys
// that never come.
const PROMPT_CLOSE_MS = 2_500;
// A close or Done and its save, with a composition to end first, on a
// loaded machine; far below the 20 s a page waits for a lost marker.
const STEP_BOUND_MS = 10_000;

// What a test started that must go afterwards, last first.
let cleanups = [];
afterEach(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  cleanups = [];
});

const desktopWith = (setup, home) => typingDesktop(setup, cleanups, home);

// Presses the window manager's close and resolves with how long the window
// took to go.
async function altF4(driver, handle, timeoutMs = 40_000) {
  const pressed = Date.now();
  xdotool("key", "--clearmodifiers", "alt+F4");
  await waitForHandleGone(driver, handle, timeoutMs);
  return Date.now() - pressed;
}

describe("typing through an input method, with accents on a dead key", () => {
  // With IBus the page is also held back while the last words are typed and
  // closed: IBus answers each key later, and the two waits add up.
  for (const [setup, heldPage] of INPUT_SETUPS.map((one) => [one, one.name === "IBus running"])) {
    test(`${setup.name}: Alt+F4 stores every key at once, after an accent and with one still pending${heldPage ? ", the web process held back" : ""}`, async () => {
      const { desktop } = await desktopWith(setup);
      const { driver, home } = desktop;

      const note = await createNote(driver, { content: "Draft" });
      const first = await openForTyping(driver, note);
      await typeInto(first.xid, " caf");
      xdotool("key", "dead_acute", "e");
      const hold = heldPage ? stutter(await webProcessOf(appPidOf(home))) : null;
      let took;
      try {
        await typeInto(first.xid, " THEN-LATE");
        took = await altF4(driver, first.handle);
      } finally {
        await hold?.end();
      }
      console.log(`${setup.name}: Alt+F4 after a dead-key accent closed in ${took} ms`);
      assert.equal((await storedNote(driver, note.id)).content, "Draft café THEN-LATE");
      if (!heldPage) assert.ok(took < PROMPT_CLOSE_MS, `the window took ${took} ms to close`);

      // An accent still waiting for its letter when the close comes is kept
      // as the accent itself, as the input method gives it when the next key
      // makes no letter with it; no close waits for a letter.
      const next = await createNote(driver, { content: "Next" });
      const second = await openForTyping(driver, next);
      await typeInto(second.xid, " PENDING");
      xdotool("key", "dead_acute");
      const pendingTook = await altF4(driver, second.handle);
      console.log(`${setup.name}: Alt+F4 with an accent pending closed in ${pendingTook} ms`);
      assert.equal((await storedNote(driver, next.id)).content, "Next PENDING´");
      assert.ok(pendingTook < PROMPT_CLOSE_MS, `the window took ${pendingTook} ms to close`);
    });
  }

  test("IBus held back in turn with the web process: Alt+F4 and SIGTERM on the focused note window store every key", async () => {
    const { home, pid, exitStatus } = recordingHome();
    const { desktop, started: ibus } = await desktopWith({ start: (h) => startIbus(h) }, home);
    const { driver } = desktop;
    const held = [...ibus.pids(), await webProcessOf(pid())];

    const closed = await createNote(driver, { content: "Closed" });
    const one = await openForTyping(driver, closed);
    const ended = await createNote(driver, { content: "Ended" });
    const two = await openForTyping(driver, ended);

    let hold = stutter(held);
    try {
      await typeInto(one.xid, " SLOW-IME-KEYS");
      await altF4(driver, one.handle);
    } finally {
      await hold.end();
    }
    assert.equal((await storedNote(driver, closed.id)).content, "Closed SLOW-IME-KEYS");

    hold = stutter(held);
    try {
      await typeInto(two.xid, " AT-THE-END");
      process.kill(pid(), "SIGTERM");
      assert.equal(await exitStatus(40_000), "0");
    } finally {
      await hold.end();
    }
    assert.equal(storedContent(home, ended.id), "Ended AT-THE-END");
  });
});

// What a test types into a note: keys left in a composition still in
// progress, and the text the input method gives for them when the text box
// loses the keyboard.
const PENDING_ACCENT = {
  name: "an accent on a dead key waiting for its letter",
  type: async (xid) => {
    await typeInto(xid, " PENDING");
    xdotool("key", "dead_acute");
  },
  kept: " PENDING´",
};
const PENDING_WORD = {
  name: "a Pinyin word still being composed",
  // A space takes the first word's first candidate; the second is still being
  // composed when the close comes.
  type: (xid) => typeInto(xid, " nihao shijie"),
  kept: " 你好世界",
};

// The same with IBus held back from the first key to the end of the close:
// the click comes while IBus has not answered the last keys of the word.
const PENDING_WORD_IBUS_BEHIND = { ...PENDING_WORD, name: "a Pinyin word still being composed, IBus behind the keys", holdIbus: true };

// The ways a note window closes, each on a window of its own; `quits` end
// the application, and come last.
const CLOSES = {
  "Alt+F4": { run: ({ driver, opened }) => altF4(driver, opened.handle) },
  "the × button": {
    run: async ({ driver, note, opened }) => {
      await clickOn(driver, note, opened.handle, ".close-btn");
      await waitForHandleGone(driver, opened.handle, 40_000);
    },
  },
  Done: {
    run: async ({ driver, home, note, opened }) => {
      await clickOn(driver, note, opened.handle, ".done-btn");
      const library = await driver.getWindowHandle();
      await driver.switchTo().window(opened.handle);
      await waitFor(() => driver.executeScript("return document.querySelector('.note-text') !== null"), 40_000,
        "the note shown out of edit mode");
      await driver.switchTo().window(library);
      await waitFor(() => storedContent(home, note.id) !== note.content, 40_000, "a save");
    },
  },
  "Ctrl+Q in the library": {
    quits: true,
    run: async ({ driver }) => pressKeys(String((await windowState(driver, "main")).xid), "ctrl+q"),
  },
  SIGTERM: { quits: true, run: ({ pid }) => process.kill(pid(), "SIGTERM") },
};

describe("a composition still in progress when a note window closes is kept as the input method gives it", () => {
  // Each run is one application under one input setup; under IBus the
  // engine of each step is put in force before it.
  const INTL = "xkb:us:intl:eng";
  const RUNS = [
    {
      setup: { name: "IBus running", start: (home) => startIbus(home, { engine: INTL }) },
      steps: [
        [INTL, PENDING_ACCENT, "Alt+F4"],
        [INTL, PENDING_ACCENT, "the × button"],
        [INTL, PENDING_ACCENT, "Done"],
        [INTL, PENDING_ACCENT, "SIGTERM"],
      ],
    },
    {
      setup: { name: "IBus running", start: (home) => startIbus(home, { engine: PINYIN_ENGINE }) },
      steps: [
        [PINYIN_ENGINE, PENDING_WORD, "the × button"],
        [PINYIN_ENGINE, PENDING_WORD, "Done"],
        [PINYIN_ENGINE, PENDING_WORD_IBUS_BEHIND, "the × button"],
        [PINYIN_ENGINE, PENDING_WORD_IBUS_BEHIND, "Done"],
        [PINYIN_ENGINE, PENDING_WORD, "Alt+F4"],
        [INTL, PENDING_ACCENT, "Ctrl+Q in the library"],
      ],
    },
    {
      setup: INPUT_SETUPS[0],
      steps: ["Alt+F4", "the × button", "Done", "Ctrl+Q in the library"].map((close) => [null, PENDING_ACCENT, close]),
    },
    {
      setup: { name: "fcitx5", start: (home) => startFcitx5(home) },
      steps: ["Alt+F4", "the × button", "Done", "SIGTERM"].map((close) => [null, PENDING_ACCENT, close]),
    },
  ];
  for (const { setup, steps } of RUNS) {
    const title = `${setup.name}: ` +
      steps.map(([engine, typed, close]) => `${close} with ${typed.name}${engine ? ` (${engine})` : ""}`).join("; ");
    test(title, async () => {
      const { home, pid, exitStatus } = recordingHome();
      const { desktop, started: ibus } = await desktopWith(setup, home);
      const { driver } = desktop;
      const notes = [];
      for (const [engine, typed, close] of steps) {
        const note = await createNote(driver, { content: "Note" });
        const opened = await openForTyping(driver, note);
        if (engine) ibus.engine(engine);
        const behind = typed.holdIbus ? stutter(ibus.pids(), { stopMs: 150, runMs: 10 }) : null;
        let started;
        try {
          await typed.type(opened.xid);
          started = Date.now();
          await CLOSES[close].run({ driver, home, pid, note, opened });
        } finally {
          await behind?.end();
        }
        if (CLOSES[close].quits) assert.equal(await exitStatus(40_000), "0");
        notes.push([note, typed, close, Date.now() - started]);
      }
      const stored = notes.map(([note, , close]) => [close, storedContent(home, note.id)]);
      assert.deepEqual(stored, notes.map(([, typed, close]) => [close, "Note" + typed.kept]));
      // A marker that the input method held would keep its close waiting
      // for the page's limit (20 s).
      for (const [, , close, took] of notes) assert.ok(took < STEP_BOUND_MS, `${close} took ${took} ms`);
    });
  }
});

describe("a composition ended by a loss of the keyboard comes after the keys typed before it", () => {
  // The web process is stopped while the keys are typed and Alt+F4 is
  // pressed, whose grab takes the keyboard from the window for a moment: the
  // keys wait in the view's queue, and what the input method gives when the
  // window loses the keyboard must not pass them.
  for (const setup of INPUT_SETUPS) {
    test(`${setup.name}: Alt+F4 with an accent pending and the page stopped`, async () => {
      const { desktop } = await desktopWith(setup);
      const { driver, home } = desktop;
      const web = await webProcessOf(appPidOf(home));
      const note = await createNote(driver, { content: "Closed" });
      const { handle, xid } = await openForTyping(driver, note);
      await whileStopped(web, async () => {
        await typeInto(xid, " PENDING");
        xdotool("key", "dead_acute");
        xdotool("key", "--clearmodifiers", "alt+F4");
        await sleep(1_000);
      });
      await waitForHandleGone(driver, handle, 40_000);
      assert.equal((await storedNote(driver, note.id)).content, "Closed PENDING´");
    });
  }
});

describe("a close while the machine holds a process back", () => {
  test("the application itself stopped for 4 s while a close is under way stores every key", async () => {
    const { desktop } = await desktopWith(INPUT_SETUPS[0]);
    const { driver, home } = desktop;
    const note = await createNote(driver, { content: "Host" });
    const { handle, xid } = await openForTyping(driver, note);
    // Each key keeps the page busy, so that most are still queued in the
    // application when it stops.
    const library = await driver.getWindowHandle();
    await driver.switchTo().window(handle);
    await driver.executeScript(`document.addEventListener("keydown", () => {
      const end = Date.now() + 150;
      while (Date.now() < end);
    }, true);`);
    await driver.switchTo().window(library);
    await typeInto(xid, " HELD-HOST-KEYS");
    const app = appPidOf(home);
    xdotool("key", "--clearmodifiers", "alt+F4");
    await sleep(100);
    await whileStopped(app, () => sleep(4_000));
    await waitForHandleGone(driver, handle, 40_000);
    assert.equal((await storedNote(driver, note.id)).content, "Host HELD-HOST-KEYS");
  });

  for (const [button, css, after] of [
    ["the × button", ".close-btn", "closes"],
    ["Done", ".done-btn", "leaves edit mode"],
  ]) {
    test(`${button}, clicked at once after typing with the web process held back, stores every key and ${after}`, async () => {
      const { desktop } = await desktopWith(INPUT_SETUPS[0]);
      const { driver, home } = desktop;
      const note = await createNote(driver, { content: "Clicked" });
      const { handle, xid } = await openForTyping(driver, note);
      const hold = stutter(await webProcessOf(appPidOf(home)));
      try {
        await typeInto(xid, " LATE-CLICK-KEYS");
        await clickOn(driver, note, handle, css);
        if (css === ".close-btn") {
          await waitForHandleGone(driver, handle, 40_000);
        } else {
          await waitFor(async () => (await storedNote(driver, note.id)).content !== "Clicked", 40_000, "a save");
        }
      } finally {
        await hold.end();
      }
      assert.equal((await storedNote(driver, note.id)).content, "Clicked LATE-CLICK-KEYS");
      if (css === ".done-btn") {
        await driver.switchTo().window(handle);
        await waitFor(async () => (await driver.executeScript(
          "return document.querySelector('.note-text')?.textContent")) === "Clicked LATE-CLICK-KEYS", 10_000,
        "the note shown out of edit mode");
      }
    });
  }
});

describe("work is saved while it goes on", () => {
  // The longest an autosave waits after the first change it has not saved,
  // and room for that save's own time.
  const SAVE_WAIT_MS = 2_000;
  const SAVE_MARGIN_MS = 1_000;

  test("steady typing that never pauses is in the store while it goes on and when the application is killed in the middle of it", async () => {
    const { desktop } = await desktopWith(INPUT_SETUPS[0]);
    const { driver, home } = desktop;
    const note = await createNote(driver, { content: "Steady" });
    const { handle, xid } = await openForTyping(driver, note);
    // When the page had each length of its text: what it had a save's wait
    // (and a margin) before a moment is what the store must hold by then.
    await inWindow(driver, handle, () => driver.executeScript(`
      const input = document.querySelector(".content-input");
      window.__lengths = [];
      input.addEventListener("input", () => window.__lengths.push([Date.now(), input.value.length]));`));
    await focusWindow(xid);
    // Keys at xdotool's pace (60 ms apart, or less), more of them than the
    // test waits for: never the 650 ms pause the autosave waits for.
    const text = " " + "typing along without a pause ".repeat(11).slice(0, 299);
    const typist = spawn("xdotool", ["type", "--delay", "60", text], { stdio: "ignore" });
    cleanups.push(() => typist.exitCode === null && typist.kill("SIGKILL"));
    const started = Date.now();
    // What the store held, and when, while the keys came.
    const held = [];
    while (Date.now() - started < 5_000) {
      held.push([Date.now(), storedContent(home, note.id)]);
      await sleep(250);
    }
    const lengths = await inWindow(driver, handle, () => driver.executeScript("return window.__lengths"));
    const killedAt = Date.now();
    process.kill(appPidOf(home), "SIGKILL");
    typist.kill("SIGKILL");
    held.push([killedAt, storedContent(home, note.id)]);
    const due = (at) => lengths.filter(([typed]) => typed <= at - SAVE_WAIT_MS - SAVE_MARGIN_MS).at(-1)?.[1] ?? 0;
    const [, stored] = held.at(-1);
    console.log(`killed after ${killedAt - started} ms of typing (${lengths.at(-1)?.[1] - "Steady".length} characters in the page): ` +
      `${stored.length - "Steady".length} stored, ${due(killedAt) - "Steady".length} due`);
    assert.ok(due(killedAt) > "Steady".length,
      `the page had no key ${SAVE_WAIT_MS + SAVE_MARGIN_MS} ms before the kill: nothing was tested`);
    for (const [at, content] of held) {
      assert.ok(("Steady" + text).startsWith(content), `stored ${JSON.stringify(content)}`);
      assert.ok(content.length >= due(at),
        `${at - started} ms into the typing the store held ${JSON.stringify(content)}, not the ${due(at)} characters due`);
    }
  });
});
