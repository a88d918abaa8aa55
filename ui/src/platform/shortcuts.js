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

// The handler is in place before the shell grabs the key: a press that comes right after the
// grab, ahead of the shell's reply, is not lost.
export async function registerShortcut(shortcut, handler) {
  handlers.set(shortcut, handler);
  try {
    await invoke("shell:shortcut.register", { shortcut });
  } catch (error) {
    if (handlers.get(shortcut) === handler) handlers.delete(shortcut);
    throw error;
  }
}

export async function unregisterShortcut(shortcut) {
  handlers.delete(shortcut);
  await invoke("shell:shortcut.unregister", { shortcut });
}
