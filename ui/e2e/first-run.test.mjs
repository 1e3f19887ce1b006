// End-to-end: `veltrin --serve` with no stored sign-in, against a standalone fake-google started
// here (VELTRIN_GOOGLE_ORIGIN points at it; no --demo). The browser the sign-in opens is this test:
// a stand-in `gio` on the tool path writes the consent URL to a file, and the test opens it in
// Chromium as the user's browser would. Saves build/screens/first-run-*.png.
import assert from "node:assert/strict";
import { chmod, mkdir, mkdtemp, readFile, rm, symlink, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { chromiumArgs, guardedPage, screensDir, screenshot, startChild, startServed, stopChild } from "./served-program.mjs";

const program = process.env.VELTRIN_PROGRAM;
const buildDir = program ? path.resolve(path.dirname(program), "..") : "";
const fakeGoogleProgram = process.env.VELTRIN_FAKE_GOOGLE ?? path.join(buildDir, "tools", "fake-google", "fake-google");
const fakeAgents = path.join(buildDir, "fake-agent", "bin");
// The fake's OAuth client (tools/fake-google/fake_google.h, OAuthSettings).
const CLIENT_ID = "000000000000-veltrintest.apps.googleusercontent.com";
const CLIENT_SECRET = "GOCSPX-veltrin-fake-client-secret01";

let fake;
let origin;
let browser;
let scratch;
const foreign = [];
const started = [];

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A tool folder holding the fake agents (unless left out) and a `gio` that only notes the URL.
async function toolFolder(name, agents) {
  const folder = path.join(scratch, name);
  await mkdir(folder, { recursive: true });
  const opened = path.join(folder, "opened");
  await writeFile(path.join(folder, "gio"), `#!/bin/sh\n[ "$1" = open ] && shift\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  await chmod(path.join(folder, "gio"), 0o755);
  for (const agent of agents) await symlink(path.join(fakeAgents, agent), path.join(folder, agent));
  return { folder, opened };
}

async function startFirstRun(name, { agents = ["claude", "codex"], missing = "" } = {}) {
  const tools = await toolFolder(name, agents);
  const dataDir = path.join(scratch, `${name}-data`);
  const env = {
    VELTRIN_GOOGLE_ORIGIN: origin,
    VELTRIN_OAUTH_CLIENT_ID: CLIENT_ID,
    VELTRIN_OAUTH_CLIENT_SECRET: CLIENT_SECRET,
    VELTRIN_OAUTH_REDIRECT_PORT: String(await freePort()),
    VELTRIN_KEYCHAIN: "memory",
    VELTRIN_TOOL_FOLDER: tools.folder,
    VELTRIN_FAKE_MISSING: missing,
  };
  const served = await startServed(["--data-dir", dataDir], env);
  started.push(served.child);
  return { ...served, opened: tools.opened };
}

async function openedUrl(file, count) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const lines = (await readFile(file, "utf8").catch(() => "")).split("\n").filter(Boolean);
    if (lines.length >= count) return new URL(lines[count - 1]);
    if (Date.now() > deadline) throw new Error(`the sign-in opened no browser (${lines.length} URLs)`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The keychain entry of the first account, read through the page's own bridge endpoint.
function storedToken(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(`ws://${location.host}/bridge`);
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, call: "secret_get", args: { key: "refresh_token" } }));
        socket.onmessage = (event) => {
          const frame = JSON.parse(event.data);
          if (frame.id !== 1) return;
          socket.close();
          if ("err" in frame) reject(new Error(frame.err));
          else resolve(frame.ok);
        };
        socket.onerror = () => reject(new Error("the bridge socket failed"));
      }),
  );
}

before(async () => {
  assert.ok(program, "VELTRIN_PROGRAM must name the program to test");
  await mkdir(screensDir, { recursive: true });
  scratch = await mkdtemp(path.join(os.tmpdir(), "veltrin-first-run-"));
  fake = await startChild(fakeGoogleProgram, ["--port", "0", "--messages", "40"], {}, "origin");
  origin = fake.line.trim();
  assert.match(origin, /^http:\/\/127\.0\.0\.1:\d+$/);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
});

after(async () => {
  await browser?.close().catch(() => {});
  for (const child of started) await stopChild(child);
  await stopChild(fake);
  if (scratch) await rm(scratch, { recursive: true, force: true });
  assert.deepEqual(foreign, [], "no request left 127.0.0.1");
});

