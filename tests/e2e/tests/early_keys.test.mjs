// Keys typed into a new note window the moment it is on the display, before
// its page has drawn or focused its title, land in that title in order, with
// dead-key accents composed: for a note made by the global shortcuts and by
// the library's "New checklist", and for a note opened in edit mode, under
// three window managers and through GTK's own input method and IBus. Under
// IBus the daemon is stopped from before the window is asked for until the
// keys are typed: its module asks it for the new view's input context as the
// window maps, and a key the module is handed before the answer is lost. Under
// mutter, which keeps the focus from a window mapped without a user's input
// later than the focused window's, a note made by a shortcut while another
// program has the focus comes to the front with it. The keys and the clicks
// go through the X server as a user's.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, test } from "node:test";
import { makeHome } from "../lib/app.mjs";
import { activeWindow, focusWindow, holdClipboard, openDesktop, visibleWindows, xdotool } from "../lib/desktop.mjs";
import { INPUT_SETUPS, deadKeyLayout } from "../lib/input_method.mjs";
import { stutter, webProcessOf, whileStopped } from "../lib/processes.mjs";
import { appPidOf } from "../lib/typing.mjs";
import { mustInvoke, waitFor, windowState } from "../lib/windows.mjs";

const NOTE_TITLE = "Norvane";
const inputSetup = (name) => INPUT_SETUPS.find((setup) => setup.name === name);

// One application per window manager, each with one way of typing.
const DESKTOPS = [
  { windowManager: "openbox", input: inputSetup("GTK's own input method") },
  { windowManager: "xfwm4", input: inputSetup("IBus running") },
  { windowManager: "mutter", input: inputSetup("IBus running") },
];

// Typed at once: words, a dead diaeresis and a dead acute with their
// letters. The layout's apostrophe and quote are dead keys: none in the words.
const TYPED = [["type", "--delay", "15", "Quick thought "], ["key", "dead_diaeresis", "U"],
  ["type", "--delay", "15", "ber caf"], ["key", "dead_acute", "e"]];
const TYPED_TEXT = "Quick thought Über café";

// Checks often: the keys are to follow the map as a user's would.
async function soon(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() >= deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}

// The note window mapped since `known` was taken, once the window manager
// has given it the keyboard; then the keys, at once. From the map until the
// keys are typed the web process is held back, as a loaded machine holds it,
// so that its page takes its time to draw the note and focus the title on any
// machine and under any window manager's timing.
async function typeOnceShown(desktop, known, what, focusMs = 10_000) {
  const xid = await soon(() => visibleWindows(NOTE_TITLE).find((id) => !known.includes(id)), 15_000,
    `the window of ${what} to map`);
  const held = stutter(await webProcessOf(appPidOf(desktop.home)));
  try {
    await soon(() => activeWindow() === xid, focusMs,
      `the window of ${what} to take the keyboard focus (it stayed with ${activeWindow()})`);
    for (const step of TYPED) xdotool(...step);
  } finally {
    await held.end();
  }
  return xid;
}

