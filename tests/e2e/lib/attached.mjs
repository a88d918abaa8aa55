// The application started by the test itself, not by the driver, with its
// remote inspector on a port of its own, and WebKitWebDriver sessions attached
// to it (--target). A session ends for good when a page's web process dies;
// a new one attaches to the same running application, whose windows it finds
// as it finds them at any start.
//
//   const app = await startAttached(home);
//     app.pid, app.log(), app.stderr(), app.exited (resolves with the status)
//   const driver = await app.attach()   a session, once the last one has ended
//                                       (a session's end would close the windows)
//   await app.stop()                    SIGTERM, then whatever is left
//
// Every command of a session has a time limit; whatever is started here is
// stopped by stop(), and with the test file at the latest (lib/processes.mjs).
import { once } from "node:events";
import { setTimeout as sleep } from "node:timers/promises";
import { Builder } from "selenium-webdriver";
import { freePort, waitForPort } from "./app.mjs";
import { bounded, spawnGroup, stopGroup } from "./processes.mjs";

const COMMAND_LIMIT_MS = 45_000;
const SESSION_LIMIT_MS = 30_000;

function limitCommands(driver) {
  const executor = driver.getExecutor();
  const execute = executor.execute.bind(executor);
  executor.execute = (command) =>
    bounded(execute(command), COMMAND_LIMIT_MS, `WebKitWebDriver's \`${command.getName()}\` command`);
}

export async function startAttached(home, args = []) {
  const inspectorPort = await freePort();
  const child = spawnGroup(process.env.NORVANE_BIN, ["--automation", ...args], {
    env: { ...home.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (log += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = once(child, "exit").then(([code, signal]) => code ?? signal);
  const driverPort = await freePort();
  const driverProcess = spawnGroup("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
    env: home.env,
    stdio: ["ignore", "ignore", "inherit"],
  });
  const stop = async () => {
    await stopGroup(child, 10_000);
    await stopGroup(driverProcess);
  };
  try {
    await waitForPort(inspectorPort, 10_000);
    await waitForPort(driverPort, 10_000);
  } catch (error) {
    await stop();
    throw error;
  }
  let last = null;
  return {
    pid: child.pid,
    log: () => log,
    stderr: () => stderr,
    exited,
    // The driver learns that a session has ended from its next command, and
    // refuses a new session until it has.
    async attach() {
      const deadline = Date.now() + SESSION_LIMIT_MS;
      for (;;) {
        await last?.getWindowHandle().catch(() => {});
        const pending = new Builder().usingServer(`http://127.0.0.1:${driverPort}`)
          .withCapabilities({ browserName: "Norvane" }).build();
        try {
          const driver = await bounded(pending, SESSION_LIMIT_MS, "a new WebKitWebDriver session");
          limitCommands(driver);
          last = driver;
          return driver;
        } catch (error) {
          if (error.name !== "SessionNotCreatedError" || Date.now() >= deadline) throw error;
          await sleep(200);
        }
      }
    },
    stop,
  };
}
