// A desktop as a user has it, for tests that drive the application through
// the X server: a home of its own, a window manager (openbox unless asked),
// the application under the driver; and xdotool to find windows and press
// keys.
//
//   const desktop = await openDesktop({ ready: ".library-window", home,
//                                       windowManager: "mutter" });
//     desktop.home, desktop.app (as openApp gives it), desktop.driver
//   await desktop.close()    the application, then the window manager; safe
//                            to call twice
//
//   xdotool(...args)         its output, trimmed; throws when it fails
//   activeWindow()           the id of the window with the focus, or ""
//   visibleWindows(title)    ids of the mapped windows with exactly this title
//   focusWindow(xid)         resolves once the window has the keyboard focus
//   holdClipboard(text, env) resolves once the clipboard holds `text`, with
//                            the function that lets it go
//   pressKeys(xid, ...keys)  focusWindow, then the keys in turn
//   openMenus()              ids of the application's menus that are open
//   chooseFromMenu(xid, position, key)
//                            the window's menu at `position` (0 the first)
//                            opened from the keyboard, and its item `key`
//
// Every call has a time limit; whatever openDesktop started is stopped by
// close(), and with the test file at the latest (lib/processes.mjs).
import { spawn, spawnSync } from "node:child_process";
import { By, until } from "selenium-webdriver";
import { makeHome, openApp } from "./app.mjs";
import { startWindowManager } from "./library.mjs";
import { stopGroup } from "./processes.mjs";
import { waitFor, windowState } from "./windows.mjs";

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
  // No request for a window that has the focus already: --sync would return
  // at once, and a window manager that takes the request later (mutter, on a
  // loaded machine) stamps the window with its own time then, after the keys
  // the test presses next, and keeps a window they make from the focus.
  if (activeWindow() === id) return;
  // A window just mapped is not the window manager's yet for a moment.
  await waitFor(() => run(["windowactivate", "--sync", id]).status === 0 && activeWindow() === id,
    timeoutMs, `window ${id} to take the focus`);
}

// xclip serves the text from the foreground (-quiet), so that it ends with the
// test file at the latest; the clipboard is read back until it is this text,
// not an earlier owner's.
export async function holdClipboard(text, env = process.env) {
  const xclip = spawn("xclip", ["-quiet", "-selection", "clipboard"], { env, stdio: ["pipe", "ignore", "ignore"] });
  xclip.stdin.end(text);
  const release = () => xclip.kill("SIGTERM");
  try {
    await waitFor(() => spawnSync("xclip", ["-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
      { env, encoding: "utf8", timeout: XDOTOOL_LIMIT_MS, maxBuffer: 4 * text.length + 1024 }).stdout === text,
    10_000, "xclip to hold the text on the clipboard");
  } catch (error) {
    release();
    throw error;
  }
  return release;
}

// The keys reach the window in order, as the X server queues them.
export async function pressKeys(xid, ...keys) {
  await focusWindow(xid);
  for (const key of keys) xdotool("key", "--clearmodifiers", key);
}

// GTK maps each open menu as a window of its own on the root window (the
// window manager takes no part in it), typed as a menu.
export function openMenus() {
  const windows = run(["search", "--onlyvisible", "--maxdepth", "1", "--class", "^norvane$"])
    .stdout?.split("\n").filter(Boolean) ?? [];
  return windows.filter((id) => /_NET_WM_WINDOW_TYPE_(POPUP|DROPDOWN)_MENU/.test(
    spawnSync("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"], { encoding: "utf8", timeout: 5_000 }).stdout ?? ""));
}

// A key pressed before the menu it is meant for has opened (and taken the
// keyboard) goes to the window instead: each step waits for its menu. `key`
// is pressed once the menu's first item is selected: an item's underlined
// letter, or Return for that first item.
export async function chooseFromMenu(xid, position, key, timeoutMs = 5_000) {
  await focusWindow(xid);
  xdotool("key", "--clearmodifiers", "F10");
  let menu = await waitFor(() => {
    const open = openMenus();
    return open.length === 1 && open[0];
  }, timeoutMs, "the first menu to open");
  for (let step = 0; step < position; step++) {
    const left = menu;
    xdotool("key", "Right");
    menu = await waitFor(() => {
      const open = openMenus();
      return open.length === 1 && open[0] !== left && open[0];
    }, timeoutMs, `menu ${step + 2} to open`);
  }
  xdotool("key", "Down", key);
  await waitFor(() => openMenus().length === 0, timeoutMs, "the menu to close");
}

// `ready` is a CSS selector of the page that tells the application is up;
// `home` one made by makeHome, a fresh one unless given; `windowManager` one
// of lib/library.mjs's WINDOW_MANAGERS, openbox unless given.
export async function openDesktop({ ready = ".library-window", home = makeHome(), windowManager = "openbox" } = {}) {
  const wm = await startWindowManager(home, windowManager);
  let app;
  try {
    app = await openApp(home);
    await app.driver.wait(until.elementLocated(By.css(ready)), 10_000);
    // Until the window manager has taken the library window, it would give
    // that window the focus whenever it does, away from a window a test typed
    // in: the library is focused first, as openbox focuses a new window.
    const library = await waitFor(async () => (await windowState(app.driver, "main")).xid, 10_000,
      "the library window to map");
    await focusWindow(library);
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
