// Find inside a framed (HTML) body on real data: `veltrin --serve --demo` in headless Chromium.
// The count the find bar shows is the count of what the frame shows, not of the message's text
// part, and Enter moves the active mark inside the frame. Every request to a host other than
// 127.0.0.1 fails the test.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { chromiumArgs, openDemoList, screenshot, startServed, stopChild } from "./served-program.mjs";

// A newsletter of the demo's story: an HTML body whose text part names the sender's site in every
// link, so the word is found more often in the text part than in what the frame shows.
const SUBJECT = "Pricing custom work without flinching";
const WORD = "studio";

let served;
let dataDir;
let browser;
const foreignRequests = [];

before(async () => {
  dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-find-served-"));
  served = await startServed(["--demo", "--data-dir", dataDir]);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopChild(served?.child);
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
  assert.deepEqual(foreignRequests, [], "no request left 127.0.0.1");
});

describe("find in a framed body", () => {
  it("counts the word's occurrences in the shown body and moves the active mark with Enter", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page, errors } = await openDemoList(context, served.url, foreignRequests);
    const row = page.locator(".row", { has: page.locator(".row-subject", { hasText: SUBJECT }) }).first();
    await row.waitFor({ timeout: 60000 });
    await row.click();
    const element = await page.waitForSelector(".card.open iframe.body-frame", { timeout: 30000 });
    const frame = await element.contentFrame();
    await frame.waitForFunction(() => document.body && document.body.innerText.length > 0, null, { timeout: 15000 });
    // What the reader sees in the frame, counted here without the renderer's help.
    const shown = await frame.evaluate(() => document.body.innerText.toLowerCase());
    const expected = shown.split(WORD).length - 1;
    assert.ok(expected >= 2, `the word shows at least twice (${expected})`);

    await page.keyboard.press("Control+f");
    await page.waitForSelector(".find-bar input:focus", { timeout: 15000 });
    await page.keyboard.type(WORD);
    const count = page.locator(".find-bar .find-count");
    await page.waitForFunction((text) => document.querySelector(".find-bar .find-count")?.textContent === text, `1/${expected}`, { timeout: 15000 }).catch(() => {});
    assert.equal(await count.textContent(), `1/${expected}`);

    // The frame marks every occurrence and the first one is active.
    const marks = () => frame.evaluate(() => {
      const all = [...document.querySelectorAll("[data-veltrin-find]")];
      return { total: all.length, active: all.findIndex((mark) => mark.classList.contains("active")), text: all.map((mark) => mark.textContent.toLowerCase()) };
    });
    let state = await marks();
    assert.equal(state.total, expected);
    assert.ok(state.text.every((text) => text === WORD));
    assert.equal(state.active, 0);
    await screenshot(page, "served-find-framed");

    // Enter moves to the next occurrence, in the bar and in the frame; Shift+Enter goes back.
    await page.keyboard.press("Enter");
    await page.waitForFunction((text) => document.querySelector(".find-bar .find-count")?.textContent === text, `2/${expected}`, { timeout: 15000 });
    await frame.waitForFunction(() => [...document.querySelectorAll("[data-veltrin-find]")].findIndex((mark) => mark.classList.contains("active")) === 1, null, { timeout: 15000 });
    state = await marks();
    assert.equal(state.total, expected);
    await page.keyboard.press("Shift+Enter");
    await page.waitForFunction((text) => document.querySelector(".find-bar .find-count")?.textContent === text, `1/${expected}`, { timeout: 15000 });
    await frame.waitForFunction(() => [...document.querySelectorAll("[data-veltrin-find]")].findIndex((mark) => mark.classList.contains("active")) === 0, null, { timeout: 15000 });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
