// The keyboard on real data: twenty real key presses in headless Chromium against
// `veltrin --serve --demo` (moving, opening, archiving, undoing, the snooze and label pickers, then
// the command palette), then the same keys typed into the reply box, where they change nothing but the
// box. Every action record the page sends is read off the bridge's WebSocket. Every request to a
// host other than 127.0.0.1 fails the test.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { chromiumArgs, openDemoList, startServed, stopChild } from "./served-program.mjs";

let served;
let dataDir;
let browser;
let context;
let page;
const sent = []; // action records dispatched by the page, in order
const foreignRequests = [];

const cursorRow = () => page.evaluate(() => {
  const row = document.querySelector(".row.cursor");
  return row ? { id: row.getAttribute("data-thread"), index: Number(row.getAttribute("data-index")) } : null;
});
const rowIds = () => page.$$eval(".row", (rows) => rows.map((row) => row.getAttribute("data-thread")));
const openThread = () => page.evaluate(() => document.querySelector(".card")?.closest(".thread-view") ? document.querySelector(".thread-subject")?.textContent ?? "" : null);
const until = (check, arg) => page.waitForFunction(check, arg, { timeout: 15000 });

before(async () => {
  dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-keys-served-"));
  served = await startServed(["--demo", "--data-dir", dataDir]);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  ({ page } = await openDemoList(context, served.url, foreignRequests));
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopChild(served?.child);
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
  assert.deepEqual(foreignRequests, [], "no request left 127.0.0.1");
});

// The bridge socket opened before the test started listening: reload so its frames are seen.
async function watchDispatches() {
  page.on("websocket", (socket) =>
    socket.on("framesent", (frame) => {
      try {
        const message = JSON.parse(String(frame.payload));
        if (message.call === "dispatch") sent.push(message.args.action);
      } catch {
        // not JSON: not a call
      }
    }),
  );
  await page.reload();
  await page.waitForSelector(".row", { timeout: 60000 });
}

