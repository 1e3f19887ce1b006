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
export async function startChild(program, args, env, what) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  running.add(child);
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => (stderr += chunk));
  child.errorText = () => stderr;
  try {
    child.line = await firstLine(child.stdout, 90000, what);
  } catch (error) {
    child.kill("SIGKILL");
    throw new Error(`${error.message}\n${stderr}`);
  }
  return child;
}

// `veltrin --serve …`: resolves with the child and its URL and port.
export async function startServed(args, env = {}) {
  const program = process.env.VELTRIN_PROGRAM;
  assert.ok(program, "VELTRIN_PROGRAM must name the program to test");
  const child = await startChild(program, ["--serve", ...args], env, "URL");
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
