import { invoke, listen } from "./bridge.js";

// What the page does when the window is closed from outside (the window manager, a quit, the end
// of the session): the host asks it first, through window.__norvane_close_request(). The handler
// closes the window itself, or resolves false to keep it open; without a handler the host closes
// the window at once, and it does not wait for an answer for more than a few seconds.
let closeRequestHandler = null;

// Keys typed just before a close from outside may still be on their way to the page (the web view
// hands them over one at a time): it takes them first, until none has come for a moment.
const INPUT_QUIET_MS = 150;
const INPUT_WAIT_LIMIT_MS = 1000;
const INPUT_EVENTS = ["keydown", "keyup", "beforeinput", "input", "compositionend"];

function inputSettled() {
  return new Promise((resolve) => {
    const deadline = Date.now() + INPUT_WAIT_LIMIT_MS;
    let timer;
    const done = () => {
      for (const name of INPUT_EVENTS) document.removeEventListener(name, restart, true);
      resolve();
    };
    function restart() {
      clearTimeout(timer);
      timer = setTimeout(done, Math.max(0, Math.min(INPUT_QUIET_MS, deadline - Date.now())));
    }
    for (const name of INPUT_EVENTS) document.addEventListener(name, restart, true);
    restart();
  });
}

function onCloseRequested(handler) {
  closeRequestHandler = handler;
  return () => {
    if (closeRequestHandler === handler) closeRequestHandler = null;
  };
}

if (typeof window !== "undefined") {
  window.__norvane_close_request = async () => {
    if (!closeRequestHandler) return true;
    await inputSettled();
    return (await closeRequestHandler?.()) !== false;
  };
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
