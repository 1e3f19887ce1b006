// The mail views on real data: the program in its served mode with the demo mailbox
// (`veltrin --serve --demo`), driven by headless Chromium. Every request to a host other than
// 127.0.0.1 fails the test. Saves screenshots from the demo mailbox to build/screens/served-*.png.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const screensDir = path.resolve(here, "..", "..", "build", "screens");
const program = process.env.VELTRIN_PROGRAM;

let server;
let dataDir;
let browser;
let url;
let port;
let cookie;
const foreignRequests = [];

function killServer() {
  if (server && server.exitCode === null && server.signalCode === null) server.kill("SIGKILL");
}
process.on("exit", killServer);

function firstLine(stream, timeoutMs) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`no URL within ${timeoutMs} ms; got ${JSON.stringify(text)}`)), timeoutMs);
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end));
      }
    });
  });
}

function post(target) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port, method: "POST", path: target, headers: { Host: `127.0.0.1:${port}`, Cookie: cookie } }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    request.on("error", reject);
    request.end();
  });
}

async function openPage(context) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.route("**/*", (route) => {
    const target = new URL(route.request().url());
    if (target.hostname !== "127.0.0.1") {
      foreignRequests.push(target.href);
      return route.abort();
    }
    return route.continue();
  });
  await page.goto(url);
  await page.waitForSelector(".window", { timeout: 60000 });
  return { page, errors };
}

async function screenshot(page, name) {
  await page.mouse.move(1279, 799);
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(screensDir, `served-${name}.png`), animations: "disabled" });
}

before(async () => {
  assert.ok(program, "VELTRIN_PROGRAM must name the program to test");
  await mkdir(screensDir, { recursive: true });
  dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-views-served-"));
  server = spawn(program, ["--serve", "--demo", "--data-dir", dataDir], { env: { ...process.env, VELTRIN_TEST_EVENTS: "1" }, stdio: ["ignore", "pipe", "inherit"] });
  url = await firstLine(server.stdout, 60000);
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/\?secret=([0-9a-f]{64})$/.exec(url);
  assert.ok(match, `the printed line is the URL with its secret: ${url}`);
  port = Number(match[1]);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
});

after(async () => {
  await browser?.close().catch(() => {});
  if (server && server.exitCode === null && server.signalCode === null) {
    const exited = new Promise((resolve) => server.once("exit", resolve));
    server.kill("SIGTERM");
    const timer = setTimeout(killServer, 5000);
    await exited;
    clearTimeout(timer);
  }
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
  assert.deepEqual(foreignRequests, [], "no request left 127.0.0.1");
});

describe("mail views on the demo mailbox", () => {
  it("shows the home screen, then the list and a thread, in the embedded fonts", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const fonts = [];
    context.on("requestfinished", (request) => request.url().endsWith(".woff2") && fonts.push(request.url()));
    const { page, errors } = await openPage(context);
    cookie = (await context.cookies()).map((entry) => `${entry.name}=${entry.value}`).join("; ");
    await page.waitForSelector(".home", { timeout: 60000 });
    // The counts are in once the line counts conversations; they are sorted into streams only
    // when the assistant has run, which this test does not wait for.
    await page.waitForFunction(() => /conversations? sorted/.test(document.querySelector(".home-line")?.textContent ?? ""), null, { timeout: 60000 });
    await screenshot(page, "home-light");

    await page.click(".home-buttons .quiet-button");
    await page.waitForSelector(".row", { timeout: 60000 });
    const family = await page.evaluate(() => getComputedStyle(document.querySelector(".row-subject")).fontFamily);
    assert.match(family, /^"Instrument Sans"/);
    assert.ok(await page.evaluate(() => document.fonts.check('13px "Instrument Sans"')));
    assert.ok(fonts.length > 0 && fonts.every((font) => new URL(font).hostname === "127.0.0.1"), `fonts from the app: ${fonts}`);
    await screenshot(page, "list-light");

    await page.click('.row[data-index="0"]');
    await page.waitForSelector(".thread-view .card", { timeout: 30000 });
    await screenshot(page, "thread-light");
    assert.deepEqual(errors, []);
    await context.close();
  });

  // The end of the list is reported once per length; while the first sync is still walking the
  // mailbox a report can arrive during a fetch of older mail, and a full list must still grow.
  it("loads more rows at the end of a long list and draws only a window of them", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    // One controller serves every page: the home screen the first test left is closed here too.
    const { page } = await openPage(context);
    await page.click('.sidebar nav[aria-label=Folders] .side-item:has-text("Archive")');
    await page.waitForSelector(".row", { timeout: 60000 });
    // During the first sync the mailbox itself still grows, a page of mail every few seconds.
    for (let round = 0; round < 20; round++) {
      const count = await page.evaluate(() => Number(document.querySelector(".rows").getAttribute("aria-rowcount")));
      if (count > 400) break;
      await page.evaluate(() => {
        const rows = document.querySelector(".rows");
        rows.scrollTop = rows.scrollHeight;
      });
      await page.waitForFunction((before) => Number(document.querySelector(".rows").getAttribute("aria-rowcount")) > before, count, { timeout: 30000 });
    }
    const shown = await page.evaluate(() => ({ rows: Number(document.querySelector(".rows").getAttribute("aria-rowcount")), drawn: document.querySelectorAll(".row").length }));
    assert.ok(shown.rows > 400, `the list grew past 400 rows (${shown.rows})`);
    assert.ok(shown.drawn < 120, `only a window is drawn (${shown.drawn} of ${shown.rows})`);
    await context.close();
  });

  it("applies the dark theme from the toggle and keeps it across a reload", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const { page } = await openPage(context);
    const before = await page.getAttribute("html", "data-theme");
    const flipped = before === "dark" ? "light" : "dark";
    assert.equal(await post("/__test/emit?name=toggle-theme"), 204);
    await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, flipped, { timeout: 15000 });
    assert.equal(await page.evaluate(() => localStorage.getItem("theme")), flipped);
    await page.reload();
    await page.waitForSelector(".window");
    assert.equal(await page.getAttribute("html", "data-theme"), flipped);
    // Whatever screen the controller kept across the reload, in the theme the toggle chose.
    await screenshot(page, `reload-${flipped}`);
    await context.close();
  });
});
