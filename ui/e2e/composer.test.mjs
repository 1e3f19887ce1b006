// The reply box and the compose window in headless Chromium, fed fixture slices (fixture-page.mjs):
// what typing sends up, that the letters typed never reach the keyboard model, the toolbar, and
// screenshots of both in both themes (build/screens/composer-*.png).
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
let openWindow;

before(async () => {
  harness = await startFixture();
  ({ fixture, openWindow } = harness);
  await mkdir(screensDir, { recursive: true });
});

after(async () => {
  await harness?.close();
  assert.deepEqual(harness?.foreignRequests ?? [], [], "no request left 127.0.0.1");
});

async function screenshot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.mouse.move(1279, 799);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path: path.join(screensDir, `${name}.png`), animations: "disabled" });
}

const SUPPORTED = ["reply", "reply.type", "reply.address", "reply.addCc", "send", "saveDraft", "discardDraft", "archive", "trash", "cursor", "open", "back", "compose.new", "compose.close", "compose.change", "compose.discard", "compose.attach", "compose.removeFile", "undo", "star"];

function threadSlices(theme) {
  const slices = fixture.fixtureSlices(NOW, 20);
  const { openRow, messages } = fixture.fixtureThread(NOW, 3);
  slices.appearance = { theme, textScale: 1 };
  slices.nav = { ...slices.nav, screen: "thread", home: false };
  slices.thread = { openRow, messages, reply: null, expandAll: null, opened: [], imagesShown: false };
  slices.actions = { supported: SUPPORTED };
  const reply = {
    threadId: openRow.id,
    body: "",
    html: null,
    to: null,
    cc: "",
    bcc: "",
    edits: 1,
    defaultTo: messages.at(-1).from_addr,
    subject: `Re: ${openRow.subject}`,
    stale: false,
    header: "Draft reply",
    missing: [{ name: "Priya Raman", address: "priya@example.org" }],
    sending: false,
    focus: 1,
  };
  return { slices, reply };
}

describe("the composer in Chromium", () => {
  for (const theme of ["light", "dark"]) {
    it(`types into the reply box without reaching the keyboard model (${theme})`, async () => {
      const { slices, reply } = threadSlices(theme);
      const { page, context, sent, push, errors } = await openWindow({ slices, theme });
      await push({ reply: { reply } });
      await page.waitForSelector(".reply-box .rich-text-area:focus");
      sent.length = 0; // the page's own start-up records
      await page.keyboard.type("e#j");
      await page.waitForTimeout(700);
      assert.equal(await page.textContent(".reply-box .rich-text-area"), "e#j");
      const actions = sent.map((action) => action.t);
      assert.ok(actions.every((t) => t === "reply.type"), `only typing went up: ${JSON.stringify(actions)}`);
      assert.deepEqual(sent.at(-1), { t: "reply.type", body: "e#j", html: "e#j" });

      // Bold from the toolbar keeps the focus in the box and shows as active.
      await page.keyboard.press("Enter");
      await page.click('.format-button[aria-label="Bold"]');
      await page.keyboard.type("Thanks for the notes");
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("rich-text-area")), true);
      assert.equal(await page.getAttribute('.format-button[aria-label="Bold"]', "aria-pressed"), "true");
      // ⌘Enter (Ctrl here) sends the last text before the send itself.
      await page.keyboard.press("Control+Enter");
      await page.waitForTimeout(100);
      const last = sent.slice(-2);
      assert.equal(last[0].t, "reply.type");
      assert.equal(last[0].body, "e#j\nThanks for the notes");
      assert.match(last[0].html, /<b>Thanks for the notes<\/b>/);
      assert.deepEqual(last[1], { t: "send" });
      await screenshot(page, `composer-reply-${theme}`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("shows the compose window with suggestions, files and the note", async () => {
    const { slices } = threadSlices("light");
    slices.nav = { ...slices.nav, screen: "list" };
    slices.overlays = { ...slices.overlays, compose: true };
    slices.compose = {
      open: true,
      kind: "forward",
      title: "Forward",
      composeId: "1765862000000",
      to: "",
      cc: "",
      bcc: "",
      subject: "Fwd: Quarterly planning",
      body: "",
      html: null,
      quoted: { count: 2, text: "---------- Forwarded message ----------\nHello", html: "<div>Hello</div>", hasRemote: false },
      threadId: "t1",
      files: [
        { name: "budget.xlsx", mime: "application/vnd.ms-excel", size: 48213, sizeText: "47 KB" },
        { name: "slides.pdf", mime: "application/pdf", size: 3355443, sizeText: "3.2 MB" },
      ],
      note: "",
      sendCheck: "Add someone to send this to",
      imagesAllowed: false,
      suggestions: [
        { name: "Sam Okafor", address: "sam@example.org" },
        { name: "Samira Lund", address: "samira@lund.example" },
      ],
    };
    const { page, context, sent, errors } = await openWindow({ slices });
    await page.waitForSelector(".compose-window");
    assert.equal(await page.textContent(".compose-title"), "Forward");
    assert.equal(await page.getAttribute(".compose-foot .primary-button", "title"), "Add someone to send this to");
    await page.focus('.compose-window input[aria-label="To"]');
    await page.keyboard.type("sa");
    await page.waitForSelector(".suggestion");
    assert.equal(await page.locator(".suggestion").count(), 2);
    await screenshot(page, "composer-compose-light");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    assert.equal(await page.inputValue('.compose-window input[aria-label="To"]'), "samira@lund.example, ");
    assert.deepEqual(sent.at(-1), { t: "compose.change", fields: { to: "samira@lund.example, " } });
    await page.click('.compose-file button[title="Remove slides.pdf"]');
    assert.deepEqual(sent.at(-1), { t: "compose.removeFile", index: 1 });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
