import { useEffect } from "react";
import { currentWindow, invoke } from "../platform/index.js";

const PLACEMENT_DELAY_MS = 500;

// The host reopens the window at these logical values, so physical pixels are scaled down.
export function logicalPlacement(position, size, scale) {
  return {
    x: Math.round(position.x / scale),
    y: Math.round(position.y / scale),
    width: Math.round(size.width / scale),
    height: Math.round(size.height / scale),
  };
}

export async function saveWindowPlacement(noteId) {
  const position = await currentWindow.outerPosition();
  const size = await currentWindow.outerSize();
  const scale = await currentWindow.scaleFactor();
  const { x, y, width, height } = logicalPlacement(position, size, scale);
  await invoke("save_window_position", { request: { noteId, x, y, width, height } });
}

export function useWindowPlacement(noteId) {
  useEffect(() => {
    let timer = null;
    const schedule = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        saveWindowPlacement(noteId).catch((error) => console.error("Failed to save window position:", error));
      }, PLACEMENT_DELAY_MS);
    };
    const stopMoved = currentWindow.onMoved(schedule);
    const stopResized = currentWindow.onResized(schedule);
    return () => {
      clearTimeout(timer);
      stopMoved();
      stopResized();
    };
  }, [noteId]);
}
