// Shared by the benchmarks that need the real application with a full store:
// a home (temporary XDG folders) seeded with notes by seed_notes, and the time
// from the launch of the application to the first frame of its library that
// lists every note. Run under a headless X server and a session bus (see
// bench/library_launch.sh); NORVANE_BIN names the application.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { makeHome, openApp } from "../../tests/e2e/lib/app.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");

// The seed_notes program of the build next to NORVANE_BIN (build/src/norvane -> build/bench/).
export function seedProgram() {
  const fromEnv = process.env.NORVANE_SEED_NOTES;
  if (fromEnv) return fromEnv;
  const beside = path.resolve(path.dirname(process.env.NORVANE_BIN), "../bench/seed_notes");
  return fs.existsSync(beside) ? beside : path.join(root, "build/bench/seed_notes");
}

// A fresh home whose store holds `count` notes (none for 0: the first start makes the store).
export function seededHome(count) {
  const home = makeHome();
  if (count > 0) {
    const run = spawnSync(seedProgram(), [home.env.XDG_DATA_HOME, String(count)], { encoding: "utf8" });
    if (run.status !== 0) throw new Error(`seed_notes failed: ${run.stderr}`);
  }
  // Records the wall-clock time of the launch, in the same clock as the page's
  // performance.timeOrigin, then starts the application as the e2e wrapper does.
  const wrapper = path.join(home.root, "norvane-timed");
  fs.writeFileSync(wrapper,
    `#!/bin/sh\ndate +%s%N > "${home.root}/launched-at"\necho $$ > "${home.root}/app.pid"\n` +
    `exec "${process.env.NORVANE_BIN}" "$@"\n`, { mode: 0o755 });
  home.wrapper = wrapper;
  return home;
}

// In the page: resolves at the first frame after the library lists `count`
// notes (for none, its empty state), with the wall-clock time of that frame
// in milliseconds, and whether the library was complete already when the
// watch began (then the time is only an upper bound).
const WATCH = `
  const count = arguments[0];
  const done = arguments[arguments.length - 1];
  const cards = document.getElementsByClassName("note-card");
  const resultCount = document.getElementsByClassName("result-count");
  const countText = count === 1 ? "1 note" : count + " notes";
  // The grid draws only the cards near the view: the list is complete when its
  // count reads every note and its first cards are drawn.
  const listed = () => count === 0
    ? document.getElementsByClassName("empty-state").length > 0 && cards.length === 0
    : resultCount[0]?.textContent === countText && cards.length > 0;
  const already = listed();
  const now = () => performance.timeOrigin + performance.now();
  // When the list was in the document: what follows until the frame is the
  // engine's style, layout and paint.
  let inDocument = already ? now() : null;
  const observer = new MutationObserver(() => {
    if (inDocument === null && listed()) inDocument = now();
  });
  observer.observe(document.body, { childList: true, subtree: true });
  const check = () => {
    if (!listed()) return requestAnimationFrame(check);
    if (inDocument === null) inDocument = now();
    observer.disconnect();
    // The frame after the one in which the cards were found has shown them.
    requestAnimationFrame(() => done(JSON.stringify({
      at: now(), already, inDocument,
      loadEnd: performance.timeOrigin + (performance.getEntriesByType("navigation")[0]?.loadEventEnd ?? 0),
    })));
  };
  check();`;

// Starts the application on `home` and times launch -> library listing
// `count` notes. Returns { ms, inDocumentMs, loadMs, already, app? }, all from
// the launch: the frame, the list in the document, the page's load event
// (`app` with keepOpen: close it after).
export async function timeLaunchToListed(home, count, { timeoutMs = 60_000, keepOpen = false } = {}) {
  const app = await openApp(home);
  try {
    await app.driver.manage().setTimeouts({ script: timeoutMs });
    const seen = JSON.parse(await app.driver.executeAsyncScript(WATCH, count));
    const launchedMs = Number(fs.readFileSync(path.join(home.root, "launched-at"), "utf8")) / 1e6;
    const result = {
      ms: seen.at - launchedMs,
      inDocumentMs: seen.inDocument - launchedMs,
      loadMs: seen.loadEnd - launchedMs,
      already: seen.already,
    };
    if (keepOpen) return { ...result, app };
    await app.close();
    return result;
  } catch (error) {
    await app.close().catch(() => {});
    throw error;
  }
}
