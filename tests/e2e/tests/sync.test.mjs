// Sync in the real application: two machines (two XDG homes, each with its
// own store) signed in to one account through the fake identity provider, and
// a fake notes service on 127.0.0.1 between them. The sidebar's status lines
// follow the cycle; a failing service shows "Sync failed" with its error; a
// voice note from the service plays in its window with its transcript.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, openApp } from "../lib/app.mjs";
import { cardByTitle, cardTitles } from "../lib/library.mjs";
import { startNotesService } from "../lib/notes_service.mjs";
import { clickClose, element, saveScreenshot, saveWindowShot, waitForHandleGone } from "../lib/notes.mjs";
import {
  ACCOUNT, bounded, click, closeSettings, installFollowingBrowser, signIn, startKeyring, startProvider, text,
  useProvider,
} from "../lib/sign_in.mjs";
import { mustInvoke, waitFor, waitForNewHandle, waitForPage } from "../lib/windows.mjs";

let provider;
let service;
let keyring;
const apps = [];

// A machine of its own: fresh XDG folders, pointed at the fakes.
async function machine() {
  const home = makeHome();
  await useProvider(home, provider);
  home.env.VITE_NOTES_API_BASE_URL = service.baseUrl;
  installFollowingBrowser(home);
  return home;
}

async function open(home) {
  const app = await bounded(openApp(home), "starting the application", 30_000);
  apps.push(app);
  await bounded(waitForPage(app.driver), "the library page");
  return app;
}

async function close(app) {
  apps.splice(apps.indexOf(app), 1);
  await bounded(app.close(), "closing the application", 30_000);
}

const statusLines = async (driver) => [await text(driver, ".sync-status-title"),
  await text(driver, ".sync-status-detail")];

async function waitForStatus(driver, lines, ms = 15_000) {
  await bounded(waitFor(async () => JSON.stringify(await statusLines(driver)) === JSON.stringify(lines), ms,
    `the sync status ${JSON.stringify(lines)}`), "the sync status", ms + 5_000);
}

// The cards' titles, in any order.
async function waitForCards(driver, titles) {
  const wanted = JSON.stringify([...titles].sort());
  await bounded(waitFor(async () => JSON.stringify((await cardTitles(driver)).sort()) === wanted,
    10_000, `the cards ${wanted}`), "the cards", 15_000);
}

const syncNow = (driver) => click(driver, "button[aria-label='Sync notes']", "the sync button");

let second; // the second machine's application, signed in

before(async () => {
  provider = await startProvider();
  service = await startNotesService();
  keyring = await startKeyring(makeHome());
});

after(async () => {
  for (const app of [...apps]) await app.close().catch(() => {});
  keyring?.kill("SIGTERM");
  provider?.server.close();
  service?.close();
});

test("a note made on one machine reaches a second machine through the service", { timeout: 120_000 }, async () => {
  const first = await open(await machine());
  let { driver } = first;
  await signIn(driver);
  await closeSettings(driver);
  await waitForStatus(driver, ["Notes are current", "0 pending changes"]);

  await bounded(mustInvoke(driver, "create_note",
    { request: { type: "text", title: "Made on the first machine", content: "Pack the tent.", color: "mint" } }),
  "create_note");
  // While the service holds its replies the cycle shows as running.
  service.delay = 1_500;
  await syncNow(driver);
  await waitForStatus(driver, ["Syncing changes", "0 pending changes"], 5_000);
  await waitForStatus(driver, ["Notes are current", "0 pending changes"]);
  service.delay = 0;
  const sent = service.byTitle("Made on the first machine");
  assert.ok(sent, "the note reached the service");
  assert.equal(sent.content, "Pack the tent.");
  assert.equal(sent.color, "mint");
  assert.ok(service.requests.every((r) => /^Bearer access-\d+$/.test(r.authorization)),
    "every request carries the account's token");
  await close(first);

  // Another device of the account left a checklist on the service.
  service.put(service.makeNote("from-the-phone", {
    type: "checklist", title: "Weekend groceries", color: "sky", version: 3,
    checklistItems: [
      { id: "g1", text: "Bread", completed: true, position: 0 },
      { id: "g2", text: "Tomatoes", completed: false, position: 1 },
      { id: "g3", text: "Coffee", completed: false, position: 2 },
    ],
  }));

  const secondHome = await machine();
  second = await open(secondHome);
  driver = second.driver;
  assert.deepEqual(await cardTitles(driver), [], "a fresh machine has no notes");
  await signIn(driver);
  await closeSettings(driver);
  await waitForStatus(driver, ["Notes are current", "0 pending changes"]);
  await waitForCards(driver, ["Weekend groceries", "Made on the first machine"]);
  const notes = await bounded(mustInvoke(driver, "get_all_notes"), "get_all_notes");
  const made = notes.find((n) => n.title === "Made on the first machine");
  assert.equal(made.id, sent.id);
  assert.equal(made.content, "Pack the tent.");
  assert.equal(made.syncState, "synced");
  const groceries = notes.find((n) => n.title === "Weekend groceries");
  assert.deepEqual(groceries.checklistItems.map((i) => [i.text, i.completed]),
    [["Bread", true], ["Tomatoes", false], ["Coffee", false]]);
  const state = await bounded(mustInvoke(driver, "get_sync_state"), "get_sync_state");
  assert.deepEqual(state, { pending_count: 0 });
  // The cycle's end is recorded for the account.
  const recorded = execFileSync("sqlite3", ["-readonly", path.join(secondHome.appDataDir, "notes.db"),
    `SELECT value FROM sync_metadata WHERE key = 'last_sync_at:${ACCOUNT.tid}:${ACCOUNT.oid}'`],
  { encoding: "utf8", timeout: 10_000 }).trim();
  assert.match(recorded, /^\d{4}-\d{2}-\d{2}T/);
  await saveScreenshot(driver, "library-signed-in.png");
});

