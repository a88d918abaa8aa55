import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { makeHome, openApp, runApp, waitForExit } from "../lib/app.mjs";
import { activeWindow, xdotool } from "../lib/desktop.mjs";
import { startWindowManager, xpropState } from "../lib/library.mjs";
import { saveXWindowShot } from "../lib/notes.mjs";
import { stopGroup } from "../lib/processes.mjs";
import { waitFor } from "../lib/windows.mjs";

function visibleWindowsTitled(title) {
  const run = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8", timeout: 5_000 });
  return run.stdout.split("\n").filter(Boolean);
}

function windowRole(xid) {
  const run = spawnSync("xprop", ["-id", xid, "WM_WINDOW_ROLE"], { encoding: "utf8", timeout: 5_000 });
  return /= "(.*)"/.exec(run.stdout ?? "")?.[1];
}

function windowPid(xid) {
  const pid = spawnSync("xdotool", ["getwindowpid", xid], { encoding: "utf8", timeout: 5_000 });
  assert.equal(pid.status, 0, `xdotool: ${pid.stderr}`);
  return Number(pid.stdout.trim());
}

// A start that must fail, up to its end. With a display its error waits in a
// dialog titled "Norvane" (its window role "start-error"), in the end the
// only window on the screen (the library window, mapped before the setup
// step, goes first): the dialog is found among the mapped X windows, kept as
// a picture, and closed with the Return key (its Close button is the
// default), or by a signal to its process, after which the process ends. Its
// text is the fatal log line's: the shell writes the same message to the log,
// to standard error and to the dialog, so the test reads it from the
// process's output. `whileShown(xid)` acts on the dialog before it is
// closed; should it fail, the process is ended by a signal, so that no dialog
// is left for the next test.
async function failedStart(home, { shot, obeyFileModes = false, signal, whileShown } = {}) {
  const run = runApp(home, [], 30_000, { obeyFileModes });
  let ended = false;
  run.then(() => (ended = true), () => (ended = true));
  if (!shot) return run;
  const xid = await Promise.race([
    waitFor(() => {
      const shown = visibleWindowsTitled("Norvane");
      return shown.length === 1 && windowRole(shown[0]) === "start-error" && shown[0];
    }, 20_000, "the dialog of the failed start, alone on the screen"),
    run.then(({ stderr }) => { throw new Error(`the start ended without a dialog: ${stderr}`); }),
  ]);
  assert.equal(ended, false, "the process waits while its error is shown");
  saveXWindowShot(xid, `startup-error-${shot}.png`);
  if (whileShown) {
    try {
      await whileShown(xid);
    } catch (error) {
      process.kill(windowPid(xid), "SIGTERM");
      await run;
      throw error;
    }
  }
  if (signal) {
    process.kill(windowPid(xid), signal);
  } else {
    const pressed = spawnSync("xdotool", ["windowfocus", "--sync", xid, "key", "Return"], { encoding: "utf8", timeout: 10_000 });
    assert.equal(pressed.status, 0, `xdotool: ${pressed.stderr}`);
  }
  const result = await run;
  assert.deepEqual(visibleWindowsTitled("Norvane"), []);
  return result;
}

// The fatal line of the log carries the message the dialog showed, causes
// and all; standard error carries it too.
function assertLoggedAsShown({ stdout, stderr }) {
  const shown = /^norvane: ((?:.+)(?:\n  caused by: .*)*)/m.exec(stderr)?.[1];
  assert.ok(shown, stderr);
  assert.ok(stdout.includes(` error shell: ${shown}\n`), `the log line differs from "${shown}":\n${stdout}`);
  assert.match(stdout, /the start-up error is shown in a dialog until it is closed/);
}

// Each case breaks one start-up step; the process must end with the fatal
// error (status 101) and its message, and serve nothing.
const fatalCases = [
  {
    name: "a directory in place of notes.db",
    prepare: (home) => fs.mkdirSync(path.join(home.appDataDir, "notes.db"), { recursive: true }),
    shot: "directory-in-place",
    message: /error while running the application: setup step failed: Failed to open database connection/,
    logged: /Initializing database at ".*\/com\.kovrelteam\.norvane-notes\/notes\.db"/,
  },
  {
    // The fatal line keeps its outermost message and shows the causes beneath it.
    name: "a notes.db that is not a database",
    prepare: (home) => {
      fs.mkdirSync(home.appDataDir, { recursive: true });
      fs.writeFileSync(path.join(home.appDataDir, "notes.db"), "only text, no database\n".repeat(300));
    },
    shot: "not-a-database",
    message: /setup step failed: Failed to apply migration 1\n(\s+caused by: .*\n)*\s+caused by: file is not a database\n/,
  },
  {
    name: "no data directory (neither XDG_DATA_HOME nor HOME)",
    prepare: (home) => {
      delete home.env.XDG_DATA_HOME;
      delete home.env.HOME;
    },
    shot: "no-data-folder",
    message: /setup step failed: unknown path: neither XDG_DATA_HOME nor HOME/,
  },
  {
    name: "no display",
    prepare: (home) => {
      delete home.env.DISPLAY;
      delete home.env.WAYLAND_DISPLAY;
    },
    message: /error while building the application: cannot open the X11 display/,
  },
];

