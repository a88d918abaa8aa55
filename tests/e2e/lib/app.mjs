// Starts the real application under WebKitWebDriver, each run in a home of
// its own (XDG folders in a temporary directory), and stops both again.
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, afterEach } from "node:test";
import { Builder } from "selenium-webdriver";
import { bounded, groupEnded, spawnGroup, stopGroup } from "./processes.mjs";

export const IDENTIFIER = "com.kovrelteam.norvane-notes";

const binary = process.env.NORVANE_BIN;
if (!binary || !fs.existsSync(binary)) throw new Error(`NORVANE_BIN is not an executable: ${binary}`);

// Makes `script` the home's handler of http and https addresses: the opener
// hands it every address that the application opens in a browser.
export function useBrowser(home, id, name, script) {
  const apps = path.join(home.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, `${id}.desktop`),
    `[Desktop Entry]\nType=Application\nName=${name}\nExec=${script} %u\n` +
    "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    `[Default Applications]\nx-scheme-handler/https=${id}.desktop\n` +
    `x-scheme-handler/http=${id}.desktop\n`);
}

// A fresh set of XDG folders; WebKit writes its caches there too. `app` is
// the executable to start there (NORVANE_BIN unless told).
export function makeHome({ app = binary } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "norvane-e2e-"));
  const dirs = {};
  for (const name of ["data", "cache", "config", "runtime"]) {
    dirs[name] = path.join(root, name);
    fs.mkdirSync(dirs[name], { mode: 0o700 });
  }
  // Records the application's pid, so that a test can wait for its exit.
  const wrapper = path.join(root, "norvane-under-test");
  fs.writeFileSync(wrapper, `#!/bin/sh\necho $$ > "${root}/app.pid"\nexec "${app}" "$@"\n`, { mode: 0o755 });
  return {
    root,
    wrapper,
    appDataDir: path.join(dirs.data, IDENTIFIER),
    env: {
      ...process.env,
      HOME: root,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_CONFIG_HOME: dirs.config,
      XDG_RUNTIME_DIR: dirs.runtime,
      SPDLOG_LEVEL: process.env.SPDLOG_LEVEL ?? "",
      // The application never reaches the hosted notes service from a test: a
      // test that syncs points this at a fake of its own; otherwise nothing
      // listens there.
      VITE_NOTES_API_BASE_URL: "http://127.0.0.1:9/api",
    },
  };
}

// What the toolkit logs when the application misuses it: a warning or a
// critical of GLib (and its GObject and GIO parts), GDK or GTK, from the
// application's own process. Left out, as no fault of the application's: the
// accessibility bridge's complaints about a session without an accessibility
// bus ("dbind-WARNING"), and keybinder's "Binding '...' failed!" for a key that
// another program holds, which the shortcut tests bring about on purpose;
// neither is logged under those domains. Also left out: WebKit's own web and
// network processes, which share the output but run none of the
// application's code; on a loaded machine, while the accessibility bus failed
// to register, the web process was seen to log a critical of its own
// (g_object_ref on no object) as a page opened.
const TOOLKIT_WARNING =
  /^\((?!WebKit(?:Web|Network)Process:)[^():]+:\d+\): (?:GLib(?:-[A-Za-z]+)?|Gdk|Gtk)-(?:WARNING|CRITICAL) \*\*: .*$/gm;

// The output of every application started here (stdout and stderr, which
// also carry its web processes') that has not been checked yet.
const runLogs = new Set();

function watchOutput(name, child, { echo = false } = {}) {
  // `text` is what has not been checked for warnings yet, `all` everything.
  const log = { name, text: "", all: "" };
  log.ended = new Promise((resolve) => child.once("close", resolve));
  runLogs.add(log);
  for (const [stream, out] of [[child.stdout, process.stdout], [child.stderr, process.stderr]]) {
    stream?.setEncoding("utf8");
    stream?.on("data", (chunk) => {
      log.text += chunk;
      log.all += chunk;
      if (echo) out.write(chunk);
    });
  }
  return log;
}

// The toolkit's warnings in what `log` printed since the last look; `whole`
// takes a last line without its end as well.
function newWarnings(log, whole = false) {
  const end = whole ? log.text.length : log.text.lastIndexOf("\n") + 1;
  const fresh = log.text.slice(0, end);
  log.text = log.text.slice(end);
  return fresh.match(TOOLKIT_WARNING) ?? [];
}

function failOnWarnings(logs, whole) {
  const found = [];
  for (const log of logs) {
    for (const line of newWarnings(log, whole)) found.push(`${log.name}: ${line}`);
  }
  if (found.length > 0) {
    throw new Error(`the toolkit warned in the application's log:\n${found.join("\n")}`);
  }
}

// Every test fails on a warning that the application it started, or one
// started before it that still runs, printed while it ran; a warning printed
// later, while an after hook stops the application, fails that hook.
afterEach(() => failOnWarnings([...runLogs], false));
after(() => failOnWarnings([...runLogs], true));

export async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

