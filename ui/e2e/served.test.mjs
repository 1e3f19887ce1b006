// End-to-end: the real program in its served mode, driven by headless Chromium and by plain
// sockets for the requests a browser would never send. The program comes from VELTRIN_PROGRAM
// (scripts/test-e2e sets it).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

const program = process.env.VELTRIN_PROGRAM;
const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
const LOG_LINE = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  boot  interface ready$/m;

let server; // the child process
let dataDir;
let profileDir;
let context; // the browser's persistent context (a fresh profile folder)
let url;
let port;
let secret;
let cookie; // "name=value" as the server set it
let pageErrors = [];
let readyMs; // process start → the page's `ready` frame

function killServer() {
  if (server && server.exitCode === null && server.signalCode === null) server.kill("SIGKILL");
}
// Whatever happens to the test run, the program does not outlive it.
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
    stream.on("end", () => reject(new Error(`the program ended before printing its URL; got ${JSON.stringify(text)}`)));
  });
}

async function waitFor(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// One plain HTTP request; resolves with { status, headers, body }.
function request({ method = "GET", target = "/", headers = {} }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: target, headers, agent: false }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (body += chunk));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

// A WebSocket upgrade written by hand, so the Origin can be anything; resolves with the status line.
function upgrade(headers) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      const lines = [
        "GET /bridge HTTP/1.1",
        "Upgrade: websocket",
        "Connection: Upgrade",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
        "Sec-WebSocket-Version: 13",
        ...Object.entries(headers).map(([name, value]) => `${name}: ${value}`),
      ];
      socket.write(lines.join("\r\n") + "\r\n\r\n");
    });
    let text = "";
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\r\n");
      if (end >= 0) {
        socket.destroy();
        resolve(text.slice(0, end));
      }
    });
    socket.on("error", reject);
    socket.setTimeout(5000, () => reject(new Error("no answer to the upgrade")));
  });
}

async function openPage() {
  const page = await context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") pageErrors.push(message.text());
  });
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  return page;
}

before(async () => {
  assert.ok(program, "VELTRIN_PROGRAM must name the program to test");
  dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-e2e-data-"));
  profileDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-e2e-profile-"));
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: chromiumFlags,
    colorScheme: "dark",
  });

  const startedAt = performance.now();
  server = spawn(program, ["--serve", "--data-dir", dataDir], {
    env: { ...process.env, VELTRIN_TEST_EVENTS: "1" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  url = await firstLine(server.stdout, 30000);
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/\?secret=([0-9a-f]{64})$/.exec(url);
  assert.ok(match, `the printed line is the URL with its secret: ${url}`);
  port = Number(match[1]);
  secret = match[2];

  const first = await request({ target: `/?secret=${secret}`, headers: { Host: `127.0.0.1:${port}` } });
  cookie = (first.headers["set-cookie"]?.[0] ?? "").split(";")[0];

  const page = await openPage();
  let readySentAt;
  page.on("websocket", (socket) =>
    socket.on("framesent", (frame) => {
      if (readySentAt === undefined && /"call":"ready"/.test(String(frame.payload))) readySentAt = performance.now();
    }),
  );
  await page.goto(url);
  await page.waitForSelector(".shell", { timeout: 15000 });
  assert.ok(readySentAt !== undefined, "the page sent `ready` over the WebSocket");
  readyMs = readySentAt - startedAt;
  await page.close();
});

after(async () => {
  if (readyMs !== undefined) console.log(`# page ready ${readyMs.toFixed(0)} ms after the program started`);
  await context?.close().catch(() => {});
  if (server && server.exitCode === null && server.signalCode === null) {
    const exited = new Promise((resolve) => server.once("exit", resolve));
    server.kill("SIGTERM");
    const timer = setTimeout(killServer, 5000);
    await exited;
    clearTimeout(timer);
  }
  for (const folder of [dataDir, profileDir]) if (folder) await rm(folder, { recursive: true, force: true });
});

describe("served interface", () => {
  it("boots: the placeholder gives way to the shell, with the system's theme and no errors", async () => {
    const page = await openPage();
    await page.goto(url);
    await page.waitForSelector(".shell");
    assert.equal(await page.locator(".placeholder").count(), 0);
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    assert.deepEqual(pageErrors, [], "no script errors and no policy violations");
    await page.close();
  });

  it("writes the boot line to the log file through log_write", async () => {
    const logFile = path.join(dataDir, "logs", "veltrin.log");
    const text = await waitFor(async () => {
      const content = await readFile(logFile, "utf8").catch(() => "");
      return LOG_LINE.test(content) && content;
    }, "the boot line in veltrin.log");
    assert.match(text, LOG_LINE);
  });

  it("flips the theme on the menu's toggle-theme event, keeps it across a reload, and applies the stored zoom", async () => {
    const page = await openPage();
    await page.goto(url);
    await page.waitForSelector(".shell");
    const before = await page.getAttribute("html", "data-theme");
    const flipped = before === "dark" ? "light" : "dark";

    const emitted = await request({ method: "POST", target: "/__test/emit?name=toggle-theme", headers: { Host: `127.0.0.1:${port}`, Cookie: cookie } });
    assert.equal(emitted.status, 204);
    await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, flipped);
    assert.equal(await page.evaluate(() => localStorage.getItem("theme")), flipped);

    await page.evaluate(() => localStorage.setItem("textScale", "1.16"));
    await page.reload();
    await page.waitForSelector(".shell");
    assert.equal(await page.getAttribute("html", "data-theme"), flipped);
    assert.equal(await page.evaluate(() => document.documentElement.style.zoom), "1.16");
    await page.close();
  });
});

