// Large notes against a small one, in one run: text pasted from the clipboard
// with Ctrl+V into a note window's editor until its row in notes.db holds it,
// a key typed in that editor to the end of the frame that shows it, a key in
// the library's search box while that note is open (each key from the page's
// key event and from its press at the X server, which holds what the key waits
// for in the host and in the web process), and, after a restart, the
// library listing the note and its window showing it. Each size runs in a
// home of its own; the 1 KB note is the baseline. Run through
// bench/large_notes.sh.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { openApp } from "../tests/e2e/lib/app.mjs";
import { focusWindow, holdClipboard, xdotool } from "../tests/e2e/lib/desktop.mjs";
import { startWindowManager } from "../tests/e2e/lib/library.mjs";
import { stopGroup } from "../tests/e2e/lib/processes.mjs";
import { mustInvoke, waitFor, waitForNewHandle, waitForPage, windowState } from "../tests/e2e/lib/windows.mjs";
import { resultCountText, visibleNotes } from "../ui/src/libraryFilters.js";
import { seededHome } from "./lib/launch.mjs";

const KB = 1024;
const SIZES = (process.env.LARGE_SIZES ?? "1024,102400,1048576,10485760").split(",").map(Number);
const KEYS = Number(process.env.LARGE_KEYS ?? 8);
// A typing pace: the keys come closer together than the autosave's wait.
const KEY_GAP_MS = Number(process.env.LARGE_KEY_GAP_MS ?? 250);
// Matches the pasted log up to "warn", then nothing; taken back key by key.
const QUERY = "warnq";
const GOALS = { storedMs: { [1 * KB * KB]: 1500, [10 * KB * KB]: 8000 }, searchMs: 500 };

// No driver call may hang the run.
const watchdog = setTimeout(() => {
  console.error("large_notes: no result after 25 minutes");
  process.exit(1);
}, 25 * 60_000);
watchdog.unref();

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const worst = (values) => Math.max(...values);
const label = (size) => (size >= KB * KB ? `${size / KB / KB} MB` : `${size / KB} KB`);

// A log as one would paste it: numbered lines of varied length and level, ASCII
// so that SQLite's length() counts what was pasted.
function logText(size) {
  const levels = ["INFO", "DEBUG", "WARN", "INFO", "ERROR", "TRACE"];
  const words = ["request", "served", "cache", "miss", "retry", "socket", "closed", "upstream", "timeout", "queue"];
  const lines = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const s = String(i % 60).padStart(2, "0");
    const body = Array.from({ length: 4 + (i % 9) }, (_, w) => words[(i * 7 + w * 3) % words.length]).join(" ");
    const line = `2026-03-14 10:${String(Math.floor(i / 60) % 60).padStart(2, "0")}:${s}.${String(i % 1000).padStart(3, "0")} ` +
      `${levels[i % levels.length].padEnd(5)} worker-${i % 16} ${body} id=${i}`;
    lines.push(line);
    length += line.length + 1;
  }
  return lines.join("\n").slice(0, size);
}