export async function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => (socket.destroy(), resolve(true)));
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    await sleep(50);
  }
  throw new Error(`WebKitWebDriver did not listen on port ${port}`);
}

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export async function waitForExit(home, timeoutMs) {
  const pidFile = path.join(home.root, "app.pid");
  if (!fs.existsSync(pidFile)) return;
  const pid = Number(fs.readFileSync(pidFile, "utf8"));
  const deadline = Date.now() + timeoutMs;
  while (pidAlive(pid) && Date.now() < deadline) await sleep(50);
  if (pidAlive(pid)) {
    process.kill(pid, "SIGKILL");
    throw new Error(`the application (pid ${pid}) did not end after the session`);
  }
}

// How long a driver command may go unanswered: WebKit has no limit of its
// own on some (a screenshot waits for a frame that may never be presented).
// Above the 30 s script timeout, so that a slow script fails as the driver says.
const COMMAND_LIMIT_MS = 45_000;
const COMMAND_LIMITS_MS = {
  newSession: 30_000,
  screenshot: 20_000,
  takeElementScreenshot: 20_000,
  quit: 15_000,
  close: 15_000,
  switchToWindow: 15_000,
};

// Opens a driver session on the application; `close()` ends the session,
// waits for the application to exit and stops the driver. The driver, the
// application and its web processes share a process group: `close()` ends
// the group in any case, and so does a command that goes unanswered, after
// which the session's commands fail at once.
export async function openApp(home) {
  const port = await freePort();
  // The application is the driver's child, and writes where the driver does.
  const driverProcess = spawnGroup("WebKitWebDriver", [`--port=${port}`], {
    env: home.env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const log = watchOutput("the application under the driver", driverProcess, { echo: true });
  let stuck = null;
  const stop = () => stopGroup(driverProcess);
  try {
    await waitForPort(port, 10_000);
    const pending = new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: "Norvane",
        "webkitgtk:browserOptions": { binary: home.wrapper, args: ["--automation"] },
      })
      .build();
    const executor = pending.getExecutor();
    const execute = executor.execute.bind(executor);
    executor.execute = (command) => {
      const name = command.getName();
      if (stuck) return Promise.reject(new Error(`the driver was stopped: ${stuck}`));
      const limit = COMMAND_LIMITS_MS[name] ?? COMMAND_LIMIT_MS;
      return bounded(execute(command), limit, `WebKitWebDriver's \`${name}\` command`, () => {
        stuck ??= `\`${name}\` did not answer within ${limit / 1000} s`;
        return stop();
      });
    };
    const driver = await bounded(pending, COMMAND_LIMITS_MS.newSession, "a new WebKitWebDriver session");
    let closed = false;
    return {
      driver,
      // What the application (and its web processes) printed so far.
      log: () => log.all,
      async close() {
        if (closed) return;
        closed = true;
        try {
          if (!stuck) {
            await driver.quit();
            await waitForExit(home, 10_000);
            driverProcess.kill("SIGTERM");
            await groupEnded(driverProcess, 5_000);
          }
        } finally {
          await stop();
        }
        // The application's last words (its windows closing) come in once
        // the pipes close: the whole group has been stopped.
        await Promise.race([log.ended, sleep(2_000)]);
        runLogs.delete(log);
        failOnWarnings([log], true);
      },
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Root passes every permission check through these two capabilities: a test
// of a read-only or unreadable store runs the application without them (its
// user, home and session bus stay the same), so that the modes count as they
// do for any other user.
const WITHOUT_MODE_OVERRIDE = [
  "--inh-caps=-dac_override,-dac_read_search",
  "--bounding-set=-dac_override,-dac_read_search",
];

// Runs the application without a driver and collects how it ended.
// `obeyFileModes`: see WITHOUT_MODE_OVERRIDE (nothing to do for another user).
export async function runApp(home, args = [], timeoutMs = 20_000, { obeyFileModes = false } = {}) {
  const [command, commandArgs] = obeyFileModes && process.getuid() === 0
    ? ["setpriv", [...WITHOUT_MODE_OVERRIDE, binary, ...args]]
    : [binary, args];
  const child = spawnGroup(command, commandArgs, { env: home.env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  watchOutput("the application started without a driver", child);
  const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
  const [code, signal] = await once(child, "exit");
  clearTimeout(timer);
  // Its web processes, should any outlive it.
  await groupEnded(child, 5_000);
  await stopGroup(child);
  return { code, signal, stdout, stderr };
}

// Calls the page bridge from the page, as the interface does.
export async function invokeAll(driver, calls) {
  const text = await driver.executeAsyncScript(
    `const calls = arguments[0];
     const done = arguments[arguments.length - 1];
     const bridge = window.webkit.messageHandlers.norvane;
     Promise.allSettled(calls.map(([cmd, args]) => bridge.postMessage(JSON.stringify({ cmd, args }))))
       .then((results) => done(JSON.stringify(results.map((r) =>
         r.status === "fulfilled" ? { ok: true, value: r.value }
                                  : { ok: false, error: String(r.reason?.message ?? r.reason) }))));`,
    calls,
  );
  return JSON.parse(text);
}
