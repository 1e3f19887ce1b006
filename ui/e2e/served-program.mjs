// Starting and stopping the program in its served mode for the end-to-end tests, and pages that
// fail the test on any request leaving 127.0.0.1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const screensDir = path.resolve(here, "..", "..", "build", "screens");
export const chromiumArgs = ["--no-sandbox", "--disable-gpu", "--disable-background-networking"];

const running = new Set();
process.on("exit", () => {
  for (const child of running) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
});

// The first line a child prints on standard output (the served URL, or the fake's origin).
export function firstLine(stream, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${timeoutMs} ms; got ${JSON.stringify(text)}`)), timeoutMs);
    stream.setEncoding("utf8");
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        stream.off("data", onData);
        stream.resume();
        resolve(text.slice(0, end));
      }
    };
    stream.on("data", onData);
    stream.on("end", () => reject(new Error(`the program ended before printing its ${what}; got ${JSON.stringify(text)}`)));
  });
}

// Starts a child whose first line of output is awaited; `stderr` collects its error output.
export async function startChild(program, args, env, what, timeoutMs = 90000) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  running.add(child);
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => (stderr += chunk));
  child.errorText = () => stderr;
  try {
    child.line = await firstLine(child.stdout, timeoutMs, what);
  } catch (error) {
    child.kill("SIGKILL");
    throw new Error(`${error.message}\n${stderr}`);
  }
  return child;
}

// `veltrin --serve …`: resolves with the child and its URL and port.
export async function startServed(args, env = {}, timeoutMs = 90000) {
  const program = process.env.VELTRIN_PROGRAM;
  assert.ok(program, "VELTRIN_PROGRAM must name the program to test");
  const child = await startChild(program, ["--serve", ...args], env, "URL", timeoutMs);
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/\?secret=([0-9a-f]{64})$/.exec(child.line);
  assert.ok(match, `the printed line is the URL with its secret: ${child.line}`);
  return { child, url: child.line, port: Number(match[1]) };
}

export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await exited;
  clearTimeout(timer);
  running.delete(child);
}

// A page of `context` on which every request to a host other than 127.0.0.1 is refused and noted.
export async function guardedPage(context, foreign) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.route("**/*", (route) => {
    const target = new URL(route.request().url());
    if (target.hostname !== "127.0.0.1") {
      foreign.push(target.href);
      return route.abort();
    }
    return route.continue();
  });
  return { page, errors };
}

export async function screenshot(page, name, options = {}) {
  await page.mouse.move(1279, 799);
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(screensDir, `${name}.png`), animations: "disabled", ...options });
}

// The origin of the Google stand-in a `--demo` program runs (it names it on its error output once
// signed in); only a loopback origin is accepted.
export async function demoGoogleOrigin(child, timeoutMs = 90000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = /the demo's Google stand-in is at (\S+)/.exec(child.errorText());
    if (found) {
      assert.match(found[1], /^http:\/\/127\.0\.0\.1:\d+$/, "the stand-in listens on loopback");
      return found[1];
    }
    if (Date.now() > deadline) throw new Error(`the demo never named its Google stand-in:\n${child.errorText()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The stand-in's own test client (tools/fake-google/fake_google.h, OAuthSettings).
const FAKE_CLIENT_ID = "000000000000-veltrintest.apps.googleusercontent.com";
const FAKE_CLIENT_SECRET = "GOCSPX-veltrin-fake-client-secret01";

// Reads what the stand-in's Gmail holds, signed in as its user through its OAuth routes (PKCE with
// a loopback redirect nobody listens on: the code is read from the redirect itself).
export async function fakeGmail(origin) {
  const { createHash, randomBytes } = await import("node:crypto");
  const verifier = randomBytes(32).toString("base64url");
  const challenge = createHash("sha256").update(verifier).digest("base64url");
  const redirect = "http://127.0.0.1:9/";
  const consent = new URL("/o/oauth2/v2/auth", origin);
  for (const [name, value] of Object.entries({
    client_id: FAKE_CLIENT_ID,
    redirect_uri: redirect,
    response_type: "code",
    scope: "https://www.googleapis.com/auth/gmail.readonly",
    code_challenge: challenge,
    code_challenge_method: "S256",
  }))
    consent.searchParams.set(name, value);
  const answer = await fetch(consent, { redirect: "manual" });
  const code = new URL(answer.headers.get("location") ?? "http://127.0.0.1/").searchParams.get("code");
  assert.ok(code, `the stand-in granted a code (${answer.status})`);
  const form = new URLSearchParams({ client_id: FAKE_CLIENT_ID, client_secret: FAKE_CLIENT_SECRET, grant_type: "authorization_code", code, redirect_uri: redirect, code_verifier: verifier });
  const tokens = await (await fetch(new URL("/token", origin), { method: "POST", body: form })).json();
  assert.ok(tokens.access_token, `the stand-in issued a token: ${JSON.stringify(tokens)}`);
  const get = async (rest) => {
    const reply = await fetch(new URL(`/gmail/v1/users/me/${rest}`, origin), { headers: { Authorization: `Bearer ${tokens.access_token}` } });
    assert.equal(reply.status, 200, `GET ${rest}`);
    return reply.json();
  };
  return {
    get,
    thread: (id) => get(`threads/${encodeURIComponent(id)}?format=minimal`),
    raw: async (id) => Buffer.from((await get(`messages/${encodeURIComponent(id)}?format=raw`)).raw, "base64url"),
    search: async (query) => (await get(`messages?includeSpamTrash=true&q=${encodeURIComponent(query)}`)).messages ?? [],
  };
}

// Polls `check` until it returns a truthy value.
export async function waitFor(check, what, timeoutMs = 30000, stepMs = 250) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, stepMs));
  }
}

// The open page of `url` once the demo's first sync has listed conversations, on its stream list.
// One controller serves every page: a later page opens where an earlier one left the program.
export async function openDemoList(context, url, foreign) {
  const { page, errors } = await guardedPage(context, foreign);
  await page.goto(url);
  await page.waitForSelector(".home, .thread-list, .thread-view", { timeout: 60000 });
  if ((await page.locator(".home").count()) > 0) {
    await page.waitForFunction(() => !/^0 conversations|Your inbox is clear/.test(document.querySelector(".home-line")?.textContent ?? ""), null, { timeout: 90000 });
    await page.click(".home-buttons .quiet-button");
  } else if ((await page.locator(".thread-list").count()) === 0) {
    await page.keyboard.press("Escape");
  }
  await page.waitForSelector(".row", { timeout: 60000 });
  return { page, errors };
}

// The store files under a data folder, and one SQL query over them through Python's sqlite3
// (read-only): the rows of every file that answers.
export async function queryStores(dataDir, sql, params = []) {
  const { readdir } = await import("node:fs/promises");
  const { execFileSync } = await import("node:child_process");
  const files = [];
  for (const entry of await readdir(dataDir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && /\.(sqlite|db|sqlite3)$/.test(entry.name)) files.push(path.join(entry.parentPath ?? entry.path, entry.name));
  }
  const script = [
    "import sqlite3, sys, json",
    "rows = []",
    "for name in json.loads(sys.argv[3]):",
    "    try:",
    "        db = sqlite3.connect('file:' + name + '?mode=ro', uri=True)",
    "        rows += db.execute(sys.argv[1], json.loads(sys.argv[2])).fetchall()",
    "    except sqlite3.Error:",
    "        pass",
    "print(json.dumps(rows))",
  ].join("\n");
  return JSON.parse(execFileSync("python3", ["-c", script, sql, JSON.stringify(params), JSON.stringify(files)], { encoding: "utf8" }));
}
