// Helpers for the library window's tests: a window manager on the test
// display, notes written straight into the database, the native question
// dialog answered from the keyboard, and reading the cards.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { By } from "selenium-webdriver";
import { spawnGroup } from "./processes.mjs";
import { waitFor } from "./windows.mjs";

// The root names the manager's check window; a manager that was killed leaves
// the name behind on a server that did not reset, so the window must exist.
function managerRunning() {
  const root = spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8", timeout: 5_000 });
  const id = /window id # (0x[0-9a-f]+)/i.exec(root.stdout ?? "")?.[1];
  if (!id) return false;
  return spawnSync("xprop", ["-id", id, "_NET_SUPPORTING_WM_CHECK"], { stdio: "ignore", timeout: 5_000 }).status === 0;
}

// Keeping a window on top and giving a new dialog the focus are the window
// manager's work; openbox does both, and is the default. xfwm4 and mutter
// composite, and mutter keeps the focus from a window mapped without a user's
// input later than the focused window's. Each runs in a process group of its
// own, stopped with the test file at the latest. A fresh X server can refuse
// a connection for a moment: the manager then exits at once, and a new start
// finds it ready.
export const WINDOW_MANAGERS = {
  openbox: { command: "openbox", args: ["--sm-disable"] },
  xfwm4: { command: "xfwm4", args: ["--compositor=on", "--vblank=off", "--sm-client-disable"] },
  // Under Xvfb it has no GL but the software one.
  mutter: { command: "mutter", args: ["--x11", "--replace", "--sm-disable"], env: { LIBGL_ALWAYS_SOFTWARE: "1" } },
};

// `choice` names the manager, or is an object with a `windowManager` name.
export async function startWindowManager(home, choice = "openbox") {
  const name = typeof choice === "string" ? choice : (choice?.windowManager ?? "openbox");
  const manager = WINDOW_MANAGERS[name];
  if (!manager) throw new Error(`no window manager "${name}" to start`);
  for (let attempt = 1; attempt <= 3; attempt++) {
    const wm = spawnGroup(manager.command, manager.args, { env: { ...home.env, ...manager.env }, stdio: "ignore" });
    try {
      const state = await waitFor(() => managerRunning()
        ? "up" : wm.exitCode !== null && "exited",
      10_000, `${name} to own the screen`);
      if (state === "up") return wm;
    } catch (error) {
      wm.kill("SIGKILL");
      throw error;
    }
  }
  throw new Error(`${name} could not open the display`);
}

export function xpropState(xid) {
  return spawnSync("xprop", ["-id", String(xid), "_NET_WM_STATE"], { encoding: "utf8", timeout: 5_000 }).stdout ?? "";
}

// Runs SQL on the application's database while the application is not running.
export function sqlite(home, sql) {
  const db = path.join(home.appDataDir, "notes.db");
  const run = spawnSync("sqlite3", [db, sql], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr}`);
  return run.stdout;
}

function xdotool(...args) {
  return spawnSync("xdotool", args, { encoding: "utf8" });
}

// The X window of a visible top-level window with exactly this title.
export async function waitForDialog(title, timeoutMs = 10_000) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
  return waitFor(() => xdotool("search", "--onlyvisible", "--name", pattern).stdout.trim().split("\n")[0],
    timeoutMs, `the dialog "${title}"`);
}

export async function waitForDialogGone(title, timeoutMs = 10_000) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
  await waitFor(() => xdotool("search", "--onlyvisible", "--name", pattern).stdout.trim() === "",
    timeoutMs, `the dialog "${title}" to close`);
}

// Presses keys in the dialog once it has the keyboard focus.
export async function pressInDialog(xid, ...keys) {
  xdotool("windowactivate", "--sync", xid);
  await waitFor(() => xdotool("getactivewindow").stdout.trim() === xid, 5_000, "the dialog to take the focus");
  const run = xdotool("key", "--clearmodifiers", ...keys);
  if (run.status !== 0) throw new Error(`xdotool key failed: ${run.stderr}`);
}

// The cards' titles in display order.
export async function cardTitles(driver) {
  return driver.executeScript(
    "return [...document.querySelectorAll('.note-card')].map((c) => c.querySelector('.note-card-title')?.textContent ?? '')");
}

export async function cardByTitle(driver, title) {
  const card = await driver.executeScript(
    "return [...document.querySelectorAll('.note-card')].find((c) => " +
    "c.querySelector('.note-card-title')?.textContent === arguments[0]) ?? null", title);
  if (!card) throw new Error(`no card titled "${title}"`);
  return card;
}

export async function waitForText(driver, css, text, timeoutMs = 5_000) {
  return waitFor(async () => {
    const found = await driver.executeScript(
      "return document.querySelector(arguments[0])?.textContent ?? null", css);
    return found === text ? found : false;
  }, timeoutMs, `${css} to read "${text}"`);
}

// Scrolls the workspace `fraction` of the way down (of `scrollHeight`, the
// live one unless given), then waits for the drawn cards to cover the view:
// the first at or above its top, or the list's first; the last at or below
// its bottom, or the list's last. `snapshot` is a script that returns
// { scrollTop, clientHeight, cards: [{ title, top, bottom }] } in the
// workspace's scrolled coordinates; resolves with what it returned.
export async function scrollUntilCovered(driver, fraction, { titles, snapshot, scrollHeight, timeoutMs = 10_000 }) {
  await driver.executeScript(`
    const view = document.querySelector(".workspace");
    view.scrollTop = Math.round(((arguments[1] ?? view.scrollHeight) - view.clientHeight) * arguments[0]);
  `, fraction, scrollHeight ?? null);
  // The cards follow the scroll in the next frames.
  return waitFor(async () => {
    const s = await driver.executeScript(snapshot);
    const viewEnd = s.scrollTop + s.clientHeight;
    const covered = s.cards.length > 0 &&
      (s.cards[0].top <= s.scrollTop || s.cards[0].title === titles[0]) &&
      (s.cards.at(-1).bottom >= viewEnd || s.cards.at(-1).title === titles.at(-1));
    return covered ? s : false;
  }, timeoutMs, `the cards around ${fraction} of the way down`);
}
