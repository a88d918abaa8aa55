// get_all_notes through the page bridge against its baseline, in one run:
// the host's own read and JSON writing of the same notes (notes_reply, the
// command dispatched without the bridge) plus a JSON.parse of that very text
// in the page. The bridge figure is the call as the interface's `invoke`
// makes it: posted to the norvaneJson handler, answered with JSON text,
// parsed. The value handler (norvane), which hands the reply over as an
// object, is timed beside it for comparison. Run through bench/bridge.sh.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { seededHome, timeLaunchToListed } from "./lib/launch.mjs";

const NOTES = Number(process.env.NOTES ?? 10_000);
const RUNS = Number(process.env.RUNS ?? 15);
const VALUE_RUNS = Number(process.env.VALUE_RUNS ?? 3);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};
const ms = (value) => `${value.toFixed(1).padStart(8)} ms`;

const home = seededHome(NOTES);
const replyFile = path.join(home.root, "reply.json");
const notesReply = path.resolve(path.dirname(process.env.NORVANE_BIN), "../bench/notes_reply");
const host = spawnSync(notesReply, [home.env.XDG_DATA_HOME, replyFile, String(RUNS)], {
  encoding: "utf8",
  env: { ...process.env, SPDLOG_LEVEL: "error" },
});
if (host.status !== 0) throw new Error(`notes_reply failed: ${host.stderr}`);
const hostFigures = Object.fromEntries(
  host.stdout.trim().split("\n").map((line) => line.split(" ")).map(([k, v]) => [k, Number(v)]));

// Measured once the library lists every note, so that its first rendering is not in the figures.
const { app } = await timeLaunchToListed(home, NOTES, { keepOpen: true });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 300_000 });
  await driver.executeScript("window.__replyText = arguments[0];", fs.readFileSync(replyFile, "utf8"));
  const page = JSON.parse(await driver.executeAsyncScript(
    `const [runs, valueRuns] = arguments;
     const done = arguments[arguments.length - 1];
     const handlers = window.webkit.messageHandlers;
     const message = JSON.stringify({ cmd: "get_all_notes", args: {} });
     const time = async (body) => { const t = performance.now(); await body(); return performance.now() - t; };
     (async () => {
       const parse = [], text = [], value = [];
       let count = 0;
       for (let i = 0; i < runs; i++) {
         // Alternated, so that a change in load falls on both.
         parse.push(await time(() => { count = JSON.parse(window.__replyText).length; }));
         text.push(await time(async () => { count = JSON.parse(await handlers.norvaneJson.postMessage(message)).length; }));
       }
       for (let i = 0; i < valueRuns; i++)
         value.push(await time(async () => { count = (await handlers.norvane.postMessage(message)).length; }));
       done(JSON.stringify({ parse, text, value, count, chars: window.__replyText.length }));
     })().catch((e) => done(JSON.stringify({ error: String(e?.message ?? e) })));`,
    RUNS, VALUE_RUNS));
  if (page.error) throw new Error(page.error);
  if (page.count !== NOTES) throw new Error(`the bridge answered with ${page.count} notes, not ${NOTES}`);

  const hostMs = hostFigures.host_get_all_notes;
  const parseMs = median(page.parse);
  const baseline = hostMs + parseMs;
  const bridge = median(page.text);
  console.log(`get_all_notes of ${NOTES} notes (${(hostFigures.reply_bytes / 1e6).toFixed(1)} MB of JSON), medians of ${RUNS} runs`);
  console.log(`  host read and JSON writing      ${ms(hostMs)}  (the store's get_all into records alone: ${hostFigures.store_read.toFixed(1)} ms)`);
  console.log(`  JSON.parse of that text in page ${ms(parseMs)}`);
  console.log(`  baseline (sum)                  ${ms(baseline)}`);
  console.log(`  through the bridge (invoke)     ${ms(bridge)}`);
  console.log(`  ratio                           ${(bridge / baseline).toFixed(2)} (goal: at most 2)`);
  if (page.value.length)
    console.log(`  for comparison, as a value      ${ms(median(page.value))}  (norvane handler, ${page.value.length} runs)`);
  process.exitCode = bridge / baseline <= 2 ? 0 : 1;
} finally {
  await app.close();
  fs.rmSync(home.root, { recursive: true, force: true });
}
