// The composer on real data: `veltrin --serve --demo` driven by headless Chromium. A reply is
// written from the keyboard (R, typing, ⌘Enter), the undo window passes, and the message Gmail (the
// demo's Google fake) received comes back through sync into the same thread. Saves screenshots of
// the reply box and the compose window to build/screens/served-composer-*.png.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdir, mkdtemp, readdir, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const screensDir = path.resolve(here, "..", "..", "build", "screens");
const program = process.env.VELTRIN_PROGRAM;
const servedReady = process.env.VELTRIN_VIEWS_SERVED === "1";

let server;
let dataDir;
let browser;
let url;
let port;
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

function post(target, cookie) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port, method: "POST", path: target, headers: { Host: `127.0.0.1:${port}`, Cookie: cookie } }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    request.on("error", reject);
    request.end();
  });
}

async function storeFiles(folder) {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && /\.(sqlite|db|sqlite3)$/.test(entry.name)) found.push(path.join(entry.parentPath ?? entry.path, entry.name));
  }
  return found;
}

// The messages of the local mirror whose text holds `text`: [id, thread_id, labels].
async function mirroredMessages(text) {
  const script = [
    "import sqlite3, sys, json",
    "rows = []",
    "for name in sys.argv[2:]:",
    "    try:",
    "        db = sqlite3.connect('file:' + name + '?mode=ro', uri=True)",
    "        rows += db.execute(\"SELECT id, thread_id, labels FROM messages WHERE body_text LIKE ?\", ('%' + sys.argv[1] + '%',)).fetchall()",
    "    except sqlite3.Error:",
    "        pass",
    "print(json.dumps(rows))",
  ].join("\n");
  const files = await storeFiles(dataDir);
  return JSON.parse(execFileSync("python3", ["-c", script, text, ...files], { encoding: "utf8" }));
}

async function screenshot(page, name) {
  await page.mouse.move(1279, 799);
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(screensDir, `served-composer-${name}.png`), animations: "disabled" });
}

before(async () => {
  if (!servedReady) return;
  assert.ok(program, "VELTRIN_PROGRAM must name the program to test");
  await mkdir(screensDir, { recursive: true });
  dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-composer-served-"));
  server = spawn(program, ["--serve", "--demo", "--data-dir", dataDir], { env: { ...process.env, VELTRIN_TEST_EVENTS: "1" }, stdio: ["ignore", "pipe", "inherit"] });
  url = await firstLine(server.stdout, 60000);
  port = Number(/^http:\/\/127\.0\.0\.1:(\d+)\//.exec(url)[1]);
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

describe("the composer on the demo mailbox", { skip: servedReady ? false : "set VELTRIN_VIEWS_SERVED=1 to run the served views" }, () => {
  it("sends a reply written from the keyboard into its thread once the undo window has passed", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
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
    await page.waitForSelector(".home", { timeout: 90000 });
    const cookie = (await context.cookies()).map((entry) => `${entry.name}=${entry.value}`).join("; ");
    await page.waitForFunction(() => !/^0 conversations|Your inbox is clear/.test(document.querySelector(".home-line")?.textContent ?? ""), null, { timeout: 90000 });
    await page.click(".home-buttons .quiet-button");
    await page.waitForSelector(".row", { timeout: 60000 });
    const repliedThread = await page.getAttribute('.row[data-index="0"]', "data-thread");
    await page.click('.row[data-index="0"]');
    await page.waitForSelector(".thread-view .card", { timeout: 30000 });
    const subject = await page.textContent(".thread-subject");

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

    const typed = `Thanks, that works for me ${Date.now()}`;
    await page.keyboard.type(typed);
    await page.waitForTimeout(300);
    await screenshot(page, "reply");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => /^Sending to /.test(document.querySelector(".toast")?.textContent ?? ""), null, { timeout: 15000 });
    assert.equal(await page.locator(".reply-box").count(), 0, "the box is cleared once the reply is sent");

    // The default undo window is 10 seconds; then the outbox sends and a sync brings it back.
    await page.waitForTimeout(12000);
    let found = [];
    for (let attempt = 0; attempt < 20 && !found.some((row) => !row[0].startsWith("local:")); attempt++) {
      assert.equal(await post("/__test/emit?name=sync-now", cookie), 204);
      await page.waitForTimeout(1500);
      found = await mirroredMessages(typed);
    }
    const sent = found.filter((row) => !row[0].startsWith("local:"));
    assert.equal(sent.length, 1, `one message with the typed text came back from Gmail: ${JSON.stringify(found)}`);
    // The fake files a message into the thread asked for only when its References name a message of
    // that thread, so landing in the replied thread shows the reply headers were right.
    assert.ok(JSON.parse(sent[0][2]).includes("SENT"));
    assert.equal(sent[0][1], repliedThread, "the reply is in the thread it answered");
    await page.waitForSelector(`.card[data-message="${sent[0][0]}"]`, { timeout: 30000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("opens the compose window with C and closes an empty one without a draft", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".window", { timeout: 60000 });
    await page.keyboard.press("Escape");
    await page.keyboard.press("c");
    await page.waitForSelector(".compose-window", { timeout: 15000 });
    await page.keyboard.type("sa");
    await page.waitForTimeout(300);
    await screenshot(page, "compose");
    await page.fill('.compose-window input[aria-label="To"]', "");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".compose-window", { state: "detached", timeout: 15000 });
    await context.close();
  });
});
