// How keys reach the application's windows: GTK's own input method, the IBus
// module with no IBus to talk to, or an IBus daemon of the test's own with its
// keyboard engine, as most desktops type, with its key snooper or without;
// or an fcitx5 daemon of the test's own. Also the dead-key layout that puts
// an accent in front of the next letter.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { spawnGroup, stopGroup } from "./processes.mjs";

// The keyboard engine for the US international layout: its dead keys are
// IBus's to compose.
const ENGINE = "xkb:us:intl:eng";
// The Pinyin engine (ibus-libpinyin): its settings' defaults compose Chinese
// words from their syllables, the first candidate taken by a space.
export const PINYIN_ENGINE = "libpinyin";

function ibus(env, ...args) {
  return execFileSync("ibus", args, { env, encoding: "utf8", timeout: 10_000 }).trim();
}

// The processes `pid` started, and theirs, `pid` first.
function processTree(pid) {
  const found = [pid];
  for (let i = 0; i < found.length; i += 1) {
    let children = "";
    try {
      children = fs.readFileSync(`/proc/${found[i]}/task/${found[i]}/children`, "utf8");
    } catch {
      continue; // gone meanwhile
    }
    found.push(...children.trim().split(/\s+/).filter(Boolean).map(Number));
  }
  return found;
}

// Puts `engine` in force; whether it is, `ibus engine` tells after (setting
// one can end with a failure status that the engine's start does not mean:
// libpinyin's always does).
function setEngine(env, engine) {
  try {
    ibus(env, "engine", engine);
  } catch {
    // told by the check
  }
  return ibus(env, "engine") === engine;
}

// Starts an IBus daemon for `home` (one made by makeHome) with `engine` and
// points the home's applications at it; `pids()` gives the daemon's processes
// and its engine's, `stop()` ends them.
export async function startIbus(home, { engine = ENGINE, timeoutMs = 15_000 } = {}) {
  const env = { ...home.env, GSETTINGS_BACKEND: "memory" };
  delete env.IBUS_ADDRESS;
  const daemon = spawnGroup("ibus-daemon", ["--xim", "--panel", "disable"], { env, stdio: "ignore" });
  const deadline = Date.now() + timeoutMs;
  let address = "";
  for (;;) {
    try {
      address = ibus(env, "address");
      if (address && address !== "(null)") {
        if (setEngine({ ...env, IBUS_ADDRESS: address }, engine)) break;
      }
    } catch {
      // not up yet
    }
    if (daemon.exitCode !== null || Date.now() >= deadline) {
      await stopGroup(daemon);
      throw new Error(`ibus-daemon did not start with the ${engine} engine`);
    }
    await sleep(100);
  }
  Object.assign(home.env, { GTK_IM_MODULE: "ibus", IBUS_ADDRESS: address, GSETTINGS_BACKEND: "memory" });
  return {
    address,
    // Puts another engine in force.
    engine(name) {
      assert.ok(setEngine({ ...env, IBUS_ADDRESS: address }, name), `IBus did not take the ${name} engine`);
    },
    // The daemon and every process it started (the engine among them).
    pids: () => processTree(daemon.pid),
    stop: () => stopGroup(daemon),
  };
}

// The fcitx5 input method, US international keyboard, that its own daemon
// puts in force for `home`'s applications: the dead keys are its to compose.
const FCITX_PROFILE = `[Groups/0]
Name=Default
Default Layout=us-intl
DefaultIM=keyboard-us-intl

[Groups/0/Items/0]
Name=keyboard-us-intl
Layout=

[GroupOrder]
0=Default
`;

// Starts an fcitx5 daemon for `home` on the test's session bus, with no
// window of its own (no panel, no tray): only its keyboard engine, its X
// connection and the bus front end that its GTK module talks to. Its
// configuration lives in the home's own folder, and its one input method is
// the group's, in force for every new input context. Points the home's
// applications at its GTK module; `pids()` and `stop()` as for IBus.
export async function startFcitx5(home, timeoutMs = 15_000) {
  const config = path.join(home.env.XDG_CONFIG_HOME, "fcitx5");
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, "profile"), FCITX_PROFILE);
  const env = { ...home.env };
  const daemon = spawnGroup("fcitx5", ["-D", "--disable=all", "--enable=keyboard,xcb,dbus,dbusfrontend"],
    { env, stdio: "ignore" });
  // Asked of the bus, which would otherwise start an fcitx5 of its own for
  // the first client that calls it.
  const owned = () => {
    try {
      return execFileSync("dbus-send", ["--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.fcitx.Fcitx5"],
      { env, encoding: "utf8", timeout: 5_000 }).includes("true");
    } catch {
      return false;
    }
  };
  const deadline = Date.now() + timeoutMs;
  while (!owned()) {
    if (daemon.exitCode !== null || Date.now() >= deadline) {
      await stopGroup(daemon);
      throw new Error("fcitx5 did not take its name on the session bus");
    }
    await sleep(100);
  }
  home.env.GTK_IM_MODULE = "fcitx";
  return {
    pids: () => processTree(daemon.pid),
    // Whether the daemon has served an input context of `program` through
    // its bus front end, the one the GTK module talks to.
    serves: async (program) => {
      const info = execFileSync("dbus-send", ["--session", "--print-reply=literal", "--dest=org.fcitx.Fcitx5",
        "/controller", "org.fcitx.Fcitx.Controller1.DebugInfo"], { env, encoding: "utf8", timeout: 5_000 });
      return new RegExp(`program:${program} frontend:dbus`).test(info);
    },
    stop: () => stopGroup(daemon),
  };
}

// The input setups a typing test runs under. `start(home)` readies the home
// before its application starts, and gives what to `stop()` afterwards.
export const INPUT_SETUPS = [
  {
    name: "GTK's own input method",
    start: async (home) => {
      home.env.GTK_IM_MODULE = "gtk-im-context-simple";
      return null;
    },
  },
  {
    name: "the IBus module with no IBus running",
    start: async (home) => {
      home.env.GTK_IM_MODULE = "ibus";
      delete home.env.IBUS_ADDRESS;
      return null;
    },
  },
  { name: "IBus running", start: (home) => startIbus(home) },
];

// Input methods whose GTK module takes each key in the view and, when its
// daemon leaves the key to the application, puts a copy of it back in the
// toolkit's queue: IBus with its key snooper off (as IBus treats the programs
// listed in IBUS_NO_SNOOPER_APPS), and fcitx5.
export const REQUEUEING_SETUPS = [
  {
    name: "IBus running, its key snooper off",
    start: async (home) => {
      const ibus = await startIbus(home);
      home.env.IBUS_DISABLE_SNOOPER = "1";
      return ibus;
    },
  },
  { name: "fcitx5", start: (home) => startFcitx5(home) },
  {
    // The application asks IBus to answer each key at once; a user may ask
    // it for its own default, answering later.
    name: "IBus running, its key snooper off, answering keys later",
    start: async (home) => {
      const ibus = await startIbus(home);
      Object.assign(home.env, { IBUS_DISABLE_SNOOPER: "1", IBUS_ENABLE_SYNC_MODE: "0" });
      return ibus;
    },
  },
];

// Puts the US international layout in force on this X display, whose
// apostrophe is a dead acute; `restore()` puts the plain US layout back.
export function deadKeyLayout() {
  execFileSync("setxkbmap", ["-layout", "us", "-variant", "intl"], { timeout: 10_000 });
  return {
    restore: () => execFileSync("setxkbmap", ["-layout", "us"], { timeout: 10_000 }),
  };
}
