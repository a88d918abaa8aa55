// The library window with a large library against a small one, in one run:
// a search keystroke to the frame that shows its result count and cards, a
// save in a note window to the frame that shows it on the library's card,
// and the memory of the application's processes with the library listed.
// Both libraries are written straight into notes.db by the seed_notes tool.
// Run through bench/library_scale.sh.
import fs from "node:fs";
import path from "node:path";
import { openApp } from "../tests/e2e/lib/app.mjs";
import { mustInvoke, waitFor, waitForNewHandle, waitForPage } from "../tests/e2e/lib/windows.mjs";
import { resultCountText, visibleNotes } from "../ui/src/libraryFilters.js";
import { seededHome } from "./lib/launch.mjs";
import { mb, measure } from "./pss.mjs";

const LARGE = Number(process.env.LIBRARY_NOTES ?? 10_000);
const SMALL = 10;
const SAVES = Number(process.env.LIBRARY_SAVES ?? 5);
// Typed one key at a time, then taken back one key at a time.
const QUERY = process.env.LIBRARY_QUERY ?? "bridge";
// The WebDriver key code of Backspace.
const BACK_SPACE = "\uE003";
const GOALS = { keystrokeMs: 100, saveMs: 300, webProcessMb: 400 };

// No driver call may hang the run.
const watchdog = setTimeout(() => {
  console.error("library_scale: no result after 15 minutes");
  process.exit(1);
}, 15 * 60_000);
watchdog.unref();

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Waits in the page for a mark that a script armed there; null after the time limit.
async function pageMark(driver, name, timeoutMs = 20_000) {
  return driver.executeAsyncScript(
    `const [name, timeoutMs] = arguments;
     const done = arguments[arguments.length - 1];
     const limit = performance.now() + timeoutMs;
     (function poll() {
       if (window[name] != null) return done(window[name]);
       if (performance.now() > limit) return done(null);
       setTimeout(poll, 20);
     })();`, name, timeoutMs);
}

// Arms the search field: from its next key event to the end of the first
// frame that shows the query in the field and `countText` as the result
// count. The cards come from the same render as the count.
const ARM_KEY = `
  const [query, countText] = arguments;
  const input = document.querySelector(".global-search input");
  const count = document.querySelector(".result-count");
  window.__keyMs = null;
  let t0 = null;
  input.addEventListener("keydown", () => { t0 ??= performance.now(); }, { capture: true, once: true });
  const check = () => {
    if (t0 !== null && input.value === query && count.textContent === countText) {
      // runs after this frame's rendering
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { window.__keyMs = performance.now() - t0; };
      channel.port2.postMessage(0);
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

// Arms the library: the end of the first frame whose first card shows `content`.
const ARM_CARD = `
  const [content] = arguments;
  window.__cardAt = null;
  const check = () => {
    const card = document.querySelector(".note-card .note-card-preview");
    if (card && card.textContent === content) {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { window.__cardAt = performance.timeOrigin + performance.now(); };
      channel.port2.postMessage(0);
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

// Types the content into the note window's editor and arms "Done", whose
// press is the save's start.
const EDIT_AND_ARM_DONE = `
  const [content] = arguments;
  const area = document.querySelector(".content-input");
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, content);
  area.dispatchEvent(new Event("input", { bubbles: true }));
  window.__savedAt = null;
  document.querySelector(".done-btn").addEventListener("click", () => {
    window.__savedAt = performance.timeOrigin + performance.now();
  }, { capture: true, once: true });`;

async function searchKeystrokes(driver, notes) {
  const input = await driver.findElement({ css: ".global-search input" });
  await input.click();
  const steps = [];
  for (let i = 1; i <= QUERY.length; i++) steps.push({ key: QUERY[i - 1], query: QUERY.slice(0, i) });
  for (let i = QUERY.length - 1; i >= 0; i--) steps.push({ key: BACK_SPACE, query: QUERY.slice(0, i) });
  const timings = [];
  for (const step of steps) {
    const countText = resultCountText(visibleNotes(notes, "all", step.query).length);
    await driver.executeScript(ARM_KEY, step.query, countText);
    await input.sendKeys(step.key);
    const ms = await pageMark(driver, "__keyMs");
    if (ms === null) throw new Error(`the search "${step.query}" never showed ${countText}`);
    timings.push({ query: step.query, countText, ms });
  }
  return timings;
}

async function savesToCard(driver, libraryHandle, note) {
  const before = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: note.id, edit: true } });
  const noteHandle = await waitForNewHandle(driver, before);
  const timings = [];
  try {
    for (let i = 0; i < SAVES; i++) {
      const content = `${note.content} Saved ${i + 1}.`;
      await driver.switchTo().window(noteHandle);
      await waitForPage(driver);
      await waitFor(async () => {
        if ((await driver.findElements({ css: ".content-input" })).length) return true;
        const edit = await driver.findElements({ css: ".edit-btn" });
        if (edit.length) await edit[0].click();
        return false;
      }, 10_000, "the note window's editor");
      await driver.switchTo().window(libraryHandle);
      await driver.executeScript(ARM_CARD, content);
      await driver.switchTo().window(noteHandle);
      await driver.executeScript(EDIT_AND_ARM_DONE, content);
      await driver.findElement({ css: ".done-btn" }).click();
      const savedAt = await pageMark(driver, "__savedAt", 5_000);
      await driver.switchTo().window(libraryHandle);
      const shownAt = await pageMark(driver, "__cardAt", 60_000);
      if (savedAt === null || shownAt === null) throw new Error(`save ${i + 1} never reached the library's card`);
      timings.push(shownAt - savedAt);
    }
  } finally {
    await driver.switchTo().window(noteHandle);
    await driver.executeScript("document.querySelector('.close-btn')?.click()").catch(() => {});
    await driver.switchTo().window(libraryHandle);
  }
  return timings;
}