function sqlite(db, sql) {
  const run = spawnSync("sqlite3", [db, sql], { encoding: "utf8", timeout: 10_000 });
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr || run.error}`);
  return run.stdout.trim();
}

// Waits in the page for a value that a script armed there; null after the time limit.
async function pageValue(driver, expression, timeoutMs) {
  return driver.executeAsyncScript(
    `const [expression, timeoutMs] = arguments;
     const done = arguments[arguments.length - 1];
     const limit = performance.now() + timeoutMs;
     (function poll() {
       const value = (0, eval)(expression);
       if (value != null) return done(value);
       if (performance.now() > limit) return done(null);
       setTimeout(poll, 20);
     })();`, expression, timeoutMs);
}

// In the note window: the wall-clock time of the Ctrl+V key event.
const ARM_PASTE = `
  window.__pasteAt = null;
  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey && event.key.toLowerCase() === "v") window.__pasteAt ??= performance.timeOrigin + performance.now();
  }, { capture: true });`;

// Each key event in the page to the end of the first frame after the page took
// its text (the editor's input event, or the search field and result count
// showing `expect`), in window.__keys: the milliseconds from the key event
// (keyMs), and the wall-clock times of the key event, of the field first
// holding the key and of that frame's end, to be set against the key's press.
const ARM_KEYS = `
  const [selector, expect] = arguments;
  window.__keys = [];
  window.__expect = expect ?? null;
  const field = document.querySelector(selector);
  const count = document.querySelector(".result-count");
  if (window.__keyArmed) return;
  window.__keyArmed = true;
  const wallClock = () => performance.timeOrigin + performance.now();
  document.addEventListener("keydown", (event) => {
    if (!event.isTrusted || event.ctrlKey) return;
    const t0 = performance.now();
    const key = { keydownAt: performance.timeOrigin + t0, inputAt: null };
    field.addEventListener("input", () => { key.inputAt = wallClock(); }, { once: true });
    const index = window.__keys.length;
    window.__keys.push(null);
    const shown = () => {
      if (window.__expect === null) return key.inputAt !== null;
      const want = window.__expect[index];
      return want !== undefined && field.value === want.query && count.textContent === want.countText;
    };
    const check = () => {
      if (!shown()) return requestAnimationFrame(check);
      // runs once this frame is rendered
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        window.__keys[index] = { ...key, keyMs: now - t0, frameAt: performance.timeOrigin + now };
      };
      channel.port2.postMessage(0);
    };
    requestAnimationFrame(check);
  }, { capture: true });`;

// bench/press_keys: presses a key for each line written to it and answers with
// the wall-clock time just before the press reached the X server.
function startKeyPresser() {
  const child = spawn(process.env.PRESS_KEYS, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const answers = lines[Symbol.asyncIterator]();
  return {
    async press(key) {
      child.stdin.write(`${key}\n`);
      const answer = await Promise.race([answers.next(), sleep(10_000).then(() => null)]);
      const at = Number(answer?.value);
      if (!answer || answer.done || !Number.isFinite(at)) throw new Error(`press_keys could not press ${key}`);
      return at;
    },
    stop() { child.stdin.end(); child.kill("SIGTERM"); },
  };
}

// Presses the keys in turn (X key names), each after the last one shown and
// KEY_GAP_MS after the press before it, and returns each key's times: from the
// key event in the page to its frame (keyMs), and from the press to the key
// event (keydownMs), to the field holding the key (inputMs) and to that frame
// (frameMs).
async function timeKeys(driver, xid, keys, what) {
  await focusWindow(xid);
  const timings = [];
  for (let i = 0; i < keys.length; i++) {
    const started = performance.now();
    const pressedAt = await presser.press(keys[i]);
    const key = await pageValue(driver, `window.__keys[${i}]`, 60_000);
    if (key === null) throw new Error(`${what}: key ${i + 1} was never shown`);
    timings.push({
      keyMs: key.keyMs, keydownMs: key.keydownAt - pressedAt,
      inputMs: key.inputAt - pressedAt, frameMs: key.frameAt - pressedAt,
    });
    await sleep(Math.max(0, KEY_GAP_MS - (performance.now() - started)));
  }
  return timings;
}

// The wall-clock time at which the note's row holds `length` characters.
async function waitStored(db, noteId, length, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (Number(sqlite(db, `SELECT length(content) FROM notes WHERE id = '${noteId}'`)) === length) return Date.now();
    await sleep(20);
  }
  throw new Error(`the note was not stored within ${timeoutMs / 1000} s`);
}

async function openNoteWindow(driver, noteId, edit) {
  const before = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId, edit } });
  const handle = await waitForNewHandle(driver, before);
  await driver.switchTo().window(handle);
  return handle;
}

async function runSize(size) {
  const text = logText(size);
  const home = seededHome(0);
  const db = path.join(home.appDataDir, "notes.db");
  const wm = await startWindowManager(home);
  let app = await openApp(home);
  let releaseClipboard = () => {};
  try {
    let { driver } = app;
    await driver.manage().setTimeouts({ script: 120_000 });
    await waitForPage(driver);
    const library = await driver.getWindowHandle();
    const libraryXid = String((await windowState(driver, "main")).xid);
    const note = await mustInvoke(driver, "create_note", { request: { type: "text", title: "", content: "", color: "sand" } });
    await mustInvoke(driver, "shell:event.emit", { event: "notes-changed", payload: null });

    // Paste into the empty editor.
    const noteWindow = await openNoteWindow(driver, note.id, true);
    await waitForPage(driver);
    const area = await waitFor(async () => (await driver.findElements({ css: ".content-input" }))[0], 10_000, "the editor");
    const noteXid = String((await windowState(driver, `note-${note.id}`)).xid);
    await focusWindow(noteXid);
    await area.click();
    releaseClipboard = await holdClipboard(text);
    await driver.executeScript(ARM_PASTE);
    const pressedAt = Date.now();
    xdotool("key", "--clearmodifiers", "ctrl+v");
    const storedAt = await waitStored(db, note.id, text.length, 180_000);
    const pasteAt = (await pageValue(driver, "window.__pasteAt", 60_000)) ?? pressedAt;
    const storedMs = storedAt - pasteAt;
    fs.writeFileSync(path.join(home.root, "pasted.txt"), text);
    const same = sqlite(db, `SELECT content = CAST(readfile('${path.join(home.root, "pasted.txt")}') AS TEXT) FROM notes WHERE id = '${note.id}'`);
    if (same !== "1") throw new Error("the stored note is not the pasted text");
    releaseClipboard();
    await waitFor(async () => (await driver.executeScript(
      "return document.querySelector('.autosave-status')?.textContent")) === "Saved", 60_000, "the note window to read Saved");

    // Keys at the end of the pasted text; the caret is there after the paste.
    await driver.executeScript(ARM_KEYS, ".content-input", null);
    const typed = "abcdefghijklmnop".slice(0, KEYS);
    const noteKeys = await timeKeys(driver, noteXid, [...typed], `${label(size)} note`);
    const content = text + typed;
    await waitStored(db, note.id, content.length, 180_000);

    // The search box of the library while the note is open.
    await driver.switchTo().window(library);
    const held = [{ ...note, content }];
    const steps = [];
    for (let i = 1; i <= QUERY.length; i++) steps.push({ key: QUERY[i - 1], query: QUERY.slice(0, i) });
    for (let i = QUERY.length - 1; i >= 0; i--) steps.push({ key: "BackSpace", query: QUERY.slice(0, i) });
    const expect = steps.map((s) => ({ query: s.query, countText: resultCountText(visibleNotes(held, "all", s.query).length) }));
    await waitFor(async () => (await driver.executeScript(
      "return document.querySelector('.note-card .note-card-preview')?.textContent.length ?? 0")) > 0,
    60_000, "the library's card");
    await focusWindow(libraryXid);
    await (await driver.findElement({ css: ".global-search input" })).click();
    await driver.executeScript(ARM_KEYS, ".global-search input", expect);
    const searchKeys = await timeKeys(driver, libraryXid, steps.map((s) => s.key), `library with the ${label(size)} note`);
    await driver.switchTo().window(noteWindow);
    await driver.executeScript("document.querySelector('.close-btn')?.click()");
    await driver.switchTo().window(library);
    await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, 60_000, "the note window to close");
    await app.close();

    // A restart: the launch to the library's card and, from the card's window
    // being asked for, to the first frame of the note's text.
    app = await openApp(home);
    driver = app.driver;
    await driver.manage().setTimeouts({ script: 120_000 });
    const launchedMs = Number(fs.readFileSync(path.join(home.root, "launched-at"), "utf8")) / 1e6;
    const listedAt = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const check = () => document.querySelector(".note-card .note-card-preview")
        ? requestAnimationFrame(() => done(performance.timeOrigin + performance.now())) : requestAnimationFrame(check);
      check();`);
    const askedAt = Date.now();
    await openNoteWindow(driver, note.id, false);
    const shownAt = await pageValue(driver, `(() => {
      if (!window.__shownArmed) {
        window.__shownArmed = true;
        const check = () => document.querySelector(".note-text")
          ? requestAnimationFrame(() => { window.__shownAt = performance.timeOrigin + performance.now(); })
          : requestAnimationFrame(check);
        check();
      }
      return window.__shownAt ?? null;
    })()`, 120_000);
    if (shownAt === null) throw new Error("the reopened note window never showed the note");
    return {
      size, storedMs, noteKeys, searchKeys,
      relaunchListedMs: listedAt - launchedMs, reopenShownMs: shownAt - askedAt,
    };
  } finally {
    releaseClipboard();
    await app.close().catch(() => {});
    await stopGroup(wm);
    fs.rmSync(home.root, { recursive: true, force: true });
  }
}

