// The packages as a user gets them: the Debian package unpacked into a clean
// folder, its fields and files, and its executable started from there; the
// .tar.gz holds the same files. NORVANE_PACKAGE_DIR is the folder `cpack`
// wrote them to (the build folder); without it the file is skipped.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, until } from "selenium-webdriver";
import { makeHome, openApp } from "../lib/app.mjs";

const packageDir = process.env.NORVANE_PACKAGE_DIR;
const run = (command, args) => execFileSync(command, args, { encoding: "utf8", timeout: 60_000 });

function onePackage(suffix) {
  const names = fs.readdirSync(packageDir).filter((name) => name.endsWith(suffix));
  assert.equal(names.length, 1, `one ${suffix} in ${packageDir}: ${names.join(", ")}`);
  return path.join(packageDir, names[0]);
}

// Width and height from a PNG's header chunk.
function pngSize(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG", file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

const ICONS = [["32x32", 32], ["128x128", 128], ["256x256", 256]];
const FILES = [
  "usr/bin/norvane",
  "usr/share/applications/norvane.desktop",
  ...ICONS.map(([dir]) => `usr/share/icons/hicolor/${dir}/apps/norvane.png`),
];

describe("the Debian package", { skip: packageDir ? false : "NORVANE_PACKAGE_DIR names no packages" }, () => {
  let deb;
  let root;

  before(() => {
    deb = onePackage(".deb");
    root = fs.mkdtempSync(path.join(os.tmpdir(), "norvane-package-"));
    run("dpkg-deb", ["-x", deb, root]);
  });
  after(() => {
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  test("names Norvane 0.1.0 and the libraries it needs", () => {
    const field = (name) => run("dpkg-deb", ["--field", deb, name]).trim();
    assert.equal(field("Package"), "zintaro-sticky-notes");
    assert.equal(field("Version"), "0.1.0");
    assert.equal(field("Architecture"), run("dpkg", ["--print-architecture"]).trim());
    assert.match(field("Maintainer"), /^Kovrel Team <[^<>\s]+@[^<>\s]+>$/);
    assert.equal(field("Description").split("\n")[0], "Norvane by Zintaro Assistant");
    const depends = field("Depends").split(/,\s*/).map((entry) => entry.split(" ")[0]);
    for (const library of ["libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsqlite3-0",
      "libsecret-1-0", "libcurl4", "libkeybinder-3.0-0", "libbrotli1"])
      assert.ok(depends.includes(library), `Depends names ${library}: ${depends.join(", ")}`);
  });

  test("holds the executable, the launcher entry and the three icons", () => {
    for (const file of FILES) assert.ok(fs.existsSync(path.join(root, file)), file);
    assert.ok(fs.statSync(path.join(root, "usr/bin/norvane")).mode & 0o111, "the executable runs");
    for (const [dir, size] of ICONS)
      assert.deepEqual(pngSize(path.join(root, `usr/share/icons/hicolor/${dir}/apps/norvane.png`)), [size, size], dir);
    const entry = fs.readFileSync(path.join(root, "usr/share/applications/norvane.desktop"), "utf8");
    assert.match(entry, /^Exec=norvane$/m);
    assert.match(entry, /^Icon=norvane$/m);
  });

  test("the .tar.gz holds the same files", () => {
    const listed = run("tar", ["-tzf", onePackage(".tar.gz")]).split("\n")
      .map((name) => name.replace(/^[^/]+\//, ""));
    for (const file of FILES) assert.ok(listed.includes(file.replace(/^usr\//, "")), file);
  });

  test("the installed executable draws the library window", async () => {
    const executable = path.join(root, "usr/bin/norvane");
    const home = makeHome({ app: executable });
    const app = await openApp(home);
    try {
      const pid = fs.readFileSync(path.join(home.root, "app.pid"), "utf8").trim();
      assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), executable);
      const heading = await app.driver.wait(until.elementLocated(By.css(".library-window h1")), 15_000);
      await app.driver.wait(until.elementTextIs(heading, "All notes"), 5_000);
      assert.equal(await app.driver.getTitle(), "Norvane");
    } finally {
      await app.close();
    }
  });
});