for (const c of fatalCases) {
  test(`start-up ends with the fatal error: ${c.name}`, async () => {
    const home = makeHome();
    c.prepare(home);
    const withDisplay = Boolean(home.env.DISPLAY);
    const result = await failedStart(home, { shot: withDisplay && c.shot });
    const { code, stderr, stdout } = result;
    assert.equal(code, 101, stderr);
    assert.match(stderr, c.message);
    if (c.logged) assert.match(stdout, c.logged);
    if (withDisplay) assertLoggedAsShown(result);
    else assert.doesNotMatch(stdout, /shown in a dialog/);
  });
}

// The end of the desktop session, or an interrupt, while the error is shown
// closes the dialog and ends the failed start, within the bound of runApp.
for (const signal of ["SIGTERM", "SIGINT"]) {
  test(`${signal} while the start-up error is shown ends the process with the fatal status`, async () => {
    const [c] = fatalCases;
    const home = makeHome();
    c.prepare(home);
    const { code, signal: endedBy, stderr } = await failedStart(home, { shot: `${c.shot}-${signal}`, signal });
    assert.equal(endedBy, null, stderr);
    assert.equal(code, 101, stderr);
    assert.match(stderr, c.message);
  });
}

// A later start on the same store hands over to the failed one, whose only
// window is its error: the dialog comes back from the task list, in front and
// active. Raising it is the window manager's work: openbox here.
test("a second start while the start-up error is shown brings the dialog to the front", async () => {
  const [c] = fatalCases;
  const home = makeHome();
  c.prepare(home);
  const wm = await startWindowManager(home);
  try {
    const { code, stderr } = await failedStart(home, {
      shot: `${c.shot}-window-manager`,
      whileShown: async (xid) => {
        xdotool("windowminimize", "--sync", xid);
        await waitFor(() => /_NET_WM_STATE_HIDDEN/.test(xpropState(xid)) && activeWindow() !== xid,
          5_000, "the dialog minimised");
        const second = await runApp(home, [], 20_000);
        assert.equal(second.signal, null, second.stderr);
        assert.equal(second.code, 0, second.stderr);
        assert.match(second.stdout, /handed over/);
        await waitFor(() => !/_NET_WM_STATE_HIDDEN/.test(xpropState(xid)) &&
          visibleWindowsTitled("Norvane").includes(xid) && activeWindow() === xid,
        10_000, "the dialog shown and active");
      },
    });
    assert.equal(code, 101, stderr);
    assert.match(stderr, c.message);
  } finally {
    await stopGroup(wm);
  }
});

// A store that an earlier start made and migrated.
async function migratedStore() {
  const home = makeHome();
  const app = await openApp(home);
  await app.close();
  return home;
}

function snapshot(folder) {
  return Object.fromEntries(fs.readdirSync(folder).sort().map((name) => {
    const file = path.join(folder, name);
    const stat = fs.statSync(file);
    return [name, stat.isFile() ? { mode: stat.mode & 0o777, bytes: fs.readFileSync(file).toString("base64") } : "folder"];
  }));
}

// Run with the file modes counting even for root (see runApp). The store is
// left as it was: nothing written, no journal file made beside it.
const unwritableCases = [
  {
    name: "a read-only data folder",
    shot: "read-only-folder",
    prepare: (home) => fs.chmodSync(home.appDataDir, 0o555),
    message: /setup step failed: Failed to create the database journal files in ".*\/com\.kovrelteam\.norvane-notes"\n\s+caused by: attempt to write a readonly database\n/,
    // Still read-only, and no longer open to others.
    folderMode: 0o500,
  },
  {
    name: "an unreadable notes.db",
    shot: "unreadable-store",
    prepare: (home) => fs.chmodSync(path.join(home.appDataDir, "notes.db"), 0o000),
    message: /setup step failed: Failed to open database connection\n\s+caused by: unable to open database file\n\s+caused by: ".*\/notes\.db": Permission denied\n/,
    folderMode: 0o700,
  },
];

for (const c of unwritableCases) {
  test(`a failed start names what stops it and shows it: ${c.name}`, async () => {
    const home = await migratedStore();
    c.prepare(home);
    const before = snapshot(home.appDataDir);
    const result = await failedStart(home, { shot: c.shot, obeyFileModes: true });
    try {
      assert.equal(result.code, 101, result.stderr);
      assert.match(result.stderr, c.message);
      assert.doesNotMatch(result.stderr, /migration/);
      assertLoggedAsShown(result);
      assert.deepEqual(snapshot(home.appDataDir), before);
      assert.equal(fs.statSync(home.appDataDir).mode & 0o777, c.folderMode);
    } finally {
      fs.chmodSync(home.appDataDir, 0o700);
    }
  });
}

test("the process ends when its last window closes", async () => {
  const home = makeHome();
  const app = await openApp(home);
  try {
    await app.driver.close();
    await waitForExit(home, 10_000);
  } finally {
    await app.close().catch(() => {});
  }
  assert.ok(fs.existsSync(path.join(home.appDataDir, "notes.db")));
});
