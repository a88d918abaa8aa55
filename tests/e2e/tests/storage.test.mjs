import assert from "node:assert/strict";
import { test } from "node:test";
import { makeHome, openApp } from "../lib/app.mjs";

test("local storage survives a restart of the application", async () => {
  const home = makeHome();
  const value = `kept-${Date.now()}`;

  const first = await openApp(home);
  try {
    await first.driver.executeScript("localStorage.setItem('norvane-e2e', arguments[0])", value);
  } finally {
    await first.close();
  }

  const second = await openApp(home);
  try {
    assert.equal(await second.driver.executeScript("return localStorage.getItem('norvane-e2e')"), value);
  } finally {
    await second.close();
  }
});
