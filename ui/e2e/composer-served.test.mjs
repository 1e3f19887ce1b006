// The composer on real data: `veltrin --serve --demo` driven by headless Chromium. A reply is
// written from the keyboard (R, typing, ⌘Enter), the undo window passes, and the message Gmail (the
// demo's Google stand-in) received is read back through its API and parsed by Python's `email`
// package with the checks of the outgoing-message tests. A reply typed and saved survives the
// program being killed. Saves screenshots of the reply box and the compose window to
// build/screens/served-composer-*.png.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import {
  chromiumArgs,
  demoGoogleOrigin,
  fakeGmail,
  guardedPage,
  openDemoList,
  queryStores,
  screensDir,
  screenshot,
  startServed,
  stopChild,
  waitFor,
} from "./served-program.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// The parser checks shared with the outgoing-message tests.
const emailChecks = path.resolve(here, "..", "..", "core", "google", "compose", "testing");

let served;
let dataDir;
let browser;
let gmail;
const folders = [];
const foreignRequests = [];

// Parses `raw` with email.policy.default and checks it through check_with_python_email's helpers:
// no defects, the text part (what was typed, then the quoted message under its attribution line),
// In-Reply-To and References. Resolves with the failures.
function checkReply(raw, expected) {
  const script = [
    "import email, email.policy, json, sys",
    "sys.path.insert(0, sys.argv[1])",
    "import check_with_python_email as shared",
    "expected = json.loads(sys.argv[2])",
    "message = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)",
    "shared.check(not message.defects, 'reply', f'message defects {message.defects}')",
    "text = message.get_body(preferencelist=('plain',))",
    "shared.check(text is not None, 'reply', 'no text/plain body')",
    "if text is not None:",
    "    got = shared.normalise_lines(text.get_content())",
    "    typed, _, quoted = got.partition('\\n\\n')",
    "    shared.check(typed == expected['text'], 'reply', f'typed text {typed!r} != {expected[\"text\"]!r}')",
    "    lines = quoted.rstrip('\\n').split('\\n')",
    "    shared.check(lines[0].startswith('On ') and lines[0].endswith(' <' + expected['from'] + '> wrote:'), 'reply', f'attribution {lines[0]!r}')",
    "    shared.check(len(lines) > 1 and all(line.startswith('>') for line in lines[1:]), 'reply', f'quoted lines {lines[1:]!r}')",
    "in_reply_to = str(message['In-Reply-To'] or '')",
    "shared.check(in_reply_to == expected['in_reply_to'], 'reply', f'In-Reply-To {in_reply_to!r} != {expected[\"in_reply_to\"]!r}')",
    "references = str(message['References'] or '').split()",
    "shared.check(references[-1:] == [expected['in_reply_to']], 'reply', f'References {references!r}')",
    "print(json.dumps(shared.failures))",
  ].join("\n");
  return JSON.parse(execFileSync("python3", ["-c", script, emailChecks, JSON.stringify(expected)], { input: raw, encoding: "utf8" }));
}

const header = (message, name) => message.payload?.headers?.find((entry) => entry.name.toLowerCase() === name.toLowerCase())?.value ?? "";

async function openFirstThread(page) {
  const threadId = await page.getAttribute('.row[data-index="0"]', "data-thread");
  await page.click('.row[data-index="0"]');
  await page.waitForSelector(".thread-view .card", { timeout: 30000 });
  return threadId;
}

before(async () => {
  await mkdir(screensDir, { recursive: true });
  dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-composer-served-"));
  folders.push(dataDir);
  served = await startServed(["--demo", "--data-dir", dataDir]);
  gmail = await fakeGmail(await demoGoogleOrigin(served.child));
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopChild(served?.child);
  for (const folder of folders) await rm(folder, { recursive: true, force: true });
  assert.deepEqual(foreignRequests, [], "no request left 127.0.0.1");
});

