// Page side of the host bridge (docs/bridge.md). Nothing else touches window.webkit.

const listeners = new Map();

// The handler that answers with the reply's JSON text: one string crosses into the page, which
// parses it faster than the host could hand over the same value object by object.
function hostHandler() {
  return globalThis.window?.webkit?.messageHandlers?.norvaneJson ?? null;
}

// The host rejects with its error text; WebKit may hand it over as a string or wrapped in an
// Error, so callers always get the plain text.
export function errorToText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

export async function invoke(name, args = {}) {
  const handler = hostHandler();
  if (!handler) throw "Host bridge is unavailable";
  let reply;
  try {
    // As text: WebKit would hand an object to the host without its key order.
    reply = await handler.postMessage(JSON.stringify({ cmd: name, args: args ?? {} }));
  } catch (error) {
    throw errorToText(error);
  }
  try {
    return JSON.parse(reply);
  } catch {
    throw "the host answered with invalid JSON";
  }
}

export function listen(name, handler) {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  // wrap so the same handler can be registered twice and removed independently
  const entry = (payload) => handler(payload, name);
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

export function dispatch(name, payload) {
  const set = listeners.get(name);
  if (!set) return;
  for (const entry of [...set]) {
    try {
      entry(payload === undefined ? null : payload);
    } catch (error) {
      console.error(`Listener for ${name} failed:`, error);
    }
  }
}

export function emit(event, payload = null) {
  return invoke("shell:event.emit", { event, payload });
}

if (typeof window !== "undefined") {
  window.__norvane_dispatch = dispatch;
}
