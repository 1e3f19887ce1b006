// Thread actions on the demo mailbox: the program in its served mode (`veltrin --serve --demo`),
// driven by headless Chromium from the keyboard, with what Gmail (the demo's Google stand-in) holds
// read back through its own API. Every request to a host other than 127.0.0.1 fails the test;
// downloads go to a temporary download folder.
import assert from "node:assert/strict";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { chromiumArgs, demoGoogleOrigin, fakeGmail, openDemoList, queryStores, startServed, stopChild, waitFor } from "./served-program.mjs";

let served;
let dataDir;
let downloads;
let browser;
let gmail;
const foreignRequests = [];

const rowIds = (page) => page.$$eval(".row", (rows) => rows.map((row) => row.getAttribute("data-thread")));
const toastText = (page) => page.evaluate(() => document.querySelector(".toast")?.textContent ?? "");
const labelsOf = async (threadId) => new Set((await gmail.thread(threadId)).messages.flatMap((message) => message.labelIds ?? []));
// Ops of the outbox not yet done (pending or running).
const openOps = async () => (await queryStores(dataDir, "SELECT count(*) FROM ops WHERE state IN ('pending', 'running')")).reduce((sum, row) => sum + row[0], 0);

before(async () => {
  dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-actions-served-"));
  downloads = await mkdtemp(path.join(os.tmpdir(), "veltrin-actions-downloads-"));
  served = await startServed(["--demo", "--data-dir", dataDir], { XDG_DOWNLOAD_DIR: downloads });
  gmail = await fakeGmail(await demoGoogleOrigin(served.child));
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopChild(served?.child);
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
  if (downloads) await rm(downloads, { recursive: true, force: true });
  assert.deepEqual(foreignRequests, [], "no request left 127.0.0.1");
});

describe("thread actions on the demo mailbox", () => {
  it("archives three threads selected from the keyboard, and Z brings them back in the list and in Gmail", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page, errors } = await openDemoList(context, served.url, foreignRequests);
    assert.ok((await rowIds(page)).length > 3, "enough rows to select three");
    await page.locator("body").focus();
    for (let n = 0; n < 3; n++) await page.keyboard.press("x");
    await page.waitForFunction(() => document.querySelectorAll(".row.selected").length === 3, null, { timeout: 15000 });
    // x selects the cursor row and moves down: three neighbouring rows (the first sync may still
    // add rows around them, so they are read from the page).
    const chosen = await page.$$eval(".row.selected", (rows) => rows.map((row) => row.getAttribute("data-thread")));
    const before = await rowIds(page);
    const at = before.indexOf(chosen[0]);
    assert.deepEqual(before.slice(at, at + 3), chosen, "three neighbours are selected");
    for (const id of chosen) assert.ok((await labelsOf(id)).has("INBOX"), `${id} starts in Gmail's inbox`);
    await page.keyboard.press("e");
    await page.waitForFunction(() => /Archived · 3 threads/.test(document.querySelector(".toast")?.textContent ?? ""), null, { timeout: 15000 });
    const archived = await rowIds(page);
    for (const id of chosen) assert.ok(!archived.includes(id), `${id} left the list`);
    // The archive reaches Gmail within the toast's life.
    await waitFor(async () => {
      for (const id of chosen) if ((await labelsOf(id)).has("INBOX")) return false;
      return true;
    }, "Gmail to archive the three threads", 5000);

    await page.keyboard.press("z");
    await page.waitForFunction((ids) => ids.every((id) => document.querySelector(`.row[data-thread="${id}"]`)), chosen, { timeout: 15000 });
    const back = await rowIds(page);
    assert.deepEqual(back.filter((id) => chosen.includes(id)), chosen, "back in their order");
    assert.match(await toastText(page), /Undone/);
    await waitFor(async () => (await openOps()) === 0, "the outbox to drain", 30000);
    for (const id of chosen) assert.ok((await labelsOf(id)).has("INBOX"), `${id} is in Gmail's inbox again`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("saves an attachment with Save to Downloads into the download folder, byte for byte", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page, errors } = await openDemoList(context, served.url, foreignRequests);
    // The story's threads with attachments are in the inbox, near the top.
    const withClip = page.locator(".row:has(.row-clip)").first();
    const threadId = await withClip.getAttribute("data-thread", { timeout: 30000 });
    await withClip.click();
    // The message with the attachment may be a closed card of the thread: open it.
    const card = page.locator(".card:has(.card-head .row-clip)").first();
    await card.waitFor({ timeout: 30000 });
    if (!/\bopen\b/.test((await card.getAttribute("class")) ?? "")) await card.locator(".card-sender").click();
    const chip = card.locator(".attachment").first();
    await chip.waitFor({ timeout: 30000 });
    const name = (await chip.locator(".attachment-name").textContent()).trim();
    await chip.click({ button: "right" });
    await page.click('.context-menu >> text="Save to Downloads"');
    await page.waitForFunction(() => /^Saved to /.test(document.querySelector(".toast")?.textContent ?? ""), null, { timeout: 30000 });
    const files = await readdir(downloads);
    assert.deepEqual(files, [name], "one file, under the attachment's name");
    const saved = await readFile(path.join(downloads, files[0]));

    // The bytes Gmail serves for the attachment of that name in that thread.
    const thread = await gmail.get(`threads/${encodeURIComponent(threadId)}?format=full`);
    const parts = [];
    const walk = (part, messageId) => {
      if (part.filename === name && part.body?.attachmentId) parts.push({ messageId, attachmentId: part.body.attachmentId });
      for (const child of part.parts ?? []) walk(child, messageId);
    };
    for (const message of thread.messages) walk(message.payload, message.id);
    assert.ok(parts.length >= 1, `Gmail holds ${name} in the thread`);
    const served_ = await gmail.get(`messages/${parts[0].messageId}/attachments/${parts[0].attachmentId}`);
    const expected = Buffer.from(served_.data, "base64url");
    assert.ok(expected.length > 0);
    assert.equal(saved.length, expected.length, "same size");
    assert.ok(saved.equals(expected), "same bytes");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
