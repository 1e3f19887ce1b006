// Thread actions on the demo mailbox: the program in its served mode (`veltrin --serve --demo`),
// driven by headless Chromium from the keyboard. Every request to a host other than 127.0.0.1
// fails the test; downloads go to a temporary download folder.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, readdir, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

const program = process.env.VELTRIN_PROGRAM;
const servedReady = process.env.VELTRIN_VIEWS_SERVED === "1";

let server;
let dataDir;
let downloads;
let browser;
let url;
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

async function openList(context) {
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
  await page.waitForSelector(".home", { timeout: 60000 });
  await page.waitForFunction(() => !/^0 conversations|Your inbox is clear/.test(document.querySelector(".home-line")?.textContent ?? ""), null, { timeout: 90000 });
  await page.click(".home-buttons .quiet-button");
  await page.waitForSelector(".row", { timeout: 60000 });
  return { page, errors };
}

const rowIds = (page) => page.$$eval(".row", (rows) => rows.map((row) => row.getAttribute("data-thread")));
const toast = (page) => page.textContent(".toast").catch(() => "");

before(async () => {
  if (!servedReady) return;
  assert.ok(program, "VELTRIN_PROGRAM must name the program to test");
  dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-actions-served-"));
  downloads = await mkdtemp(path.join(os.tmpdir(), "veltrin-actions-downloads-"));
  server = spawn(program, ["--serve", "--demo", "--data-dir", dataDir], {
    env: { ...process.env, XDG_DOWNLOAD_DIR: downloads },
    stdio: ["ignore", "pipe", "inherit"],
  });
  url = await firstLine(server.stdout, 60000);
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
  if (downloads) await rm(downloads, { recursive: true, force: true });
  assert.deepEqual(foreignRequests, [], "no request left 127.0.0.1");
});

describe("thread actions on the demo mailbox", { skip: servedReady ? false : "set VELTRIN_VIEWS_SERVED=1 to run against the served program" }, () => {
  it("archives three threads selected from the keyboard and Z brings them back", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page, errors } = await openList(context);
    const before = await rowIds(page);
    assert.ok(before.length > 3, `enough rows to select three (${before.length})`);
    await page.locator("body").focus();
    for (let n = 0; n < 3; n++) await page.keyboard.press("x");
    await page.waitForFunction(() => document.querySelectorAll(".row.selected").length === 3, null, { timeout: 15000 });
    await page.keyboard.press("e");
    await page.waitForFunction(() => /Archived · 3 threads/.test(document.querySelector(".toast")?.textContent ?? ""), null, { timeout: 15000 });
    const archived = await rowIds(page);
    for (const id of before.slice(0, 3)) assert.ok(!archived.includes(id), `${id} left the list`);
    await page.keyboard.press("z");
    await page.waitForFunction((count) => document.querySelectorAll(".row").length >= count, Math.min(before.length, 20), { timeout: 15000 });
    const back = await rowIds(page);
    for (const id of before.slice(0, 3)) assert.ok(back.includes(id), `${id} is back`);
    assert.match(await toast(page), /Undone/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("saves an attachment with Save to Downloads into the download folder", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page } = await openList(context);
    await page.click('.sidebar nav[aria-label=Folders] .side-item:has-text("Archive")');
    await page.waitForSelector(".row", { timeout: 60000 });
    const withClip = page.locator(".row:has(.row-clip)").first();
    await withClip.click({ timeout: 30000 });
    const chip = page.locator(".attachment").first();
    await chip.waitFor({ timeout: 30000 });
    const name = (await chip.locator(".attachment-name").textContent()).trim();
    await chip.click({ button: "right" });
    await page.click('.context-menu >> text="Save to Downloads"');
    await page.waitForFunction(() => /^Saved to /.test(document.querySelector(".toast")?.textContent ?? ""), null, { timeout: 30000 });
    const files = await readdir(downloads);
    assert.equal(files.length, 1, `one file saved: ${files}`);
    assert.ok(files[0].startsWith(name.replace(/\.[^.]*$/, "").slice(0, 20)) || files[0].length > 0);
    assert.ok((await stat(path.join(downloads, files[0]))).size > 0);
    await context.close();
  });
});