test("a change the service refuses waits to sync, a failing service shows Sync failed with its error, and both clear once it answers", { timeout: 90_000 }, async () => {
  assert.ok(second, "the second machine is signed in");
  const { driver } = second;
  // The list is read but the new note cannot be sent: it waits for its retry.
  service.failure = { status: 503, body: "busy", methods: ["POST"] };
  await bounded(mustInvoke(driver, "create_note",
    { request: { type: "text", title: "Written while the service was busy", content: "", color: "sand" } }),
  "create_note");
  await syncNow(driver);
  await waitForStatus(driver, ["Waiting to sync", "1 pending changes"]);

  service.failure = { status: 500, body: "boom" };
  await syncNow(driver);
  await waitForStatus(driver, ["Sync failed", "Pull failed: API request failed (500 Internal Server Error): boom"]);
  assert.equal(await bounded(driver.executeScript(
    "return document.querySelector('.sync-status').getAttribute('title')"), "the status tooltip"),
  "Pull failed: API request failed (500 Internal Server Error): boom");
  // The notes stay as they were.
  await waitForCards(driver, ["Made on the first machine", "Weekend groceries", "Written while the service was busy"]);

  // Back: the waiting change goes out once its retry is due (10 to 11 s after its one failure).
  service.failure = null;
  await bounded(waitFor(async () => {
    await sleep(500);
    await syncNow(driver);
    await waitFor(async () => (await statusLines(driver))[0] !== "Syncing changes", 5_000, "the cycle's end");
    return JSON.stringify(await statusLines(driver)) === JSON.stringify(["Notes are current", "0 pending changes"]);
  }, 20_000, "the waiting change to go out"), "the waiting change to go out", 30_000);
  assert.ok(service.byTitle("Written while the service was busy"));
});

