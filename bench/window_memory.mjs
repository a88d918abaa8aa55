// Memory of the application's processes (the app and its WebKit web and
// network processes): total PSS with the library window alone, then with ten
// note windows open, in one run. Run through bench/window_memory.sh.
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, openApp } from "../tests/e2e/lib/app.mjs";
import { createNote, mustInvoke, waitFor, waitForPage, windowLabels } from "../tests/e2e/lib/windows.mjs";

const NOTE_WINDOWS = 10;

function children() {
  const byParent = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return byParent;
}

// The process and all its descendants (the web processes may sit under a sandbox launcher).
function tree(pid) {
  const byParent = children();
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const p = queue.shift();
    out.push(p);
    queue.push(...(byParent.get(p) ?? []));
  }
  return out;
}

function pssKb(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

async function measure(appPid) {
  // Let the pages settle, then take the median of five samples.
  await sleep(3000);
  const samples = [];
  let last = [];
  for (let i = 0; i < 5; i++) {
    last = tree(appPid).map((pid) => ({ pid, comm: commOf(pid), kb: pssKb(pid) }));
    samples.push(last.reduce((sum, p) => sum + p.kb, 0));
    await sleep(300);
  }
  samples.sort((a, b) => a - b);
  return { totalKb: samples[2], processes: last };
}

const mb = (kb) => (kb / 1024).toFixed(1);

const home = makeHome();
const app = await openApp(home);
try {
  const { driver } = app;
  await waitForPage(driver);
  const appPid = Number(fs.readFileSync(path.join(home.root, "app.pid"), "utf8"));
  const alone = await measure(appPid);

  for (let i = 0; i < NOTE_WINDOWS; i++) {
    const note = await createNote(driver, { title: `Note ${i + 1}`, content: "Some text" });
    await mustInvoke(driver, "open_note_window", { request: { noteId: note.id } });
  }
  await waitFor(async () => (await windowLabels(driver)).length === NOTE_WINDOWS + 1, 20_000, "the note windows");
  await waitFor(async () => (await driver.getAllWindowHandles()).length === NOTE_WINDOWS + 1, 20_000, "their pages");
  const withNotes = await measure(appPid);

  const perWindow = (withNotes.totalKb - alone.totalKb) / NOTE_WINDOWS;
  console.log("processes with the note windows open:");
  for (const p of withNotes.processes) console.log(`  ${String(p.pid).padStart(7)} ${p.comm.padEnd(20)} ${mb(p.kb)} MB`);
  console.log(`library window alone:          ${mb(alone.totalKb)} MB PSS`);
  console.log(`library + ${NOTE_WINDOWS} note windows:     ${mb(withNotes.totalKb)} MB PSS (goal < 300 MB)`);
  console.log(`per extra note window:         ${mb(perWindow)} MB (goal < 25 MB)`);
  const ok = withNotes.totalKb < 300 * 1024 && perWindow < 25 * 1024;
  console.log(ok ? "within the goals" : "OUTSIDE the goals");
  process.exitCode = ok ? 0 : 1;
} catch (error) {
  console.error("window_memory:", error);
  process.exitCode = 1;
} finally {
  await app.close();
}
