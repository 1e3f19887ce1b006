// The mail views in headless Chromium, fed a fixture state (fixture-page.mjs). No request may leave
// 127.0.0.1. Screenshots of every screen in both themes go to build/screens/.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { startCountingServer } from "./counting-server.mjs";
import { startFixture } from "./fixture-page.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const screensDir = path.resolve(here, "..", "..", "build", "screens");
const NOW = Date.now();

let harness;
let counter;
let fixture;
let origin;
let browser;
let openWindow;

before(async () => {
  // Every outside host resolves to the counting server: requests from sandboxed body frames are not
  // seen by the page's own request guard, but they do reach this server.
  counter = await startCountingServer();
  harness = await startFixture({ chromiumArgs: [counter.resolverRule] });
  ({ fixture, origin, browser, openWindow } = harness);
  await mkdir(screensDir, { recursive: true });
});

after(async () => {
  await harness?.close();
  await counter?.close();
  assert.deepEqual(harness?.foreignRequests ?? [], [], "no request left 127.0.0.1");
  assert.deepEqual(counter?.hits ?? [], [], "no frame reached an outside host");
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
    // Scrolled by the user, far or by less than a row at a time: the rows in view are always drawn.
    for (const [from, step, steps] of [[100000, 0, 1], [50000, 7, 30], [200, 200, 12], [239000, -30, 20]]) {
      const missing = await page.evaluate(async ([start, by, count]) => {
        const rows = document.querySelector(".rows");
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        rows.scrollTop = start;
        await frame();
        const gaps = [];
        for (let move = 0; move < count; move++) {
          rows.scrollTop += by;
          await frame();
          const first = Math.floor(rows.scrollTop / 48);
          const last = Math.floor((rows.scrollTop + rows.clientHeight - 1) / 48);
          for (let index = first; index <= last; index++) if (!rows.querySelector(`.row[data-index="${index}"]`)) gaps.push(index);
        }
        return gaps;
      }, [from, step, steps]);
      assert.deepEqual(missing, [], `rows in view are drawn while scrolling from ${from} by ${step}`);
    }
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

  it("draws emoji with the embedded face where the system has no colour emoji, loading it only when needed", async () => {
    const slices = fixture.fixtureSlices(NOW, 40);
    const home = await openWindow({ slices: { ...slices, nav: { ...slices.nav, home: true } } });
    await home.page.evaluate(() => document.fonts.ready);
    assert.deepEqual(home.fonts.filter((url) => url.includes("emoji")), [], "a screen without emoji loads none of the emoji face");
    await home.context.close();

    const { page, context, fonts } = await openWindow({ slices: { ...slices, nav: { ...slices.nav, home: false } } });
    const subject = page.locator(".row-subject", { hasText: "family emoji" }).first();
    await subject.waitFor();
    await page.evaluate(() => document.fonts.ready);
    const emojiFonts = fonts.filter((url) => url.includes("noto-emoji"));
    assert.ok(emojiFonts.length > 0 && emojiFonts.every((url) => url.startsWith(origin)), `the emoji face came from the app: ${emojiFonts}`);
    // The emoji is drawn with a face that has it: a missing glyph would be a box as wide as a letter.
    const drawn = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.cssText = "font: 13px var(--sans); position: absolute; white-space: pre";
      document.body.append(probe);
      const widthOf = (text) => ((probe.textContent = text), probe.getBoundingClientRect().width);
      const result = { emoji: widthOf("\u{1F4DA}"), missing: widthOf("\u{10FFFD}") };
      probe.remove();
      return { ...result, loaded: document.fonts.check('13px "Noto Emoji Variable"', "\u{1F4DA}") };
    });
    assert.ok(drawn.loaded, "the emoji face is loaded for the emoji on screen");
    assert.notEqual(Math.round(drawn.emoji), Math.round(drawn.missing), `emoji ${drawn.emoji} px wide, a missing glyph ${drawn.missing} px`);
    await context.close();
  });

  it("showing images for one message loads that message's images only, and over https", async () => {
    const slices = fixture.fixtureSlices(NOW, 40);
    const { openRow, messages } = fixture.fixtureThread(NOW, 3);
    const newsletter = (host) => `<table><tr><td><img src="http://${host}/banner.png" width="300" height="40"><p>Issue of the week from ${host}</p></td></tr></table>`;
    messages[0] = { ...messages[0], body_html: newsletter("first.example") };
    messages[1] = { ...messages[1], body_html: newsletter("second.example") };
    const { page, context, errors } = await openWindow({
      slices: { ...slices, nav: { ...slices.nav, home: false, screen: "thread" }, thread: { openRow, messages, reply: null, expandAll: true, opened: [], imagesShown: false } },
      guardRequests: false,
    });
    await page.waitForFunction(() => document.querySelectorAll(".card.open iframe.body-frame").length === 2);
    await page.waitForTimeout(500);
    // The frames run the renderer's script under the page's own policy, which they inherit: they report their heights.
    const heights = await page.evaluate(() => [...document.querySelectorAll("iframe.body-frame")].map((frame) => frame.getBoundingClientRect().height));
    assert.ok(heights.every((height) => height !== 120), `the frames sized themselves: ${heights}`);
    assert.deepEqual(counter.hits, [], "no image loads while they are blocked");
    assert.equal(await page.locator(".show-images").count(), 2);

    await page.locator('.card[data-message="m1"] .show-images').click();
    await page.waitForFunction(() => document.querySelectorAll(".show-images").length === 1);
    for (let waited = 0; counter.hits.length === 0 && waited < 5000; waited += 100) await page.waitForTimeout(100);
    await page.waitForTimeout(500);
    // An https connection, named for the second message's host only: the http address was upgraded.
    assert.deepEqual([...new Set(counter.hits)], ["tls second.example"]);
    assert.equal(await page.locator('.card[data-message="m0"] .show-images').count(), 1, "the other message still offers its own choice");
    counter.hits.length = 0;
    // The shown image fails its handshake at the counting server, and the unguarded page asks for a favicon.
    assert.deepEqual(errors.filter((error) => !/^Failed to load resource/.test(error)), []);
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

  it("keeps Compose in place while the sidebar scrolls, the thread toolbar off the last card, and the hints bar within the window", async () => {
    const slices = fixture.fixtureSlices(NOW, 40);
    // Enough labels that the sidebar scrolls in an 800 px window.
    slices.labels = { labels: Array.from({ length: 60 }, (_, index) => ({ id: `Label_x${index}`, name: `Project ${index}`, type: "user" })) };
    slices.counts = { ...slices.counts, labelCounts: Object.fromEntries(Array.from({ length: 60 }, (_, index) => [`Label_x${index}`, 1])) };
    const { openRow, messages } = fixture.fixtureThread(NOW, 12);
    const { page, context, errors } = await openWindow({
      slices: { ...slices, nav: { ...slices.nav, screen: "thread" }, thread: { openRow, messages, reply: null, expandAll: true, opened: [], imagesShown: false } },
    });
    await page.waitForSelector(".card.open");

    const sidebar = await page.evaluate(() => {
      const scroller = document.querySelector(".side-scroll");
      const before = document.querySelector(".compose-button").getBoundingClientRect().top;
      scroller.scrollTop = scroller.scrollHeight;
      const compose = document.querySelector(".compose-button").getBoundingClientRect();
      const side = document.querySelector(".sidebar").getBoundingClientRect();
      return { scrolls: scroller.scrollTop > 0, moved: compose.top - before, inside: compose.top >= side.top && compose.bottom <= side.bottom };
    });
    assert.deepEqual(sidebar, { scrolls: true, moved: 0, inside: true });

    // The last card brought into view from the top (as moving to it does), then the pane scrolled
    // to its end: both times the floating toolbar stays clear of the card.
    const thread = await page.evaluate(async () => {
      const scroller = document.querySelector(".thread-scroll");
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const cards = [...document.querySelectorAll(".card")];
      const last = cards[cards.length - 1];
      const clear = () => last.getBoundingClientRect().bottom <= document.querySelector(".thread-toolbar").getBoundingClientRect().top;
      scroller.scrollTop = 0;
      last.scrollIntoView({ block: "nearest" });
      await frame();
      const intoView = clear();
      scroller.scrollTop = scroller.scrollHeight;
      await frame();
      return { scrolls: scroller.scrollTop > 0, intoView, atEnd: clear() };
    });
    assert.deepEqual(thread, { scrolls: true, intoView: true, atEnd: true });

    // In a narrow window the hints bar drops whole hints and keeps the list count and its help button.
    await page.setViewportSize({ width: 960, height: 800 });
    const hints = await page.evaluate(() => {
      const bar = document.querySelector(".hints-bar").getBoundingClientRect();
      const keys = document.querySelector(".hint-keys").getBoundingClientRect();
      const within = (selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        return box.left >= bar.left && box.right <= bar.right;
      };
      const shown = [...document.querySelectorAll(".hint-keys .hint")].filter((hint) => hint.getBoundingClientRect().top < keys.bottom);
      const cut = shown.filter((hint) => hint.getBoundingClientRect().right > keys.right + 0.5);
      return { where: within(".hint-where"), help: within(".hint-help"), someHidden: shown.length < document.querySelectorAll(".hint-keys .hint").length, cut: cut.length };
    });
    assert.deepEqual(hints, { where: true, help: true, someHidden: true, cut: 0 });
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
      // Stars and dates line up down the list whatever chips, counts and clips a row has.
      const columns = await page.$$eval(".row", (rows) =>
        rows.map((row) => ({ star: Math.round(row.querySelector(".row-star").getBoundingClientRect().left), date: Math.round(row.querySelector(".row-date").getBoundingClientRect().right) })),
      );
      assert.ok(columns.length > 5);
      assert.deepEqual(new Set(columns.map((column) => column.star)).size, 1, `stars line up: ${JSON.stringify(columns)}`);
      assert.deepEqual(new Set(columns.map((column) => column.date)).size, 1, "dates line up");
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
      // An empty stream: its sidebar count says so too.
      const emptied = base.counts.streamCounts.map((count, index) => (index === 3 ? 0 : count));
      await push({
        settings: { prefs: { density: "Bars", hints: false } },
        list: { ...base.list, rows: [] },
        nav: { ...base.nav, stream: 3 },
        counts: { ...base.counts, streamCounts: emptied },
      });
      await page.waitForSelector(".sidebar .side-item.current");
      assert.equal(await page.locator(".sidebar .side-item.current .side-count").count(), 0, "the empty stream shows no count");
      await screenshot(page, `list-empty-${theme}`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
