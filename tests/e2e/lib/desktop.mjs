// A desktop as a user has it, for tests that drive the application through
// the X server: a home of its own, a window manager (openbox) and the
// application under the driver; and xdotool to find windows and press keys.
//
//   const desktop = await openDesktop({ ready: ".library-window" });
//     desktop.home, desktop.app (as openApp gives it), desktop.driver
//   await desktop.close()    the application, then openbox; safe to call twice
//
//   xdotool(...args)         its output, trimmed; throws when it fails
//   activeWindow()           the id of the window with the focus, or ""
//   visibleWindows(title)    ids of the mapped windows with exactly this title
//   focusWindow(xid)         resolves once the window has the keyboard focus
//   pressKeys(xid, ...keys)  focusWindow, then the keys in turn
//
// Every call has a time limit; whatever openDesktop started is stopped by
// close(), and with the test file at the latest (lib/processes.mjs).
import { spawnSync } from "node:child_process";
import { By, until } from "selenium-webdriver";
import { makeHome, openApp } from "./app.mjs";
import { startWindowManager } from "./library.mjs";
import { stopGroup } from "./processes.mjs";
import { waitFor } from "./windows.mjs";

const XDOTOOL_LIMIT_MS = 10_000;

function run(args) {
  return spawnSync("xdotool", args, { encoding: "utf8", timeout: XDOTOOL_LIMIT_MS });
}

export function xdotool(...args) {
  const done = run(args);
  if (done.status !== 0) {
    throw new Error(`xdotool ${args.join(" ")} failed: ${done.error?.message ?? done.stderr}`);
  }
  return done.stdout.trim();
}

// xdotool answers with a failure when no window has the focus: that is an
// answer here, not an error.
export function activeWindow() {
  const done = run(["getactivewindow"]);
  return done.status === 0 ? done.stdout.trim() : "";
}

const exactly = (title) => `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;

// A search that finds nothing fails too; that is no window.
export function visibleWindows(title) {
  return run(["search", "--onlyvisible", "--name", exactly(title)]).stdout?.split("\n").filter(Boolean) ?? [];
}

export async function focusWindow(xid, timeoutMs = 10_000) {
  const id = String(xid);
  // A window just mapped is not the window manager's yet for a moment.
  await waitFor(() => run(["windowactivate", "--sync", id]).status === 0 && activeWindow() === id,
    timeoutMs, `window ${id} to take the focus`);
}

// The keys reach the window in order, as the X server queues them.
export async function pressKeys(xid, ...keys) {
  await focusWindow(xid);
  for (const key of keys) xdotool("key", "--clearmodifiers", key);
}

// `ready` is a CSS selector of the page that tells the application is up.
export async function openDesktop({ ready = ".library-window" } = {}) {
  const home = makeHome();
  const wm = await startWindowManager(home);
  let app;
  try {
    app = await openApp(home);
    await app.driver.wait(until.elementLocated(By.css(ready)), 10_000);
  } catch (error) {
    try {
      await app?.close();
    } finally {
      await stopGroup(wm);
    }
    throw error;
  }
  return {
    home,
    app,
    driver: app.driver,
    async close() {
      try {
        await app.close();
      } finally {
        await stopGroup(wm);
      }
    },
  };
}