describe("the composer on the demo mailbox", () => {
  it("sends a reply written from the keyboard into its thread once the undo window has passed", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const { page, errors } = await openDemoList(context, served.url, foreignRequests);
    const repliedThread = await openFirstThread(page);
    const subject = await page.textContent(".thread-subject");
    // The message answered is the thread's last one (drafts aside), as Gmail holds it.
    const held = await gmail.get(`threads/${encodeURIComponent(repliedThread)}?format=metadata&metadataHeaders=Message-ID&metadataHeaders=From`);
    const answered = held.messages.filter((message) => !(message.labelIds ?? []).includes("DRAFT")).at(-1);
    const answeredId = header(answered, "Message-ID");
    assert.match(answeredId, /^<.+>$/);
    const answeredFrom = /<([^>]+)>\s*$/.exec(header(answered, "From"))?.[1] ?? header(answered, "From");

    // R opens the box with the focus in it.
    await page.keyboard.press("r");
    await page.waitForSelector(".reply-box .rich-text-area:focus", { timeout: 15000 });

    // Letters that are commands elsewhere only type.
    const listBefore = await page.evaluate(() => document.querySelector(".thread-position")?.textContent ?? "");
    await page.keyboard.type("e#j");
    await page.waitForTimeout(400);
    assert.equal(await page.textContent(".reply-box .rich-text-area"), "e#j");
    assert.equal(await page.textContent(".thread-subject"), subject, "the open thread stayed");
    assert.equal(await page.evaluate(() => document.querySelector(".thread-position")?.textContent ?? ""), listBefore);
    assert.equal(await page.locator(".toast").count(), 0, "no toast: nothing was archived, deleted or drafted");
    for (let index = 0; index < 3; index++) await page.keyboard.press("Backspace");

    const token = `zq${Date.now()}`;
    const typed = `Thanks, that works for me ${token}`;
    await page.keyboard.type(typed);
    await page.waitForTimeout(300);
    await screenshot(page, "served-composer-reply");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => /^Sending to /.test(document.querySelector(".toast")?.textContent ?? ""), null, { timeout: 15000 });
    assert.equal(await page.locator(".reply-box").count(), 0, "the box is cleared once the reply is sent");

    // Nothing is sent inside the undo window (10 seconds by default); then exactly one message.
    await page.waitForTimeout(4000);
    assert.deepEqual((await gmail.search(`${token} in:sent`)).length, 0, "not sent inside the undo window");
    const found = await waitFor(async () => {
      const hits = await gmail.search(`${token} in:sent`);
      return hits.length > 0 ? hits : null;
    }, "Gmail to receive the reply", 40000, 500);
    await page.waitForTimeout(2000);
    const everywhere = await gmail.search(token);
    const sent = [];
    for (const hit of everywhere) sent.push(await gmail.get(`messages/${hit.id}?format=minimal`));
    assert.deepEqual(sent.map((message) => message.labelIds.includes("SENT")), [true], `one message holds the text, the sent one: ${JSON.stringify(sent)}`);
    assert.equal(found[0].id, sent[0].id);
    assert.equal(sent[0].threadId, repliedThread, "the reply is in the thread it answered");
    const failures = checkReply(await gmail.raw(sent[0].id), { text: typed, in_reply_to: answeredId, from: answeredFrom });
    assert.deepEqual(failures, [], "Python's email package reads the reply as typed");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("opens the compose window with C and closes an empty one without a draft", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const { page, errors } = await guardedPage(context, foreignRequests);
    await page.goto(served.url);
    await page.waitForSelector(".window", { timeout: 60000 });
    await page.keyboard.press("Escape");
    await page.keyboard.press("c");
    await page.waitForSelector(".compose-window", { timeout: 15000 });
    await page.keyboard.type("sa");
    await page.waitForTimeout(300);
    await screenshot(page, "served-composer-compose");
    await page.fill('.compose-window input[aria-label="To"]', "");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".compose-window", { state: "detached", timeout: 15000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a pasted list of a thousand names with commas in quotes is shown whole and goes out to everyone", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const { page, errors } = await guardedPage(context, foreignRequests);
    await page.goto(served.url);
    await page.waitForSelector(".window", { timeout: 60000 });
    await page.keyboard.press("Escape");
    await page.keyboard.press("c");
    await page.waitForSelector(".compose-window", { timeout: 15000 });
    const people = Array.from({ length: 1000 }, (_, index) => [`Doe, Jane ${index}`, `jane${index}@example.org`]);
    const list = people.map(([name, address]) => `"${name}" <${address}>`).join(", ");
    // One paste: a single input event with the whole list.
    await page.keyboard.insertText(list);
    const to = page.locator('.compose-window input[aria-label="To"]');
    assert.equal(await to.inputValue(), list, "the box shows the list as pasted");
    await page.locator('.compose-window input[aria-label="Subject"]').focus();
    const token = `zq${Date.now()}`;
    await page.keyboard.type(`Everyone ${token}`);
    await page.locator(".compose-window .rich-text-area").focus();
    await page.keyboard.type("Hello all");
    await page.waitForTimeout(600);
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => /^Sending to "Doe, Jane 0"/.test(document.querySelector(".toast-text")?.textContent ?? ""), null, { timeout: 15000 });
    // The toast names the first recipients and counts the rest instead of carrying the whole list.
    assert.equal(
      await page.locator(".toast-text").textContent(),
      'Sending to "Doe, Jane 0" <jane0@example.org>, "Doe, Jane 1" <jane1@example.org>, "Doe, Jane 2" <jane2@example.org> and 997 more',
    );
    const found = await waitFor(async () => {
      const hits = await gmail.search(`${token} in:sent`);
      return hits.length > 0 ? hits : null;
    }, "Gmail to receive the message", 60000, 500);
    // Python's email package reads the To header of what Gmail received.
    const script = [
      "import email, email.policy, email.utils, json, sys",
      "message = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)",
      "print(json.dumps([[name, address] for name, address in email.utils.getaddresses(message.get_all('To', []))]))",
    ].join("\n");
    const received = JSON.parse(execFileSync("python3", ["-c", script], { input: await gmail.raw(found[0].id), encoding: "utf8" }));
    assert.equal(received.length, 1000);
    assert.deepEqual(received, people);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("brings back the reply of the last save after the program is killed", async () => {
    const folder = await mkdtemp(path.join(os.tmpdir(), "veltrin-composer-killed-"));
    folders.push(folder);
    let program = await startServed(["--demo", "--data-dir", folder]);
    try {
      let context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      let { page } = await openDemoList(context, program.url, foreignRequests);
      const threadId = await openFirstThread(page);
      await page.keyboard.press("r");
      await page.waitForSelector(".reply-box .rich-text-area:focus", { timeout: 15000 });
      const saved = `Kept across a crash ${Date.now()}`;
      await page.keyboard.type(saved);
      // The save lands in the thread's row 1.2 s after the last key.
      await waitFor(async () => (await queryStores(folder, "SELECT draft_body FROM threads WHERE id = ?", [threadId])).some((row) => (row[0] ?? "").includes(saved)), "the reply's save", 15000);
      // Typed after the save and killed before the next one: lost, by design.
      await page.keyboard.type(" and this is not saved");
      program.child.kill("SIGKILL");
      await new Promise((resolve) => program.child.once("exit", resolve));
      await context.close();

      program = await startServed(["--demo", "--data-dir", folder]);
      context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      ({ page } = await openDemoList(context, program.url, foreignRequests));
      await page.click(`.row[data-thread="${threadId}"]`);
      await page.waitForSelector(".thread-view .card", { timeout: 30000 });
      await page.waitForSelector(".reply-box .rich-text-area", { timeout: 15000 });
      assert.equal((await page.textContent(".reply-box .rich-text-area")).trim(), saved);
      await context.close();
    } finally {
      await stopChild(program.child);
    }
  });
});