// Resolves in the current note window's page once it has taken every key
// typed so far: behind them the host sends its key marker, which the page
// counts.
async function keysHandled(driver) {
  const answer = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const handler = window.webkit.messageHandlers.norvaneJson;
    handler.postMessage(JSON.stringify({ cmd: "shell:window.key_marker", args: {} })).then((reply) => {
      const number = Number(JSON.parse(reply));
      const check = () => {
        if (window.__norvane_markers_seen() < number) return false;
        done("taken");
        return true;
      };
      if (!check()) addEventListener("norvane-key-marker", check);
    }, (error) => done(String(error)));`);
  assert.equal(answer, "taken", "the key marker behind the typed keys");
}

// The title of the note whose window is `xid`, as the page holds it once it
// has taken every key typed; then the window is closed.
async function titleOf(driver, xid) {
  const library = await driver.getWindowHandle();
  try {
    for (const handle of await driver.getAllWindowHandles()) {
      if (handle === library) continue;
      await driver.switchTo().window(handle);
      const noteId = new URL(await driver.getCurrentUrl()).searchParams.get("noteId");
      await driver.switchTo().window(library);
      if (!noteId || String((await windowState(driver, `note-${noteId}`)).xid) !== String(xid)) continue;
      await driver.switchTo().window(handle);
      await keysHandled(driver);
      const title = await driver.executeScript("return document.querySelector('.title-input')?.value ?? null");
      await driver.switchTo().window(library);
      await mustInvoke(driver, "close_note_window", { noteId });
      // Gone before the next case starts: the window manager then gives the
      // library the focus by itself. A request for it made while the window
      // closes would be taken up late under mutter, which stamps the library
      // with its own time then, after the click that makes the next note, and
      // keeps that note from the focus.
      await soon(() => !visibleWindows(NOTE_TITLE).map(String).includes(String(xid)), 10_000,
        "the note window to close");
      return title;
    }
  } finally {
    await driver.switchTo().window(library);
  }
  throw new Error(`no driver handle for the note window ${xid}`);
}

// Runs `work` with the input method's daemon and engine stopped, where the
// setup has them (IBus), as a machine that lags holds them back.
const withInputMethodHeld = (started, work) => whileStopped(started?.pids?.() ?? [], work);

// Presses a global shortcut as a user does; the first press may come before
// the library has registered its shortcuts, and the press is repeated until
// a window maps.
async function pressShortcut(keys, known) {
  await soon(() => {
    xdotool("key", "--clearmodifiers", keys);
    return soon(() => visibleWindows(NOTE_TITLE).some((id) => !known.includes(id)), 1_000, "a note window")
      .then(() => true, () => false);
  }, 15_000, `${keys} to make a note`);
}

// Clicks a button of the library window where it is on the screen: the
// page lies below the window's menu bar.
async function clickInLibrary(driver, label) {
  const [x, y, pageHeight] = await driver.executeScript(`const button = [...document.querySelectorAll("button")]
      .find((b) => b.textContent.trim() === arguments[0]);
    const r = button.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, innerHeight];`, label);
  const { xid } = await windowState(driver, "main");
  await focusWindow(xid);
  const height = Number(/HEIGHT=(\d+)/.exec(xdotool("getwindowgeometry", "--shell", String(xid)))[1]);
  xdotool("mousemove", "--sync", "--window", String(xid), String(Math.round(x)), String(Math.round(height - pageHeight + y)));
  xdotool("click", "1");
}

// Bottom to top, as the window manager stacks its windows.
function stacking() {
  const root = spawnSync("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"], { encoding: "utf8", timeout: 5_000 }).stdout ?? "";
  return (root.split("#")[1] ?? "").split(",").map((id) => Number.parseInt(id.trim(), 16)).filter(Number.isFinite);
}

for (const { windowManager, input } of DESKTOPS) {
  describe(`under ${windowManager}, typing through ${input.name}`, () => {
    let desktop;
    let layout;
    let started;
    before(async () => {
      layout = deadKeyLayout();
      const home = makeHome();
      started = await input.start(home);
      desktop = await openDesktop({ ready: ".library-window", home, windowManager });
    });
    after(async () => {
      try {
        await desktop?.close();
      } finally {
        await started?.stop();
        layout?.restore();
      }
    });

    test("Ctrl+Shift+N: keys typed as soon as the note is shown make its title", async () => {
      const known = visibleWindows(NOTE_TITLE);
      const xid = await withInputMethodHeld(started, async () => {
        await pressShortcut("ctrl+shift+n", known);
        return typeOnceShown(desktop, known, "the new note");
      });
      assert.equal(await titleOf(desktop.driver, xid), TYPED_TEXT);
    });

    test("New checklist: keys typed as soon as the checklist is shown make its title", async () => {
      const known = visibleWindows(NOTE_TITLE);
      const xid = await withInputMethodHeld(started, async () => {
        await clickInLibrary(desktop.driver, "New checklist");
        return typeOnceShown(desktop, known, "the new checklist");
      });
      assert.equal(await titleOf(desktop.driver, xid), TYPED_TEXT);
    });

    test("a note opened in edit mode: keys typed as soon as it is shown make its title", async () => {
      const note = await mustInvoke(desktop.driver, "create_note", {
        request: { type: "text", title: "", content: "Kept below", color: "sand" },
      });
      const known = visibleWindows(NOTE_TITLE);
      const xid = await withInputMethodHeld(started, async () => {
        await mustInvoke(desktop.driver, "open_note_window", { request: { noteId: note.id, edit: true } });
        return typeOnceShown(desktop, known, "the note opened in edit mode");
      });
      assert.equal(await titleOf(desktop.driver, xid), TYPED_TEXT);
    });

    if (windowManager !== "mutter") return;

    test("a note made by a shortcut while another program has the focus takes it, on top", async () => {
      // A window over the place where new notes open, with a text field.
      const other = spawn("zenity", ["--entry", "--title=Elsewhere", "--width=1100", "--height=650"],
        { env: desktop.home.env, stdio: ["ignore", "pipe", "ignore"] });
      let typedThere = "";
      other.stdout.on("data", (chunk) => {
        typedThere += chunk;
      });
      const release = await holdClipboard("From the clipboard", desktop.home.env);
      try {
        const elsewhere = await soon(() => visibleWindows("Elsewhere")[0], 15_000, "the other program's window");
        for (const keys of ["ctrl+shift+n", "ctrl+shift+v", "ctrl+shift+n"]) {
          await focusWindow(elsewhere);
          xdotool("type", "--delay", "15", "there ");
          const known = visibleWindows(NOTE_TITLE);
          xdotool("key", "--clearmodifiers", keys);
          const xid = await typeOnceShown(desktop, known, `the note of ${keys}`, 5_000);
          const order = stacking();
          assert.ok(order.indexOf(Number(xid)) > order.indexOf(Number(elsewhere)),
            `the note of ${keys} opened below the focused program: ${JSON.stringify(order)}`);
          assert.equal(await titleOf(desktop.driver, xid), TYPED_TEXT, `the title of the note of ${keys}`);
        }
        await focusWindow(elsewhere);
        xdotool("key", "Return");
        await waitFor(() => other.exitCode !== null, 10_000, "the other program to end");
        assert.equal(typedThere.trim(), "there there there");
      } finally {
        release();
        other.kill("SIGTERM");
      }
    });
  });
}