test("a voice note from the service plays in its window, and its pending transcript is polled until it is done", { timeout: 90_000 }, async () => {
  assert.ok(second, "the second machine is signed in");
  const { driver } = second;
  const main = await driver.getWindowHandle();
  // A spoken recording made now.
  const wav = path.join(fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "norvane-voice-")), "memo.wav");
  execFileSync("espeak-ng", ["-w", wav, "Remember to water the tomatoes on Friday"], { timeout: 20_000 });
  const bytes = fs.readFileSync(wav);
  const seconds = (bytes.length - 44) / (22050 * 2); // 16-bit mono at 22050 Hz, as espeak-ng writes
  const note = service.makeNote("voice-memo", {
    type: "voice", title: "Garden reminder", color: "peach", recordingId: "rec-1",
    durationSeconds: Math.round(seconds), sizeBytes: bytes.length, mimeType: "audio/wav",
    transcript: null, transcriptionStatus: "processing", transcriptionLocale: "en-US",
  });
  service.put(note);
  service.recordings.set("voice-memo", { bytes, contentType: "audio/wav" });

  await syncNow(driver);
  await waitForCards(driver, ["Garden reminder", "Made on the first machine", "Weekend groceries",
    "Written while the service was busy"]);
  const before = await driver.getAllWindowHandles();
  await bounded((await cardByTitle(driver, "Garden reminder")).click(), "opening the voice note");
  const handle = await bounded(waitForNewHandle(driver, before), "the voice note's window");
  await bounded(driver.switchTo().window(handle), "switching to the voice note");
  await bounded(waitForPage(driver), "the voice note's page");

  // The recording, fetched as Base64 with its content type, is playable.
  await bounded(element(driver, ".voice-playback audio", 15_000), "the player", 20_000);
  const media = await bounded(driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const audio = document.querySelector(".voice-playback audio");
    const report = () => done({ readyState: audio.readyState, duration: audio.duration,
      error: audio.error?.code ?? null, src: audio.src.slice(0, 5) });
    if (audio.readyState >= 1) report();
    else {
      audio.addEventListener("loadedmetadata", report, { once: true });
      audio.addEventListener("error", report, { once: true });
    }`), "the recording's metadata", 15_000);
  assert.equal(media.error, null);
  assert.equal(media.src, "blob:");
  assert.ok(media.readyState >= 1, `readyState ${media.readyState}`);
  assert.ok(Math.abs(media.duration - seconds) < 0.1, `duration ${media.duration} against ${seconds}`);
  // Played as a person plays it: a click on the player's play button, at
  // its left end (the page may not start playback by itself).
  const player = await element(driver, ".voice-playback audio");
  await bounded(driver.executeScript(`
    const audio = document.querySelector(".voice-playback audio");
    window.__voice = { playing: false, ended: false, times: [] };
    audio.addEventListener("playing", () => (window.__voice.playing = true));
    audio.addEventListener("timeupdate", () => window.__voice.times.push(audio.currentTime));
    audio.addEventListener("ended", () => (window.__voice.ended = true));`), "watching the player");
  const { width } = await bounded(player.getRect(), "the player's size");
  await bounded(driver.actions().move({ origin: player, x: Math.round(-width / 2) + 16, y: 0 }).click().perform(),
    "clicking play");
  const played = await bounded(waitFor(async () => {
    const seen = await driver.executeScript("return window.__voice");
    return seen.ended ? seen : false;
  }, 15_000, "the recording to play to its end"), "the recording to play", 20_000);
  assert.equal(played.playing, true);
  assert.ok(Math.abs(played.times.at(-1) - seconds) < 0.3, `played to ${played.times.at(-1)} of ${seconds} s`);
  const recordingRequests = service.requests.filter((r) => r.path === "/api/v1/notes/voice-memo/recording");
  assert.equal(recordingRequests.length, 1);
  assert.equal(await text(driver, ".voice-heading-copy small"), `${Math.round(seconds)} seconds`);

  // Pending: the window says so and asks again until the transcript is done.
  await bounded(waitFor(async () => await text(driver, ".voice-transcript .voice-status") ===
    "Transcribing this recording…", 10_000, "the pending line"), "the pending line", 15_000);
  const lists = () => service.requests.filter((r) => r.method === "GET" && r.path === "/api/v1/notes").length;
  const listed = lists();
  await bounded(waitFor(() => lists() > listed, 12_000, "a poll of the details"), "a poll", 15_000);
  assert.equal(await text(driver, ".voice-transcript .voice-status"), "Transcribing this recording…");
  Object.assign(note, { transcriptionStatus: "completed",
    transcript: "Remember to water the tomatoes on Friday." });
  await bounded(waitFor(async () => await text(driver, ".voice-transcript p") ===
    "Remember to water the tomatoes on Friday.", 15_000, "the transcript"), "the transcript", 20_000);
  const polled = lists();
  await sleep(6_000);
  assert.equal(lists(), polled, "no more polling once the transcript is done");

  const label = `note-${note.id}`;
  await saveWindowShot(driver, label, "voice-note.png");
  await bounded(clickClose(driver), "closing the voice note");
  await bounded(driver.switchTo().window(main), "back to the library");
  await bounded(waitForHandleGone(driver, handle), "the voice note's window to close");

  // The host hands the page the service's bytes as standard Base64, with the
  // content type the service sent.
  const recording = await bounded(mustInvoke(driver, "get_voice_recording", { noteId: note.id }),
    "get_voice_recording");
  assert.equal(recording.mimeType, "audio/wav");
  assert.ok(Buffer.from(recording.dataBase64, "base64").equals(bytes));
  fs.rmSync(path.dirname(wav), { recursive: true, force: true });
});
