// The packages as a user gets them: the Debian package and the RPM package
// unpacked into clean folders, their fields and files, and their executables
// started from there; the .tar.gz holds the same files. NORVANE_PACKAGE_DIR is
// the folder `cpack` wrote them to (the build folder); without it the file is
// skipped.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import zlib from "node:zlib";
import { By, until } from "selenium-webdriver";
import { makeHome, openApp } from "../lib/app.mjs";

const packageDir = process.env.NORVANE_PACKAGE_DIR;
const skip = packageDir ? false : "NORVANE_PACKAGE_DIR names no packages";
const run = (command, args, options = {}) =>
  execFileSync(command, args, { encoding: "utf8", timeout: 60_000, ...options });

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
const MANUAL = "usr/share/man/man1/norvane.1.gz";
const CHANGELOG = "usr/share/doc/zintaro-sticky-notes/changelog.gz";
const FILES = [
  "usr/bin/norvane",
  "usr/share/applications/norvane.desktop",
  ...ICONS.map(([dir]) => `usr/share/icons/hicolor/${dir}/apps/norvane.png`),
  MANUAL,
  CHANGELOG,
];

// Each package's executable needs these shared libraries (besides their own).
const LIBRARIES = [
  ["libc6", "libc.so.6"],
  ["libstdc++6", "libstdc++.so.6"],
  ["libgtk-3-0", "libgtk-3.so.0"],
  ["libwebkit2gtk-4.1-0", "libwebkit2gtk-4.1.so.0"],
  ["libsqlite3-0", "libsqlite3.so.0"],
  ["libsecret-1-0", "libsecret-1.so.0"],
  ["libcurl4", "libcurl.so.4"],
  ["libkeybinder-3.0-0", "libkeybinder-3.0.so.0"],
  ["libbrotli1", "libbrotlidec.so.1"],
];

function holdsTheFiles(root) {
  for (const file of FILES) assert.ok(fs.existsSync(path.join(root, file)), file);
  assert.ok(fs.statSync(path.join(root, "usr/bin/norvane")).mode & 0o111, "the executable runs");
  for (const [dir, size] of ICONS)
    assert.deepEqual(pngSize(path.join(root, `usr/share/icons/hicolor/${dir}/apps/norvane.png`)), [size, size], dir);
  const entry = fs.readFileSync(path.join(root, "usr/share/applications/norvane.desktop"), "utf8");
  assert.match(entry, /^Exec=norvane$/m);
  assert.match(entry, /^Icon=norvane$/m);
}

async function drawsTheLibrary(executable) {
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
}

describe("the Debian package", { skip }, () => {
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
    for (const [library] of LIBRARIES)
      assert.ok(depends.includes(library), `Depends names ${library}: ${depends.join(", ")}`);
  });

  test("holds the executable, the launcher entry, the three icons, the manual page and the changelog", () => {
    holdsTheFiles(root);
  });

  test("the manual page says what norvane does, its option and its files, and the changelog is 0.1.0's", () => {
    const manual = path.join(root, MANUAL);
    const source = zlib.gunzipSync(fs.readFileSync(manual)).toString("utf8");
    assert.match(source, /^\.SH NAME\nnorvane \\- /m);
    const shown = spawnSync("man", ["--warnings", "-l", manual],
      { encoding: "utf8", timeout: 30_000, env: { ...process.env, MANWIDTH: "200", LC_ALL: "C.UTF-8" } });
    assert.equal(shown.status, 0, shown.stderr);
    assert.equal(shown.stderr, "", "man reports no problems");
    const text = shown.stdout;
    for (const heading of ["SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT"])
      assert.match(text, new RegExp(`^${heading}$`, "m"), heading);
    for (const named of ["--automation", "com.kovrelteam.norvane-notes/notes.db",
      "com.kovrelteam.norvane-notes/webview/", "XDG_DATA_HOME", "SPDLOG_LEVEL", "VITE_NOTES_API_BASE_URL"])
      assert.ok(text.includes(named), `the manual page names ${named}`);

    const changelog = path.join(root, "changelog");
    fs.writeFileSync(changelog, zlib.gunzipSync(fs.readFileSync(path.join(root, CHANGELOG))));
    const parsed = (field) => run("dpkg-parsechangelog", ["-l", changelog, "--show-field", field]).trim();
    assert.equal(parsed("Source"), "zintaro-sticky-notes");
    assert.equal(parsed("Version"), run("dpkg-deb", ["--field", deb, "Version"]).trim());
  });

  test("the .tar.gz holds the same files", () => {
    const listed = run("tar", ["-tzf", onePackage(".tar.gz")]).split("\n")
      .map((name) => name.replace(/^[^/]+\//, ""));
    for (const file of FILES) assert.ok(listed.includes(file.replace(/^usr\//, "")), file);
  });

  test("the installed executable draws the library window", async () => {
    await drawsTheLibrary(path.join(root, "usr/bin/norvane"));
  });
});

describe("the RPM package", { skip }, () => {
  let rpm;
  let root;

  before(() => {
    rpm = onePackage(".rpm");
    root = fs.mkdtempSync(path.join(os.tmpdir(), "norvane-package-"));
    const payload = execFileSync("rpm2cpio", [rpm], { timeout: 60_000, maxBuffer: 256 << 20 });
    run("cpio", ["-idm", "--quiet"], { cwd: root, input: payload });
  });
  after(() => {
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  test("names Norvane 0.1.0 and the libraries it needs", () => {
    const tag = (name) => run("rpm", ["-qp", "--queryformat", `%{${name}}`, rpm]);
    assert.equal(tag("NAME"), "zintaro-sticky-notes");
    assert.equal(tag("VERSION"), "0.1.0");
    assert.equal(tag("SUMMARY"), "Norvane by Zintaro Assistant");
    assert.equal(path.basename(rpm), `zintaro-sticky-notes-0.1.0-${tag("RELEASE")}.${tag("ARCH")}.rpm`);
    assert.equal(tag("ARCH"), os.machine());
    const requires = run("rpm", ["-qpR", rpm]).split("\n").map((entry) => entry.split(/[ (]/)[0]);
    for (const [, library] of LIBRARIES)
      assert.ok(requires.includes(library), `Requires names ${library}: ${requires.join(", ")}`);
  });

  test("lists and holds the same files as the Debian package, and owns no shared folder", () => {
    // rpmbuild adds the executable's build-id link under /usr/lib/.build-id.
    const listed = run("rpm", ["-qpl", rpm]).split("\n")
      .filter((entry) => entry && !entry.startsWith("/usr/lib/.build-id"));
    assert.deepEqual(listed.sort(), [...FILES.map((file) => `/${file}`), "/usr/share/doc/zintaro-sticky-notes"].sort());
    holdsTheFiles(root);
  });

  test("the unpacked executable draws the library window", async () => {
    await drawsTheLibrary(path.join(root, "usr/bin/norvane"));
  });
});
