// Processes a test starts, each in a process group of its own, so that
// stopping one also stops what it started (the driver's application and its
// web processes); and time limits for calls that may never answer.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

const groups = new Set();

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

function signalGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch {
    // Already gone.
  }
}

// Whatever a test file leaves behind dies with it, even when it ends early
// or is told to end (the test runner has handlers of its own for that).
const stopAll = () => {
  for (const pgid of groups) signalGroup(pgid, "SIGKILL");
};
process.on("exit", stopAll);
for (const [signal, code] of [["SIGTERM", 143], ["SIGINT", 130]]) {
  process.once(signal, () => {
    stopAll();
    if (process.listenerCount(signal) === 0) process.exit(code);
  });
}

// Like spawn, with the child leading a new process group.
export function spawnGroup(command, args, options = {}) {
  const child = spawn(command, args, { ...options, detached: true });
  if (child.pid !== undefined) groups.add(child.pid);
  child.once("exit", () => {
    if (!groupAlive(child.pid)) groups.delete(child.pid);
  });
  return child;
}

// Waits up to `ms` for the child's group to end by itself; true if it did.
// (WebKit's network process writes out local storage after the application
// has gone.)
export async function groupEnded(child, ms) {
  const pgid = child?.pid;
  if (pgid === undefined) return true;
  const deadline = Date.now() + ms;
  while (groupAlive(pgid) && Date.now() < deadline) await sleep(25);
  return !groupAlive(pgid);
}

// Ends the child's whole group: SIGTERM first, SIGKILL for what is left after
// `graceMs`. Resolves once the group is empty.
export async function stopGroup(child, graceMs = 3_000) {
  const pgid = child?.pid;
  if (pgid === undefined) return;
  signalGroup(pgid, "SIGTERM");
  // A stopped process only acts on the signal once it runs again.
  signalGroup(pgid, "SIGCONT");
  const deadline = Date.now() + graceMs;
  while (groupAlive(pgid) && Date.now() < deadline) await sleep(25);
  if (groupAlive(pgid)) {
    signalGroup(pgid, "SIGKILL");
    const killDeadline = Date.now() + 5_000;
    while (groupAlive(pgid) && Date.now() < killDeadline) await sleep(25);
  }
  groups.delete(pgid);
}

export class TimeLimitError extends Error {
  constructor(message) {
    super(message);
    this.name = "TimeLimitError";
  }
}

// Settles as `promise` does, or rejects with "`what` did not answer within N s"
// once `ms` have passed; `onExpiry` runs then (to stop what is stuck).
export function bounded(promise, ms, what, onExpiry) {
  let timer;
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => {
      reject(new TimeLimitError(`${what} did not answer within ${ms / 1000} s`));
      onExpiry?.();
    }, ms);
  });
  return Promise.race([Promise.resolve(promise), expiry]).finally(() => clearTimeout(timer));
}

// The web process of the application `appPid`, once it has started: the one
// child named WebKitWebProcess (every window's page shares it).
export async function webProcessOf(appPid, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const children = fs.readFileSync(`/proc/${appPid}/task/${appPid}/children`, "utf8").trim().split(/\s+/)
      .filter(Boolean).map(Number);
    const web = children.filter((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim().startsWith("WebKitWebProces");
      } catch {
        return false; // gone meanwhile
      }
    });
    if (web.length === 1) return web[0];
    if (Date.now() >= deadline) throw new Error(`no single web process under ${appPid}: ${web.join(" ")}`);
    await sleep(50);
  }
}

// Runs `work` with the processes `pids` stopped, as a machine that lags holds
// them back; they run again after it, also when it fails.
export async function whileStopped(pids, work) {
  const held = [pids].flat();
  for (const pid of held) process.kill(pid, "SIGSTOP");
  try {
    return await work();
  } finally {
    for (const pid of held) {
      try {
        process.kill(pid, "SIGCONT");
      } catch {
        // Gone with its application.
      }
    }
  }
}

// Holds the process back as a loaded machine does, whatever this machine's
// speed: stopped for `stopMs`, then running for `runMs`, over and over, from a
// process of its own (so that this one's synchronous calls do not pause it).
// `pid` may be a list of processes, held back together. `end()` leaves them
// running and resolves once the stutter has stopped.
export function stutter(pid, { stopMs = 200, runMs = 60 } = {}) {
  const pids = [pid].flat().join(" ");
  const script = `trap 'kill -CONT ${pids} 2>/dev/null; exit 0' TERM
while kill -STOP ${pids} 2>/dev/null; do
  sleep ${stopMs / 1000}
  kill -CONT ${pids} 2>/dev/null || break
  sleep ${runMs / 1000}
done`;
  const child = spawnGroup("bash", ["-c", script], { stdio: "ignore" });
  return {
    async end() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await bounded(new Promise((resolve) => child.once("exit", resolve)), 5_000, "the stutter");
      }
      for (const one of [pid].flat()) {
        try {
          process.kill(one, "SIGCONT");
        } catch {
          // Gone with its application.
        }
      }
    },
  };
}
