import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { IDENTIFIER, makeHome, openApp } from "../lib/app.mjs";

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

// The folders the application keeps for itself and its store, with their
// modes, while it runs (the journal files exist only then).
function modes(home) {
  const cacheDir = path.join(home.env.XDG_CACHE_HOME, IDENTIFIER);
  const paths = {
    "data folder": home.appDataDir,
    "webview/": path.join(home.appDataDir, "webview"),
    "cache folder": cacheDir,
    "cache webview/": path.join(cacheDir, "webview"),
    "notes.db": path.join(home.appDataDir, "notes.db"),
    "notes.db-wal": path.join(home.appDataDir, "notes.db-wal"),
    "notes.db-shm": path.join(home.appDataDir, "notes.db-shm"),
  };
  return Object.fromEntries(Object.entries(paths).map(([name, file]) =>
    [name, fs.existsSync(file) ? (fs.statSync(file).mode & 0o777).toString(8) : "missing"]));
}

const PRIVATE = {
  "data folder": "700",
  "webview/": "700",
  "cache folder": "700",
  "cache webview/": "700",
  "notes.db": "600",
  "notes.db-wal": "600",
  "notes.db-shm": "600",
};

test("the notes and the web view's data are the user's alone, also where an earlier version left them open", async () => {
  const home = makeHome();
  const first = await openApp(home);
  try {
    assert.deepEqual(modes(home), PRIVATE);
  } finally {
    await first.close();
  }

  // What earlier versions made: folders 0755, the store's files 0644.
  const cacheDir = path.join(home.env.XDG_CACHE_HOME, IDENTIFIER);
  for (const dir of [home.appDataDir, path.join(home.appDataDir, "webview"), cacheDir, path.join(cacheDir, "webview")])
    fs.chmodSync(dir, 0o755);
  for (const name of ["notes.db", "notes.db-wal", "notes.db-shm"]) {
    const file = path.join(home.appDataDir, name);
    if (fs.existsSync(file)) fs.chmodSync(file, 0o644);
  }
  assert.equal(modes(home)["notes.db"], "644");

  const second = await openApp(home);
  try {
    assert.deepEqual(modes(home), PRIVATE);
  } finally {
    await second.close();
  }
});