describe("access to the served mode", () => {
  it("answers the first load with the secret with the cookie, the policy and no caching", async () => {
    const first = await request({ target: `/?secret=${secret}`, headers: { Host: `127.0.0.1:${port}` } });
    assert.equal(first.status, 200);
    assert.equal(first.headers["cache-control"], "no-store");
    assert.match(first.headers["content-security-policy"], /script-src 'self'/);
    assert.match(first.headers["set-cookie"]?.[0] ?? "", /^veltrin_secret_\d+=[0-9a-f]{64}; Path=\/; HttpOnly; SameSite=Strict$/);
  });

  it("serves files to a request carrying the cookie", async () => {
    const script = await request({ target: "/app.js", headers: { Host: `localhost:${port}`, Cookie: cookie } });
    assert.equal(script.status, 200);
    assert.match(script.headers["content-type"], /^text\/javascript/);
  });

  it("refuses requests without the secret or with a foreign Host", async () => {
    const cases = [
      ["no secret", "/", { Host: `127.0.0.1:${port}` }],
      ["wrong secret", `/?secret=${"0".repeat(64)}`, { Host: `127.0.0.1:${port}` }],
      ["wrong cookie", "/app.js", { Host: `127.0.0.1:${port}`, Cookie: `${cookie.split("=")[0]}=${"0".repeat(64)}` }],
      ["foreign Host with the secret", `/?secret=${secret}`, { Host: `attacker.example:${port}` }],
      ["foreign Host with the cookie", "/", { Host: "attacker.example", Cookie: cookie }],
      ["loopback Host on another port", "/", { Host: `127.0.0.1:${port + 1}`, Cookie: cookie }],
    ];
    for (const [name, target, headers] of cases) {
      const answer = await request({ target, headers });
      assert.equal(answer.status, 403, name);
    }
    const emit = await request({ method: "POST", target: "/__test/emit?name=sync-now", headers: { Host: `127.0.0.1:${port}` } });
    assert.equal(emit.status, 403, "the test hook needs the secret too");
  });

  it("accepts the bridge socket only from its own origin with the cookie", async () => {
    const host = `127.0.0.1:${port}`;
    assert.match(await upgrade({ Host: host, Origin: `http://${host}`, Cookie: cookie }), /^HTTP\/1\.1 101 /);
    const refused = [
      ["foreign Origin", { Host: host, Origin: "http://attacker.example", Cookie: cookie }],
      ["no Origin", { Host: host, Cookie: cookie }],
      ["no cookie", { Host: host, Origin: `http://${host}` }],
      ["foreign Host", { Host: "attacker.example", Origin: "http://attacker.example", Cookie: cookie }],
    ];
    for (const [name, headers] of refused) {
      assert.match(await upgrade(headers), /^HTTP\/1\.1 403 /, name);
    }
  });
});

describe("stopping", () => {
  it("ends cleanly with status 0 on SIGTERM, with a page still connected", async () => {
    const page = await openPage();
    await page.goto(url);
    await page.waitForSelector(".shell");
    const exited = new Promise((resolve) => server.once("exit", (code, signal) => resolve({ code, signal })));
    server.kill("SIGTERM");
    assert.deepEqual(await exited, { code: 0, signal: null });
    await page.close();
  });
});
