// How keys reach the application's windows: GTK's own input method, the IBus
// module with no IBus to talk to, or an IBus daemon of the test's own with its
// keyboard engine, as most desktops type. Also the dead-key layout that puts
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
    pids() {
      const found = [daemon.pid];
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
    },
    stop: () => stopGroup(daemon),
  };
}

// Starts fcitx5 for `home` with the US international keyboard, whose dead
// keys fcitx composes, and points the home's applications at it; `stop()`
// ends it. It has no panel, and no frontend but the toolkit's module.
export async function startFcitx(home, timeoutMs = 15_000) {
  const dir = path.join(home.env.XDG_CONFIG_HOME, "fcitx5");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "profile"), [
    "[Groups/0]", "Name=Default", "Default Layout=us-intl", "DefaultIM=keyboard-us-intl", "",
    "[Groups/0/Items/0]", "Name=keyboard-us-intl", "Layout=", "",
    "[GroupOrder]", "0=Default", "",
  ].join("\n"));
  const daemon = spawnGroup("fcitx5",
    ["--disable=classicui,kimpanel,notificationitem,xim,ibusfrontend,wayland,waylandim"],
    { env: home.env, stdio: "ignore" });
  // Up once it answers on the session bus.
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      execFileSync("fcitx5-remote", [], { env: home.env, timeout: 5_000, stdio: "ignore" });
      break;
    } catch {
      // not up yet
    }
    if (daemon.exitCode !== null || Date.now() >= deadline) {
      await stopGroup(daemon);
      throw new Error("fcitx5 did not start");
    }
    await sleep(100);
  }
  home.env.GTK_IM_MODULE = "fcitx";
  return { stop: () => stopGroup(daemon) };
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

// Puts the US international layout in force on this X display, whose
// apostrophe is a dead acute; `restore()` puts the plain US layout back.
export function deadKeyLayout() {
  execFileSync("setxkbmap", ["-layout", "us", "-variant", "intl"], { timeout: 10_000 });
  return {
    restore: () => execFileSync("setxkbmap", ["-layout", "us"], { timeout: 10_000 }),
  };
}
