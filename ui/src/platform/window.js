import { invoke, listen } from "./bridge.js";

// What the page does when the window is closed from outside (the window manager, a quit, the end
// of the session): the host asks it first, through window.__norvane_close_request(marker). The
// handler closes the window itself, or resolves false to keep it open; without a handler the host
// closes the window at once. While the page works on the close, window.__norvane_close_busy()
// answers true; a page that does not answer so for a few seconds has its window closed.
let closeRequestHandler = null;
let closing = false;

// Keys still on their way when a close comes (held by an input method, queued in the view for a
// page the machine holds back) come before the close, through a key marker: the host puts a key
// press of its own into the window's stream behind every key typed so far, and a script it adds at
// document start takes it from there, counting it into window.__norvane_markers_seen(). Once the
// page has taken marker `number`, every key typed before it has been handled. The limit is for a
// marker lost on its way, which no input method seen so far does; a wait that reaches it is told
// to the host, which logs it (window.__norvane_marker_missed, from the same script).
const MARKER_WAIT_LIMIT_MS = 20000;

const markersSeen = () =>
  typeof window.__norvane_markers_seen === "function" ? window.__norvane_markers_seen() : Infinity;

function reportMissed(number) {
  try {
    window.__norvane_marker_missed?.(number, MARKER_WAIT_LIMIT_MS);
  } catch (error) {
    console.error("Failed to report a missed key marker:", error);
  }
}

// One more task, so that the last key's own handling (its input event, the render it causes) is
// done before the save reads the text.
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

async function markerTaken(number) {
  if (markersSeen() < number) {
    await new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        window.removeEventListener("norvane-key-marker", check);
        resolve();
      };
      function check() {
        if (!(markersSeen() < number)) done();
      }
      const timer = setTimeout(() => {
        done();
        reportMissed(number);
      }, MARKER_WAIT_LIMIT_MS);
      window.addEventListener("norvane-key-marker", check);
    });
  }
  await nextTask();
}

async function askForMarker(operation) {
  try {
    return Number(await invoke(operation, {})) || 0;
  } catch (error) {
    console.error(`Failed to ask for a key marker (${operation}):`, error);
    return 0;
  }
}

// Once marker `number` is taken, a composition still in progress (an accent waiting for its
// letter, a word an input method is composing) is ended as at a loss of the keyboard: the host
// does that only now, so that what the input method gives comes after every key typed before it,
// and answers with a marker behind it.
async function keysAndCompositionTaken(number) {
  await markerTaken(number);
  if (number > 0) await markerTaken(await askForMarker("shell:window.end_composition"));
}

// For the page's own close and Done: resolves once every key typed before the call has been
// handled. A host that sends no marker (an error, a window that has none) holds nothing back.
async function keysTyped() {
  await keysAndCompositionTaken(await askForMarker("shell:window.key_marker"));
}

// The keys typed into a new window before its page could take them wait in the host: the page
// says once, when the field it opens with has the focus (or it opens with none), that they may come.
function keysReady() {
  invoke("shell:window.keys_ready", {}).catch((error) => console.error("Failed to take the early keys:", error));
}

function onCloseRequested(handler) {
  closeRequestHandler = handler;
  return () => {
    if (closeRequestHandler === handler) closeRequestHandler = null;
  };
}

if (typeof window !== "undefined") {
  window.__norvane_close_request = async (marker = 0) => {
    if (!closeRequestHandler) return true;
    closing = true;
    try {
      await keysAndCompositionTaken(Number(marker) || 0);
      return (await closeRequestHandler?.()) !== false;
    } finally {
      closing = false;
    }
  };
  window.__norvane_close_busy = () => closing;
}

// Operations on the calling window; the shell applies them to the window that asks.
export const currentWindow = {
  close: () => invoke("shell:window.close", {}),
  setPosition: (x, y) => invoke("shell:window.set_position", { x, y }),
  setSize: (width, height) => invoke("shell:window.set_size", { width, height }),
  startDragging: () => invoke("shell:window.start_dragging", {}),
  outerPosition: () => invoke("shell:window.outer_position", {}),
  outerSize: () => invoke("shell:window.outer_size", {}),
  scaleFactor: () => invoke("shell:window.scale_factor", {}),
  onMoved: (handler) => listen("window:moved", handler),
  onResized: (handler) => listen("window:resized", handler),
  onCloseRequested,
  keysTyped,
  keysReady,
};