describe("a keyboard session on the demo mailbox", () => {
  it("fourteen keys move, open, open and close both pickers, go back, archive and undo", async () => {
    await watchDispatches();
    await page.locator("body").focus();
    const start = await cursorRow();
    assert.equal(start.index, 0, "the cursor starts on the first row");

    // 1–4: k k k j (k is the next row, j the previous), each waited for: a move is sent as the index it goes to, computed from the
    // page's mirror, so keys faster than the controller's answer would repeat the same target.
    for (const [key, index] of [["k", 1], ["k", 2], ["k", 3], ["j", 2]]) {
      await page.keyboard.press(key);
      await until((wanted) => document.querySelector(".row.cursor")?.getAttribute("data-index") === String(wanted), index);
    }
    const target = (await cursorRow()).id;
    // 5: Enter opens the thread under the cursor.
    await page.keyboard.press("Enter");
    await page.waitForSelector(".thread-view .card", { timeout: 30000 });
    const subject = await openThread();
    // 6–7: h opens the snooze picker, Escape closes it.
    await page.keyboard.press("h");
    await page.waitForSelector(".snooze-picker", { timeout: 15000 });
    await page.keyboard.press("Escape");
    await page.waitForSelector(".snooze-picker", { state: "detached", timeout: 15000 });
    // 8–9: l opens the label picker, Escape closes it.
    await page.keyboard.press("l");
    await page.waitForSelector(".label-picker", { timeout: 15000 });
    await page.keyboard.press("Escape");
    await page.waitForSelector(".label-picker", { state: "detached", timeout: 15000 });
    assert.equal(await openThread(), subject, "closing a picker leaves the thread open");
    // 10: Escape goes back to the list, the cursor still on the thread that was open.
    await page.keyboard.press("Escape");
    await page.waitForSelector(".thread-view .card", { state: "detached", timeout: 15000 });
    await page.waitForSelector(".row.cursor", { timeout: 15000 });
    const archived = await cursorRow();
    assert.equal(archived.id, target, "back keeps the cursor on the thread that was open");
    // 11: e archives the cursor row; the cursor stays at its index, on the next thread.
    await page.keyboard.press("e");
    await until((id) => !document.querySelector(`.row[data-thread="${id}"]`), archived.id);
    assert.match(await page.textContent(".toast-text"), /^Archived · /);
    assert.equal((await cursorRow()).index, archived.index, "the cursor stays at the same index");
    // 12: z brings it back into the list.
    await page.keyboard.press("z");
    await until((id) => document.querySelector(`.row[data-thread="${id}"]`), archived.id);
    // 13–14: k j, down and up again (the cursor kept to its own thread while the row came back).
    const before = await cursorRow();
    await page.keyboard.press("k");
    await until((index) => document.querySelector(".row.cursor")?.getAttribute("data-index") === String(index + 1), before.index);
    await page.keyboard.press("j");
    await until((id) => document.querySelector(".row.cursor")?.getAttribute("data-thread") === id, before.id);
    // The end of these fourteen keys: the list shown, nothing open, the archived row back, the
    // cursor on its own thread again.
    assert.equal(await page.locator(".snooze-picker, .label-picker, .thread-view .card").count(), 0);
    assert.ok((await rowIds()).includes(archived.id), "the undone archive stays undone");
    assert.deepEqual(await cursorRow(), before);
    assert.deepEqual(
      sent.filter((action) => action.t !== "system.dark").map((action) => action.t),
      ["cursor", "cursor", "cursor", "cursor", "open", "snooze.open", "picker.close", "label.open", "picker.close", "back", "archive", "undo", "cursor", "cursor"],
    );
  });

  // Keys 15–20 of the session: the palette runs the command through `palette.run`, which closes it
  // and dispatches the command's own record.
  it("Ctrl+K, arch, Enter archives the cursor row from the palette", async () => {
    await page.locator("body").focus();
    const before = await cursorRow();
    const from = sent.length;
    await page.keyboard.press("Control+k");
    await page.waitForSelector(".palette-input", { timeout: 15000 });
    await page.keyboard.type("arch");
    assert.deepEqual(await page.$$eval(".palette .picker-row .picker-name", (rows) => rows.map((row) => row.textContent)), ["Archive thread"]);
    await page.keyboard.press("Enter");
    await until((id) => !document.querySelector(`.row[data-thread="${id}"]`), before.id);
    assert.equal(await page.locator(".palette").count(), 0);
    assert.match(await page.textContent(".toast-text"), /^Archived · /);
    assert.equal((await cursorRow()).index, before.index, "the cursor stays at the same index");
    assert.deepEqual(sent.slice(from).map((action) => action.t), ["palette.toggle", "palette.run"]);
  });

  // Keys pressed faster than the controller answers: the three keydowns go in one task, so no state
  // event can come between them. Each move builds on the one before it, not on the mirror's cursor.
  it("three quick k presses move three rows, three quick j presses move back", async () => {
    await page.locator("body").focus();
    const start = await cursorRow();
    const from = sent.length;
    const pressQuickly = (key) =>
      page.evaluate((key) => {
        for (let i = 0; i < 3; i += 1) {
          window.dispatchEvent(new KeyboardEvent("keydown", { key, code: `Key${key.toUpperCase()}`, bubbles: true, cancelable: true }));
        }
      }, key);
    await pressQuickly("k");
    await until((index) => document.querySelector(".row.cursor")?.getAttribute("data-index") === String(index + 3), start.index);
    await pressQuickly("j");
    await until((id) => document.querySelector(".row.cursor")?.getAttribute("data-thread") === id, start.id);
    assert.deepEqual(
      sent.slice(from).map((action) => action.to),
      [1, 2, 3, 2, 1, 0].map((step) => start.index + step),
    );
  });

  it("the same keys typed into the reply box change nothing but the box", async () => {
    await page.locator("body").focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector(".thread-view .card", { timeout: 30000 });
    await page.keyboard.press("r");
    await page.waitForSelector(".reply-box .rich-text-area:focus", { timeout: 15000 });
    // Whatever the toast said before has gone, so a new one would show.
    await page.waitForSelector(".toast", { state: "detached", timeout: 20000 });
    const before = { subject: await openThread(), position: await page.textContent(".thread-position"), rows: (await rowIds()).length };
    const from = sent.length;

    // The letters of the session; Ctrl+K is left out: it opens the palette from any field by design.
    const letters = "kkkjezhljkarch";
    await page.keyboard.type(letters);
    await page.waitForTimeout(1500);
    assert.equal(await page.textContent(".reply-box .rich-text-area"), letters);
    assert.deepEqual(
      { subject: await openThread(), position: await page.textContent(".thread-position"), rows: (await rowIds()).length },
      before,
      "the same thread, the same place, the same list",
    );
    assert.equal(await page.locator(".snooze-picker, .label-picker, .toast").count(), 0, "no picker, no toast");
    const others = sent.slice(from).filter((action) => !action.t.startsWith("reply."));
    assert.deepEqual(others, [], "only the box's own records were sent");
  });
});
