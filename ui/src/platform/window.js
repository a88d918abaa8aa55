import { invoke, listen } from "./bridge.js";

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
};
