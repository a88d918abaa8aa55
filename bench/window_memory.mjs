// Memory of the application's processes (the app and its WebKit web and
// network processes): total PSS with the library window alone, then with ten
// note windows open, in one run. Run through bench/window_memory.sh.
import fs from "node:fs";
import path from "node:path";
import { makeHome, openApp } from "../tests/e2e/lib/app.mjs";
import { mb, measure } from "./pss.mjs";
import { createNote, mustInvoke, waitFor, waitForPage, windowLabels } from "../tests/e2e/lib/windows.mjs";

const NOTE_WINDOWS = 10;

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
