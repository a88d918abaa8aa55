import { invoke, listen } from "./bridge.js";

// One handler per accelerator; the shell reports presses as "shortcut" events to this page.
const handlers = new Map();

function findHandler(shortcut) {
  if (handlers.has(shortcut)) return handlers.get(shortcut);
  const wanted = String(shortcut ?? "").toLowerCase();
  for (const [accelerator, handler] of handlers) {
    if (accelerator.toLowerCase() === wanted) return handler;
  }
  return null;
}

listen("shortcut", (payload) => {
  const handler = findHandler(payload?.shortcut);
  if (handler) handler({ shortcut: payload.shortcut, state: payload.state });
});

export async function registerShortcut(shortcut, handler) {
  await invoke("shell:shortcut.register", { shortcut });
  handlers.set(shortcut, handler);
}

export async function unregisterShortcut(shortcut) {
  handlers.delete(shortcut);
  await invoke("shell:shortcut.unregister", { shortcut });
}
