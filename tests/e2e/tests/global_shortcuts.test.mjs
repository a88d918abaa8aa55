import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { makeHome, openApp } from "../lib/app.mjs";
import { recordEvents, seenEvents, waitFor, waitForNewHandle, waitForPage } from "../lib/windows.mjs";

let app;
before(async () => {
  app = await openApp(makeHome());
  await waitForPage(app.driver);
});
after(async () => {
  await app?.close();
});

test("the library's new-note shortcut fires on a key press anywhere and opens a note in edit mode", async () => {
  const { driver } = app;
  await recordEvents(driver);
  // The page registers its default shortcuts once it has started; a press
  // before that is not grabbed, so press until the grab answers.
  const before = await driver.getAllWindowHandles();
  await waitFor(async () => {
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+shift+n"]);
    return (await seenEvents(driver, "shortcut")).length > 0;
  }, 10_000, "a shortcut event");
  const events = await waitFor(async () => {
    const seen = await seenEvents(driver, "shortcut");
    return seen.some((e) => e.payload.state === "Released") && seen;
  }, 5_000, "the release");
  assert.deepEqual(events.slice(0, 2).map((e) => [e.payload.shortcut, e.payload.state]), [
    ["CommandOrControl+Shift+N", "Pressed"],
    ["CommandOrControl+Shift+N", "Released"],
  ]);
  const handle = await waitForNewHandle(driver, before);
  await driver.switchTo().window(handle);
  assert.match(await driver.getCurrentUrl(), /^app:\/\/localhost\/\?noteId=[0-9a-f-]{36}&edit=true$/);
});
