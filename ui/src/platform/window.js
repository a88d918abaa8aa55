import { invoke, listen } from "./bridge.js";

// What the page does when the window is closed from outside (the window manager, a quit, the end
// of the session): the host asks it first, through window.__norvane_close_request(keys). The
// handler closes the window itself, or resolves false to keep it open; without a handler the host
// closes the window at once. While the page works on the close, window.__norvane_close_busy()
// answers true; a page that does not answer so for a few seconds has its window closed.
let closeRequestHandler = null;
let closing = false;

// `keys` is how many key presses the host had handed this page's view when it asked. The view
// hands them over one at a time, and a page that the machine holds back may not have had them yet:
// it takes that many (the host counts them into window.__norvane_keys_seen) before it saves.
// Keys taken by an input method reach the page as no key press, so the wait also ends once the
// page has had KEY_STALL_TURNS turns of its own, KEY_STALL_MS at the least, without a new key; a
// page held back gets no turns, so a key still on its way always comes first.
const KEY_STALL_TURNS = 30;
const KEY_STALL_MS = 3000;
const KEY_TURN_MS = 100;
const KEY_WAIT_LIMIT_MS = 20000;

const keysSeen = () =>
  typeof window.__norvane_keys_seen === "function" ? window.__norvane_keys_seen() : Infinity;

function keysArrived(expected) {
  if (!(keysSeen() < expected)) return Promise.resolve();
  return new Promise((resolve) => {
    const started = Date.now();
    let last = keysSeen();
    let lastAt = started;
    let turns = 0;
    let timer;
    let finished = false;
    const done = () => {
      finished = true;
      clearTimeout(timer);
      document.removeEventListener("keydown", onKey, true);
      resolve();
    };
    // After the key's own handling (its input event and the render it causes).
    function onKey() {
      setTimeout(check, 0);
    }
    function check() {
      if (finished) return;
      const seen = keysSeen();
      if (seen >= expected) return done();
      if (seen !== last) {
        last = seen;
        lastAt = Date.now();
        turns = 0;
      }
      const now = Date.now();
      if ((turns >= KEY_STALL_TURNS && now - lastAt >= KEY_STALL_MS) || now - started >= KEY_WAIT_LIMIT_MS) {
        return done();
      }
    }
    function turn() {
      turns += 1;
      check();
      if (!finished) timer = setTimeout(turn, KEY_TURN_MS);
    }
    document.addEventListener("keydown", onKey, true);
    timer = setTimeout(turn, KEY_TURN_MS);
  });
}

function onCloseRequested(handler) {
  closeRequestHandler = handler;
  return () => {
    if (closeRequestHandler === handler) closeRequestHandler = null;
  };
}

if (typeof window !== "undefined") {
  window.__norvane_close_request = async (keys = 0) => {
    if (!closeRequestHandler) return true;
    closing = true;
    try {
      await keysArrived(Number(keys));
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
};