async function runLibrary(count) {
  const home = seededHome(count);
  const started = performance.now();
  const app = await openApp(home);
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 90_000 });
    await waitForPage(driver);
    const libraryHandle = await driver.getWindowHandle();
    await waitFor(async () => (await driver.executeScript(
      "return document.querySelector('.result-count')?.textContent")) === resultCountText(count),
    120_000, `the library to list ${count} notes`);
    const listedMs = performance.now() - started;

    const appPid = Number(fs.readFileSync(path.join(home.root, "app.pid"), "utf8"));
    const memory = await measure(appPid);
    const webKb = memory.processes.filter((p) => /^WebKitWebProces/.test(p.comm)).reduce((s, p) => s + p.kb, 0);

    const notes = await mustInvoke(driver, "get_all_notes");
    const keys = await searchKeystrokes(driver, notes);
    // The oldest text note: the last card before the save, the first after it.
    const far = notes.findLast((n) => n.type === "text");
    const saves = await savesToCard(driver, libraryHandle, far);
    return { count, listedMs, memory, webKb, keys, saves };
  } finally {
    await app.close();
    fs.rmSync(home.root, { recursive: true, force: true });
  }
}

const fmt = (v, unit) => `${v.toFixed(1).padStart(8)} ${unit}`;
function row(label, large, small, unit, goal) {
  const ratio = small > 0 ? (large / small).toFixed(2) : "-";
  const verdict = goal === undefined ? "" : large < goal ? `  (goal < ${goal} ${unit}: met)` : `  (goal < ${goal} ${unit}: NOT met)`;
  console.log(`${label.padEnd(44)} ${fmt(large, unit)}   ${SMALL} notes: ${fmt(small, unit)}   ratio ${ratio}${verdict}`);
  return goal === undefined || large < goal;
}

try {
  const small = await runLibrary(SMALL);
  const large = await runLibrary(LARGE);
  if (process.env.LIBRARY_VERBOSE) {
    for (const k of large.keys) console.log(`  "${k.query}" -> ${k.countText}: ${k.ms.toFixed(1)} ms`);
    console.log(`  saves: ${large.saves.map((s) => s.toFixed(1)).join(", ")} ms`);
  }
  console.log(`library of ${LARGE} notes against ${SMALL} notes, same run:`);
  const worstKey = (r) => Math.max(...r.keys.map((k) => k.ms));
  let ok = true;
  row("launch to every note listed (driver polled)", large.listedMs, small.listedMs, "ms");
  ok = row("search keystroke to its frame, median", median(large.keys.map((k) => k.ms)),
    median(small.keys.map((k) => k.ms)), "ms", GOALS.keystrokeMs) && ok;
  ok = row("search keystroke to its frame, worst", worstKey(large), worstKey(small), "ms", GOALS.keystrokeMs) && ok;
  ok = row("save in a note window to its card, median", median(large.saves), median(small.saves), "ms",
    GOALS.saveMs) && ok;
  ok = row("web process PSS, library listed", large.webKb / 1024, small.webKb / 1024, "MB", GOALS.webProcessMb) && ok;
  row("all processes PSS, library listed", large.memory.totalKb / 1024, small.memory.totalKb / 1024, "MB");
  console.log(`processes with ${LARGE} notes listed:`);
  for (const p of large.memory.processes) console.log(`  ${String(p.pid).padStart(7)} ${p.comm.padEnd(20)} ${mb(p.kb)} MB`);
  console.log(ok ? "within the goals" : "OUTSIDE the goals");
  process.exitCode = ok ? 0 : 1;
} catch (error) {
  console.error("library_scale:", error);
  process.exitCode = 1;
}
