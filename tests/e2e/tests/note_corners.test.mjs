// A note window is a rounded card on a transparent window: under a
// compositing window manager its corners, outside the rounded edge, show
// what lies behind the window, from its first frame and after the view
// changes. Read from the X server's own picture of the screen, over a
// backdrop of one known colour.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { openDesktop } from "../lib/desktop.mjs";
import { element, saveWindowShot } from "../lib/notes.mjs";
import { createNote, mustInvoke, waitFor, waitForNewHandle, windowState } from "../lib/windows.mjs";

const BACKDROP = [46, 109, 164]; // #2e6da4
const HEADER = [248, 250, 251]; // the note header's #f8fafb

// The screen's pixels in a rectangle: a function of a point in it to [r, g, b].
function screenPixels({ x, y, width, height }) {
  const raw = execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "+repage",
    "-depth", "8", "rgb:-"], { timeout: 15_000, maxBuffer: 4 * width * height + 1024 });
  return (px, py) => [...raw.subarray(3 * (py * width + px), 3 * (py * width + px) + 3)];
}

function geometry(xid) {
  const shell = Object.fromEntries(execFileSync("xdotool", ["getwindowgeometry", "--shell", String(xid)],
    { encoding: "utf8", timeout: 10_000 }).trim().split("\n").map((line) => line.split("="))
    .map(([key, value]) => [key, Number(value)]));
  return { x: shell.X, y: shell.Y, width: shell.WIDTH, height: shell.HEIGHT };
}

let desktop;
before(async () => {
  desktop = await openDesktop({ ready: ".library-window", windowManager: "xfwm4" });
});
after(async () => {
  await desktop?.close();
});

test("under a compositing window manager the corners of a note window show what is behind it", async () => {
  const { driver } = desktop;
  await waitFor(async () => (await windowState(driver, "main")).composited, 10_000, "the compositor to run");
  // The library window is the backdrop: opaque, of one colour, under the note.
  await driver.executeScript(`
    document.documentElement.style.background = "rgb(${BACKDROP})";
    document.getElementById("root").style.display = "none";`);
  await mustInvoke(driver, "shell:window.set_position", { x: 0, y: 0 });
  // Pinned, the note is kept above the library whatever the manager's focus rules.
  const note = await createNote(driver, { title: "Corners" });
  await mustInvoke(driver, "update_note", { request: { id: note.id, pinned: true, version: note.version } });
  await mustInvoke(driver, "save_window_position", { request: { noteId: note.id, x: 150, y: 150, width: 350, height: 400 } });
  const handles = await driver.getAllWindowHandles();
  await mustInvoke(driver, "open_note_window", { request: { noteId: note.id, edit: false } });
  const handle = await waitForNewHandle(driver, handles);
  const label = `note-${note.id}`;
  const { xid } = await waitFor(async () => {
    const state = await windowState(driver, label);
    return state.visible && state.xid && state;
  }, 10_000, "the note window on the screen");
  const box = geometry(xid);
  assert.deepEqual([box.x, box.y, box.width, box.height], [150, 150, 350, 400]);

  // Around the window a margin of the backdrop; inside, the card's header once drawn.
  const margin = 6;
  const area = { x: box.x - margin, y: box.y - margin, width: box.width + 2 * margin, height: box.height + 2 * margin };
  // `ready`: a point of the window that reads as the header once the view is drawn.
  const corners = async (what, ready) => {
    const at = await waitFor(() => {
      const pixel = screenPixels(area);
      return pixel(margin + ready.x, margin + ready.y).join() === HEADER.join() && pixel;
    }, 10_000, `the note's header on the screen ${what}`);
    return {
      "beside the window": at(1, margin + box.height / 2),
      "top left": at(margin, margin),
      "top right": at(margin + box.width - 1, margin),
      "bottom left": at(margin, margin + box.height - 1),
      "bottom right": at(margin + box.width - 1, margin + box.height - 1),
    };
  };
  const backdrop = (points) => Object.fromEntries(Object.keys(points).map((where) => [where, BACKDROP]));

  const first = await corners("when first shown", { x: box.width / 2, y: 20 });
  await saveWindowShot(driver, label, "note-corners.png");
  assert.deepEqual(first, backdrop(first), "when first shown");

  // The edit view draws the whole card anew, over the frames before it; the
  // header shows where the Edit button was.
  await driver.switchTo().window(handle);
  const edit = await element(driver, ".edit-btn");
  const button = await edit.getRect();
  await edit.click();
  await element(driver, ".title-input");
  const edited = await corners("in the edit view",
    { x: Math.round(button.x + button.width / 2), y: Math.round(button.y + button.height / 2) });
  assert.deepEqual(edited, backdrop(edited), "in the edit view");
});
