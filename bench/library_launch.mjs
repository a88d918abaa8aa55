// Launch to the library listing every note, with 10,000 notes in the store
// against an empty store, in one run: the two homes are started in turn (each
// once unmeasured first, as its first start makes the web view's data), and
// the medians compared. Run through bench/library_launch.sh.
import fs from "node:fs";
import { seededHome, timeLaunchToListed } from "./lib/launch.mjs";

const NOTES = Number(process.env.NOTES ?? 10_000);
const RUNS = Number(process.env.RUNS ?? 5);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};
const line = (name, runs) =>
  `${name.padEnd(14)} median ${median(runs).toFixed(0).padStart(6)} ms   min ${Math.min(...runs).toFixed(0).padStart(6)}` +
  `   max ${Math.max(...runs).toFixed(0).padStart(6)}   (${runs.length} runs)`;

const homes = { empty: seededHome(0), full: seededHome(NOTES) };
const counts = { empty: 0, full: NOTES };
const times = { empty: [], full: [] };
const inDocument = { empty: [], full: [] };
const loaded = { empty: [], full: [] };
try {
  for (const kind of ["empty", "full"]) await timeLaunchToListed(homes[kind], counts[kind]);
  for (let i = 0; i < RUNS; i++) {
    // Alternate which goes first, so that neither always follows the other.
    for (const kind of i % 2 ? ["full", "empty"] : ["empty", "full"]) {
      const { ms, inDocumentMs, loadMs } = await timeLaunchToListed(homes[kind], counts[kind]);
      times[kind].push(ms);
      inDocument[kind].push(inDocumentMs);
      loaded[kind].push(loadMs);
    }
  }
  console.log(`launch to the library listing every note (first frame showing them)`);
  console.log(line(`${NOTES} notes`, times.full));
  console.log(line("empty store", times.empty));
  // Where the time goes: the page's load event, then the list in the document, then the frame.
  for (const kind of ["full", "empty"])
    console.log(`  ${(kind === "full" ? `${NOTES} notes` : "empty store").padEnd(12)} page loaded at ` +
      `${median(loaded[kind]).toFixed(0)} ms, the list in the document at ${median(inDocument[kind]).toFixed(0)} ms (medians)`);
  const ratio = median(times.full) / median(times.empty);
  console.log(`ratio          ${ratio.toFixed(2)} (goal: at most 2)`);
  process.exitCode = ratio <= 2 ? 0 : 1;
} finally {
  for (const home of Object.values(homes)) fs.rmSync(home.root, { recursive: true, force: true });
}
