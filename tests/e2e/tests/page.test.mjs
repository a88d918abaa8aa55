import assert from "node:assert/strict";
import { once } from "node:events";
import http from "node:http";
import { after, before, test } from "node:test";
import { makeHome, openApp } from "../lib/app.mjs";
import { requestAfterHostAnswers } from "../lib/windows.mjs";

let app;
before(async () => {
  app = await openApp(makeHome());
});
after(async () => {
  await app?.close();
});

test("the library window loads the page from the embedded scheme", async () => {
  const { driver } = app;
  await driver.wait(async () => (await driver.executeScript("return document.readyState")) === "complete", 10_000);
  assert.equal(await driver.getCurrentUrl(), "app://localhost/index.html");
  assert.equal(await driver.getTitle(), "Norvane");
  const page = await driver.executeScript(`return {
    scripts: [...document.scripts].map((s) => s.src),
    rendered: document.getElementById("root")?.childElementCount ?? 0,
    width: window.innerWidth,
    height: window.innerHeight,
  }`);
  assert.ok(page.scripts.some((src) => src.startsWith("app://localhost/assets/")), page.scripts.join());
  await driver.wait(async () => (await driver.executeScript(
    "return document.getElementById('root').childElementCount")) > 0, 10_000, "the interface rendered nothing");
  assert.deepEqual([page.width, page.height], [800, 600]);
});

test("the scheme answers by the lookup rule with content types", async () => {
  const answers = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const paths = ["/", "/?noteId=n1&edit=true", "/index%2Ehtml", "/missing", "/assets/"];
     Promise.all(paths.map(async (p) => {
       const response = await fetch(p);
       return [p, response.status, response.headers.get("content-type"), (await response.text()).includes('id="root"')];
     })).then((rows) => done(JSON.stringify(rows)), (e) => done(String(e)));`);
  for (const [pathName, status, type, isPage] of JSON.parse(answers)) {
    assert.equal(status, 200, pathName);
    assert.equal(type, "text/html", pathName);
    assert.ok(isPage, pathName);
  }
});

test("at a scale factor of 2 the 800 x 600 content area is 1600 x 1200 pixels", async () => {
  const home = makeHome();
  home.env.GDK_SCALE = "2";
  const scaled = await openApp(home);
  try {
    const size = await scaled.driver.executeScript(
      "return [window.innerWidth, window.innerHeight, window.devicePixelRatio]");
    assert.deepEqual(size, [800, 600, 2]);
  } finally {
    await scaled.close();
  }
});

test("a view stays on the application's own pages", async () => {
  const { driver } = app;
  // A real page elsewhere, which would load if the view were let go there.
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    response.end("<title>elsewhere</title>");
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const target = `http://127.0.0.1:${server.address().port}/`;
  try {
    const handles = await driver.getAllWindowHandles();
    // A new window is made, or not, before window.open returns.
    assert.equal(await driver.executeScript(`return window.open("${target}");`), null);
    await driver.executeScript(`window.location.href = "${target}";`);
    await requestAfterHostAnswers(driver, `${target}after`);
    assert.deepEqual(requests, ["/after"]);
    assert.equal(await driver.getCurrentUrl(), "app://localhost/index.html");
    assert.deepEqual(await driver.getAllWindowHandles(), handles);
  } finally {
    server.close();
  }
});
