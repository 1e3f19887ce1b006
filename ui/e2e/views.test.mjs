// The mail views in headless Chromium, fed a fixture state (fixture-page.mjs). No request may leave
// 127.0.0.1. Screenshots of every screen in both themes go to build/screens/.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { startFixture } from "./fixture-page.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const screensDir = path.resolve(here, "..", "..", "build", "screens");
const NOW = Date.now();

let harness;
let fixture;
let origin;
let browser;
let openWindow;

before(async () => {
  harness = await startFixture();
  ({ fixture, origin, browser, openWindow } = harness);
  await mkdir(screensDir, { recursive: true });
});

after(async () => {
  await harness?.close();
  assert.deepEqual(harness?.foreignRequests ?? [], [], "no request left 127.0.0.1");
});

async function screenshot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  // Away from every row and button, so no hover state shows.
  await page.mouse.move(1279, 799);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path: path.join(screensDir, `${name}.png`), animations: "disabled" });
}

describe("mail views in Chromium", () => {
  it("keeps the cursor visible and draws only a window of a 5,000-row list", async () => {
    const { page, context, push, slices } = await openWindow({ slices: fixture.fixtureSlices(NOW, 5000) });
    const at = slices().listCursor;
    for (const cursor of [1, 12, 40, 41, 300, 4999, 2500, 2499, 0]) {
      await push({ listCursor: { ...at, cursor } });
      const view = await page.evaluate((index) => {
        const rows = document.querySelector(".rows");
        const row = document.querySelector(`.row[data-index="${index}"]`);
        if (!rows || !row) return null;
        const box = row.getBoundingClientRect();
        const frame = rows.getBoundingClientRect();
        return { inside: box.top >= frame.top - 0.5 && box.bottom <= frame.bottom + 0.5, drawn: rows.querySelectorAll(".row").length };
      }, cursor);
      assert.ok(view, `row ${cursor} is drawn`);
      assert.ok(view.inside, `row ${cursor} is inside the viewport`);
      assert.ok(view.drawn < 120, `only a window is drawn (${view.drawn} rows)`);
    }
    // Moving one row past the bottom scrolls by exactly one row.
    await push({ listCursor: { ...at, cursor: 0 } });
    const perPage = await page.evaluate(() => Math.floor(document.querySelector(".rows").clientHeight / 48));
    await push({ listCursor: { ...at, cursor: perPage } });
    const top = await page.evaluate(() => document.querySelector(".rows").scrollTop);
    assert.ok(top > 0 && top <= 48, `the least scroll shows the next row (${top})`);
    await context.close();
  });

  it("loads the embedded fonts from the app and draws rows in them", async () => {
    const { page, context, fonts, errors } = await openWindow({ slices: fixture.fixtureSlices(NOW, 40) });
    await page.evaluate(() => document.fonts.ready);
    const family = await page.evaluate(() => getComputedStyle(document.querySelector(".row-subject")).fontFamily);
    assert.match(family, /^"Instrument Sans"/);
    const loaded = await page.evaluate(() => [document.fonts.check('13px "Instrument Sans"'), document.fonts.check('10.5px "JetBrains Mono"')]);
    assert.deepEqual(loaded, [true, true]);
    assert.ok(fonts.some((url) => url.startsWith(origin) && url.includes("instrument-sans")), "the sans came from the app");
    const keycap = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector(".keycap"));
      return [style.fontFamily, style.fontSize];
    });
    assert.match(keycap[0], /^"JetBrains Mono"/);
    assert.equal(keycap[1], "10.5px");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the label picker shows 'on' only for labels on every selected thread", async () => {
    const slices = fixture.fixtureSlices(NOW, 40);
    slices.listCursor = { ...slices.listCursor, selection: ["t0", "t5"] };
    slices.overlays = { ...slices.overlays, labelPicker: true };
    const { page, context, sent, push } = await openWindow({ slices });
    assert.equal(await page.textContent(".picker-title"), "Label 2 threads");
    assert.deepEqual(await page.locator(".picker-row.on .picker-name").allTextContents(), ["Work/Clients"]);
    await push({ listCursor: { ...slices.listCursor, selection: ["t0", "t1"] } });
    assert.deepEqual(await page.locator(".picker-row.on .picker-name").allTextContents(), []);
    await page.waitForSelector(".label-picker input:focus");
    await page.keyboard.type("fam");
    await page.waitForFunction(() => document.querySelectorAll(".label-picker .picker-row").length === 2);
    await page.keyboard.press("Enter");
    assert.deepEqual(sent.at(-1), { t: "label.toggle", labelId: "Label_5" });
    await context.close();
  });

  it("applies the dark theme the controller resolves, keeps it for the next first paint", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const slices = fixture.fixtureSlices(NOW, 20);
    const { page, push } = await openWindow({ slices, context });
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    await push({ appearance: { theme: "dark", textScale: 1 } });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "dark");
    const canvas = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(canvas, "rgb(20, 22, 26)");
    // The next load paints dark before any state arrives.
    const second = await context.newPage();
    await second.goto(`${origin}/`);
    assert.equal(await second.getAttribute("html", "data-theme"), "dark");
    await context.close();
  });

  it("lays out hostile texts without overflow: a 10,000-character subject, 500 labels, 400 messages", async () => {
    const slices = fixture.fixtureSlices(NOW, 40);
    const labels = [...slices.labels.labels];
    const labelCounts = {};
    for (let index = 0; index < 500; index++) {
      labels.push({ id: `Label_x${index}`, name: `Group ${index % 25}/${"Sub ".repeat(index % 7)}${index} ${index % 50 === 0 ? "مرحبا" : ""}`, type: "user" });
      labelCounts[`Label_x${index}`] = index % 3;
    }
    const { page, context, push, errors } = await openWindow({ slices: { ...slices, labels: { labels }, counts: { ...slices.counts, labelCounts } } });
    const overflow = () =>
      page.evaluate(() => {
        const root = document.documentElement;
        const sideways = [...document.querySelectorAll(".row, .top-bar, .card-head, .thread-header, .side-item")].filter((element) => element.scrollWidth > element.clientWidth + 1);
        return { page: root.scrollWidth > root.clientWidth || root.scrollHeight > root.clientHeight, elements: sideways.length };
      });
    assert.deepEqual(await overflow(), { page: false, elements: 0 });
    const { openRow, messages } = fixture.fixtureThread(NOW, 400);
    const longRow = fixture.fixtureRows(8, NOW)[7];
    await push({ nav: { ...slices.nav, screen: "thread" }, thread: { openRow: { ...openRow, subject: longRow.subject }, messages, reply: null, expandAll: true, opened: [], imagesShown: false } });
    await page.waitForSelector(".thread-view .card.open");
    assert.equal(await page.locator(".card").count(), 400);
    assert.deepEqual(await overflow(), { page: false, elements: 0 });
    const subjectWidth = await page.evaluate(() => {
      const subject = document.querySelector(".thread-subject");
      return subject.scrollWidth <= subject.clientWidth;
    });
    assert.ok(subjectWidth, "the long subject wraps inside its column");
    await screenshot(page, "thread-hostile-light");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("prints only the thread pane, at full height, on white", async () => {
    const slices = fixture.fixtureSlices(NOW, 40);
    slices.appearance = { theme: "dark", textScale: 1 };
    const { openRow, messages } = fixture.fixtureThread(NOW, 30);
    const { page, context } = await openWindow({
      slices: { ...slices, nav: { ...slices.nav, screen: "thread" }, thread: { openRow, messages, reply: null, expandAll: true, opened: [], imagesShown: false } },
      theme: "dark",
    });
    await page.waitForSelector(".card.open");
    await page.emulateMedia({ media: "print" });
    const printed = await page.evaluate(() => {
      const shown = (selector) => [...document.querySelectorAll(selector)].some((element) => getComputedStyle(element).display !== "none");
      const scroll = document.querySelector(".thread-scroll");
      return {
        chrome: ["header.top-bar", ".sidebar", ".hints-bar", ".thread-toolbar"].filter(shown),
        clipped: scroll.scrollHeight > scroll.clientHeight + 1,
        background: getComputedStyle(document.body).backgroundColor,
        cards: document.querySelectorAll(".card.open").length,
      };
    });
    assert.deepEqual(printed, { chrome: [], clipped: false, background: "rgb(255, 255, 255)", cards: 30 });
    await context.close();
  });

  for (const theme of ["light", "dark"]) {
    it(`saves screenshots of every screen in the ${theme} theme`, async () => {
      const base = fixture.fixtureSlices(NOW, 400);
      base.appearance = { theme, textScale: 1 };
      const { page, context, push, errors } = await openWindow({ slices: { ...base, nav: { ...base.nav, home: true } }, theme });
      await screenshot(page, `home-${theme}`);

      await push({ nav: { ...base.nav, home: false }, list: base.list, listCursor: { cursor: 2, selection: ["t3", "t4"] } });
      await screenshot(page, `list-${theme}`);
      await push({
        toast: { toast: { id: 1, text: "Archived · 2 threads", opId: 7, steps: [], sent: false, until: null, threadId: null, canUndo: true } },
        status: { ...base.status, chip: { kind: "triage", text: "Triage off — claude not found", tooltip: "Sync now", progress: null }, agent: { provider: "claude", installed: false, otherUsable: true } },
        counts: { ...base.counts, unsorted: 0 },
      });
      await screenshot(page, `list-toast-agent-${theme}`);
      await push({ toast: { toast: null }, status: base.status, counts: base.counts });
      // Browsing a child label unfolds its group in the sidebar.
      await push({ nav: { ...base.nav, home: false, label: "Label_2" } });
      await page.evaluate(() => document.querySelector(".side-item.current")?.scrollIntoView({ block: "nearest" }));
      await screenshot(page, `list-label-${theme}`);

      const { openRow, messages } = fixture.fixtureThread(NOW, 14);
      await push({ nav: { ...base.nav, screen: "thread" }, thread: { openRow, messages, reply: null, expandAll: null, opened: ["m11"], imagesShown: false } });
      await page.waitForSelector(".thread-view .card.open");
      await screenshot(page, `thread-${theme}`);
      await page.click(".card.open .details-toggle");
      await push({ overlays: { ...base.overlays, find: true } });
      await page.waitForSelector(".find-bar input:focus");
      await page.keyboard.type("the");
      await page.waitForSelector("mark.find-active");
      await screenshot(page, `thread-find-${theme}`);

      await push({ nav: { ...base.nav, home: false }, overlays: { ...base.overlays, snoozePicker: true } });
      await page.waitForSelector(".snooze-picker input:focus");
      await page.keyboard.type("tomorrow 9am");
      await page.waitForSelector(".picker-preview");
      await screenshot(page, `picker-snooze-${theme}`);
      await push({ overlays: { ...base.overlays, movePicker: true } });
      await page.waitForSelector(".move-picker");
      await screenshot(page, `picker-move-${theme}`);
      await push({ overlays: { ...base.overlays, labelPicker: true } });
      await page.waitForSelector(".label-picker input:focus");
      await page.keyboard.type("w");
      await page.waitForFunction(() => document.querySelectorAll(".label-picker .picker-row").length < 6);
      await screenshot(page, `picker-label-${theme}`);
      await push({
        overlays: { ...base.overlays },
        dialogs: { confirm: { title: "Delete 3 threads forever?", detail: "They are in the trash already; this cannot be undone.", action: "Delete forever" }, errorDetail: null, accountError: null },
      });
      await screenshot(page, `dialog-${theme}`);

      await push({ dialogs: { confirm: null, errorDetail: null, accountError: null }, settings: { prefs: { density: "Compact", hints: true } } });
      await screenshot(page, `list-compact-${theme}`);
      await push({ settings: { prefs: { density: "Bars", hints: false } }, list: { ...base.list, rows: [] }, nav: { ...base.nav, stream: 3 } });
      await screenshot(page, `list-empty-${theme}`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