const fmt = (v) => `${v.toFixed(1).padStart(9)} ms`;
function row(what, value, base, goal) {
  const ratio = base > 0 ? (value / base).toFixed(2) : "-";
  const verdict = goal === undefined ? "" : value <= goal ? `  (goal <= ${goal.toFixed(0)} ms: met)` : `  (goal <= ${goal.toFixed(0)} ms: NOT met)`;
  console.log(`  ${what.padEnd(48)} ${fmt(value)}   1 KB: ${fmt(base)}   ratio ${ratio.padStart(7)}${verdict}`);
  return goal === undefined || value <= goal;
}

const presser = startKeyPresser();
const of = (keys, field) => keys.map((k) => k[field]);
try {
  const results = [];
  for (const size of SIZES) {
    const result = await runSize(size);
    results.push(result);
    if (process.env.LARGE_VERBOSE) {
      const each = (keys) => keys.map((k) => `${k.keyMs.toFixed(1)} (press: key event ${k.keydownMs.toFixed(1)},` +
        ` field ${k.inputMs.toFixed(1)}, frame ${k.frameMs.toFixed(1)})`).join(", ");
      console.log(`${label(size)}: stored ${result.storedMs} ms; note keys ${each(result.noteKeys)};` +
        ` search keys ${each(result.searchKeys)}`);
    }
  }
  const base = results[0];
  let ok = true;
  console.log(`large notes against the ${label(base.size)} note, same run (${KEYS} keys in the note, ${QUERY.length * 2} in the search box):`);
  for (const r of results) {
    console.log(`${label(r.size)} note:`);
    ok = row("paste (Ctrl+V) to stored in notes.db", r.storedMs, base.storedMs, GOALS.storedMs[r.size]) && ok;
    const note = (field) => [of(r.noteKeys, field), of(base.noteKeys, field)];
    const search = (field) => [of(r.searchKeys, field), of(base.searchKeys, field)];
    const oneMb = r.size === KB * KB;
    const [key, baseKey] = note("keyMs");
    ok = row("key in the note to its frame, median", median(key), median(baseKey), oneMb ? 2 * median(baseKey) + 50 : undefined) && ok;
    row("key in the note to its frame, worst", worst(key), worst(baseKey));
    // from the key's press: what the key waits for in the host and the web process is inside
    const [pressed, basePressed] = note("frameMs");
    ok = row("note key from its press to its frame, median", median(pressed), median(basePressed),
      oneMb ? 2 * median(basePressed) + 50 : undefined) && ok;
    row("note key from its press to its frame, worst", worst(pressed), worst(basePressed));
    const [held, baseHeld] = note("inputMs");
    row("note key from its press to the field, median", median(held), median(baseHeld));
    row("note key from its press to the field, worst", worst(held), worst(baseHeld));
    const [event, baseEvent] = note("keydownMs");
    row("note key from its press to its key event, median", median(event), median(baseEvent));
    const [searched, baseSearched] = search("keyMs");
    row("search key in the library, median", median(searched), median(baseSearched));
    ok = row("search key in the library, worst", worst(searched), worst(baseSearched),
      r.size === 10 * KB * KB ? GOALS.searchMs : undefined) && ok;
    const [searchPressed, baseSearchPressed] = search("frameMs");
    row("search key from its press to its frame, median", median(searchPressed), median(baseSearchPressed));
    row("search key from its press to its frame, worst", worst(searchPressed), worst(baseSearchPressed));
    row("restart: launch to the library's card", r.relaunchListedMs, base.relaunchListedMs);
    row("restart: note window asked for to its text", r.reopenShownMs, base.reopenShownMs);
  }
  console.log(ok ? "within the goals" : "OUTSIDE the goals");
  process.exitCode = ok ? 0 : 1;
} catch (error) {
  console.error("large_notes:", error);
  process.exitCode = 1;
} finally {
  presser.stop();
}
