// End-to-end: `veltrin --serve --demo`, the story mailbox with its living mail, in headless
// Chromium. New demo mail arrives every few seconds here (--demo-mail-every) so the poll is seen
// bringing it in without waiting minutes. Saves build/screens/demo-*.png.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { chromiumArgs, guardedPage, screensDir, screenshot, startServed, stopChild } from "./served-program.mjs";

let served;
let browser;
let context;
let page;
let errors;
let dataDir;
const foreign = [];

const subjects = () => page.$$eval(".row .row-subject", (cells) => cells.map((cell) => cell.textContent));

// Scrolls the list until a row whose subject holds `text` is drawn; returns its index.
async function findRow(text) {
  for (let round = 0; round < 40; round++) {
    const index = await page.evaluate((wanted) => {
      const row = [...document.querySelectorAll(".row")].find((each) => each.querySelector(".row-subject")?.textContent.includes(wanted));
      return row ? Number(row.dataset.index) : null;
    }, text);
    if (index !== null) return index;
    await page.evaluate(() => {
      const rows = document.querySelector(".rows");
      rows.scrollTop += rows.clientHeight;
    });
    await page.waitForTimeout(100);
  }
  throw new Error(`no row with "${text}" in the list`);
}

before(async () => {
  await mkdir(screensDir, { recursive: true });
  dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-demo-e2e-"));
  served = await startServed(["--demo", "--demo-messages", "300", "--demo-mail-every", "5", "--data-dir", dataDir]);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
  ({ page, errors } = await guardedPage(context, foreign));
  await page.goto(served.url);
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopChild(served?.child);
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
  assert.deepEqual(foreign, [], "no request left 127.0.0.1");
});

describe("the demo mailbox", () => {
  it("boots to the home screen with the story's mail counted, marked as a demo", async () => {
    await page.waitForSelector(".window .home", { timeout: 60000 });
    await page.waitForFunction(() => /conversations? sorted/.test(document.querySelector(".home-line")?.textContent ?? ""), null, { timeout: 60000 });
    const line = await page.textContent(".home-line");
    const [, sorted, unsorted] = /^(\d+) conversations? sorted(?:, (\d+) still sorting)?/.exec(line) ?? [];
    // The story puts 47 conversations in the inbox, besides the background mail.
    assert.ok(Number(sorted) + Number(unsorted ?? 0) >= 47, `the inbox is counted: ${line}`);
    assert.equal(await page.textContent(".demo-chip"), "Demo mailbox");
    // The story's folders and labels are counted in the sidebar.
    const side = await page.$$eval(".sidebar .side-item", (items) => Object.fromEntries(items.map((item) => [item.querySelector(".side-name")?.textContent ?? item.textContent, Number(item.querySelector(".side-count")?.textContent ?? 0)])));
    assert.ok(side.Starred >= 1 && side.Drafts >= 1 && side.Spam >= 1 && side.Trash >= 1, `folder counts: ${JSON.stringify(side)}`);
    // The account picture shows: the page policy lets the stand-in's inline picture through.
    await page.waitForFunction(() => {
      const picture = document.querySelector(".avatar img");
      return picture !== null && picture.complete && picture.naturalWidth > 0;
    }, null, { timeout: 30000 });
    // The home screen's two buttons show without scrolling in a 1280×800 window.
    const fold = await page.evaluate(() => {
      const home = document.querySelector(".home").getBoundingClientRect();
      const buttons = document.querySelector(".home-buttons").getBoundingClientRect();
      return { buttonsBottom: buttons.bottom, homeBottom: home.bottom };
    });
    assert.ok(fold.buttonsBottom <= fold.homeBottom, `the home buttons sit above the fold: ${JSON.stringify(fold)}`);
    await screenshot(page, "demo-home-light");
  });

  // Streams fill once sorting runs over the story with the demo's agent.
  it("sorts the story into its streams", async () => {
    await page.waitForFunction(() => [...document.querySelectorAll(".home-stream-count")].reduce((sum, cell) => sum + Number(cell.textContent), 0) > 30, null, { timeout: 90000 });
    const counts = await page.$$eval(".home-stream", (rows) => Object.fromEntries(rows.map((row) => [row.querySelector(".home-stream-name").textContent, Number(row.querySelector(".home-stream-count").textContent)])));
    for (const stream of ["Needs reply", "Action needed", "FYI", "Newsletter", "Travel"]) assert.ok(counts[stream] > 0, `${stream} has threads: ${JSON.stringify(counts)}`);
    assert.ok(counts.Newsletter >= 3);
  });

  it("opens a newsletter from the inbox, archives it and brings it back with undo", async () => {
    await page.click(".home-buttons .quiet-button");
    await page.waitForSelector(".row", { timeout: 30000 });
    // The Joinery Digest, a newsletter with a table layout and dark-mode styles.
    const index = await findRow("drawbored tenons");
    await page.click(`.row[data-index="${index}"]`);
    await page.waitForSelector(".thread-view .card", { timeout: 30000 });
    assert.match(await page.textContent(".thread-view"), /drawbored tenons/);
    // The newsletter's HTML body is drawn in its frame.
    const frame = await (await page.waitForSelector(".thread-view iframe", { timeout: 30000 })).contentFrame();
    await frame.waitForFunction(() => document.body && document.body.textContent.trim().length > 200, null, { timeout: 30000 });
    await screenshot(page, "demo-newsletter-light");

    await page.locator(".thread-view").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("e");
    await page.waitForSelector(".toast .toast-undo", { timeout: 10000 });
    if (await page.$(".thread-view")) await page.keyboard.press("Escape");
    await page.waitForFunction(() => ![...document.querySelectorAll(".row .row-subject")].some((cell) => cell.textContent.includes("drawbored tenons")), null, { timeout: 10000 });
    await page.click(".toast .toast-undo");
    // Undo puts the thread back and reopens it, since it was open when it was archived.
    await page.waitForFunction(() => document.querySelector(".thread-view .thread-subject")?.textContent.includes("drawbored tenons"), null, { timeout: 10000 });
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => [...document.querySelectorAll(".row .row-subject")].some((cell) => cell.textContent.includes("drawbored tenons")), null, { timeout: 10000 });
    assert.ok((await subjects()).some((subject) => subject.includes("drawbored tenons")));
  });

  it("brings in new mail from the living mailbox at the next poll", async () => {
    if (await page.$(".thread-view")) await page.keyboard.press("Escape");
    await page.evaluate(() => (document.querySelector(".rows").scrollTop = 0));
    // New mail goes to the top of the inbox: a new thread, or a reply that moves its thread up
    // with one more message. The poll runs every 15 seconds.
    const top = () => page.evaluate(() => {
      const row = document.querySelector('.row[data-index="0"]');
      return `${row?.querySelector(".row-subject")?.textContent} · ${row?.querySelector(".row-count")?.textContent ?? 1} · ${document.querySelector(".rows").getAttribute("aria-rowcount")}`;
    });
    const before = await top();
    await page.waitForFunction((was) => {
      const row = document.querySelector('.row[data-index="0"]');
      return `${row?.querySelector(".row-subject")?.textContent} · ${row?.querySelector(".row-count")?.textContent ?? 1} · ${document.querySelector(".rows").getAttribute("aria-rowcount")}` !== was;
    }, before, { timeout: 45000 });
    assert.notEqual(await top(), before);
    await screenshot(page, "demo-new-mail-light");
    assert.deepEqual(errors, []);
  });
});