describe("the first-run screen", () => {
  it("shows what the app asks for, keeps a refused consent's error under the card with nothing stored, then connects with Enter into the live mailbox", async () => {
    const run = await startFirstRun("connect");
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const { page, errors } = await guardedPage(context, foreign);
    await page.goto(run.url);
    await page.waitForSelector(".first-run-screen", { timeout: 30000 });
    const asks = await page.$$eval(".first-ask", (rows) => rows.map((row) => [row.classList.contains("on"), row.querySelector(".first-ask-title").textContent]));
    assert.deepEqual(asks, [
      [true, "Read your mail"],
      [true, "Write drafts"],
      [true, "Read your calendar"],
      [false, "Send on your behalf"],
      [false, "Contacts and Drive"],
    ]);
    await page.waitForFunction(() => document.querySelector(".first-agent-line")?.textContent !== "…", null, { timeout: 20000 });
    assert.equal(await page.textContent(".first-agent-line"), "Claude Code connected as fake@example.com (pro) — sorting, drafts and ask are on.");
    assert.match(await page.textContent(".first-connect"), /^Connect Gmail/);
    await screenshot(page, "first-run-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.evaluate(() => (document.documentElement.dataset.theme = "dark"));
    await screenshot(page, "first-run-dark");
    await page.evaluate(() => (document.documentElement.dataset.theme = "light"));

    // Enter starts the sign-in; the user presses Cancel on Google's page, which sends the browser
    // back to the loopback receiver with `error=access_denied` and the sign-in's state.
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".first-connect")?.textContent === "Waiting for Google…", null, { timeout: 10000 });
    const consent = await openedUrl(run.opened, 1);
    assert.equal(consent.origin, origin);
    const refused = new URL(consent.searchParams.get("redirect_uri"));
    refused.searchParams.set("state", consent.searchParams.get("state"));
    refused.searchParams.set("error", "access_denied");
    const browserTab = await guardedPage(context, foreign);
    await browserTab.page.goto(refused.href).catch(() => {});
    await page.waitForSelector(".first-error", { timeout: 20000 });
    assert.match(await page.textContent(".first-error"), /access_denied|denied|refused|cancel/i);
    assert.match(await page.textContent(".first-connect"), /^Connect Gmail/);
    assert.equal(await storedToken(page), null, "a refused consent stores no token");
    await screenshot(page, "first-run-refused-light");

    // Again, and this time the browser follows the consent page through to the receiver.
    await page.focus("body");
    await page.keyboard.press("Enter");
    const granted = await openedUrl(run.opened, 2);
    await browserTab.page.goto(granted.href);
    await page.waitForSelector(".window", { timeout: 30000 });
    assert.equal(await page.$(".first-run-screen"), null);
    await page.waitForSelector(".home", { timeout: 30000 });
    await page.waitForFunction(() => !/Your inbox is clear/.test(document.querySelector(".home-line")?.textContent ?? "Your inbox is clear"), null, { timeout: 60000 });
    assert.ok((await storedToken(page))?.length > 0, "the refresh token is in the keychain");
    // A reload starts the interface again from the controller's state: the live mailbox.
    await page.reload();
    await page.waitForSelector(".window .home", { timeout: 30000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("offers the installed agent when the chosen one is missing, and connects nothing while none is there", async () => {
    const run = await startFirstRun("missing", { missing: "claude" });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const { page, errors } = await guardedPage(context, foreign);
    await page.goto(run.url);
    await page.waitForSelector(".agent-missing", { timeout: 30000 });
    assert.equal(await page.textContent(".agent-missing .first-title"), "Claude Code isn't installed — Codex is");
    assert.equal(await page.textContent(".first-agent-line"), "Claude Code isn't installed on this machine — see the card below.");
    assert.match(await page.textContent(".first-connect"), /^Switch to Codex or install Claude Code/);
    await page.locator(".agent-missing").scrollIntoViewIfNeeded();
    await screenshot(page, "first-run-missing-light");
    await page.evaluate(() => (document.documentElement.dataset.theme = "dark"));
    await screenshot(page, "first-run-missing-dark");

    // Enter does nothing while the chosen agent is missing.
    await page.keyboard.press("Enter");
    await page.waitForTimeout(300);
    assert.match(await page.textContent(".first-connect"), /^Switch to Codex/);

    await page.click('button:has-text("Use Codex instead")');
    await page.waitForFunction(() => /^Connect Gmail/.test(document.querySelector(".first-connect")?.textContent ?? ""), null, { timeout: 10000 });
    assert.equal(await page.$(".agent-missing"), null);
    assert.deepEqual(errors, []);
    await context.close();

    const none = await startFirstRun("none", { agents: [], missing: "claude,codex" });
    const second = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const bare = await guardedPage(second, foreign);
    await bare.page.goto(none.url);
    await bare.page.waitForSelector(".agent-missing", { timeout: 30000 });
    assert.equal(await bare.page.textContent(".agent-missing .first-title"), "No coding agent found");
    assert.match(await bare.page.textContent(".first-connect"), /^Install Claude Code to continue/);
    await bare.page.click('button:has-text("Check again")');
    await bare.page.waitForSelector(".first-checked", { timeout: 10000 });
    assert.equal(await bare.page.textContent(".first-checked"), "Checked just now — still not finding it. Install it, then check again; no relaunch needed.");
    await second.close();
  });
});
