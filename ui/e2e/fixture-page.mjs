// The interface in headless Chromium, fed a fixture state through the page's own bridge client:
// the desktop transport (WebKit's message handler) is stood in for by a Playwright binding, so the
// page runs unchanged while the caller plays the process's side of the frames. Files are served from
// a fresh build on 127.0.0.1; any request to another host is aborted and recorded.
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { build } from "esbuild";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "..");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

// `chromiumArgs` are added to the browser's arguments (a host resolver rule, say).
export async function startFixture({ chromiumArgs = [] } = {}) {
  const workDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-views-"));
  const distDir = path.join(workDir, "dist");
  await new Promise((resolve, reject) =>
    execFile(process.execPath, [path.join(uiDir, "build.mjs"), "--outdir", distDir], (error) => (error ? reject(error) : resolve())),
  );
  const fixtureFile = path.join(workDir, "mailbox.mjs");
  await build({ entryPoints: [path.join(uiDir, "src/fixtures/mailbox.ts")], bundle: true, format: "esm", platform: "node", outfile: fixtureFile, logLevel: "warning" });
  const fixture = await import(pathToFileURL(fixtureFile).href);

  const server = http.createServer(async (request, response) => {
    const target = new URL(request.url, "http://127.0.0.1").pathname;
    const file = path.join(distDir, target === "/" ? "index.html" : path.normalize(target));
    if (!file.startsWith(distDir)) return response.writeHead(403).end();
    try {
      const body = await readFile(file);
      response.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", ...chromiumArgs] });
  const foreignRequests = [];

  // A page showing `slices`; returns helpers to push slices and read the actions the page sent.
  // `guardRequests: false` leaves out the page's request guard: Chromium does not pass requests of
  // sandboxed frames through it (they stall instead), so a test of what a frame loads needs it off
  // and counts requests at a server the outside hosts resolve to.
  async function openWindow({ slices, theme = "light", context: given, guardRequests = true } = {}) {
    const context = given ?? (await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: theme }));
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
    if (guardRequests) await page.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.hostname !== "127.0.0.1") {
        foreignRequests.push(url.href);
        return route.abort();
      }
      return route.continue();
    });
    const fonts = [];
    page.on("requestfinished", (request) => request.url().endsWith(".woff2") && fonts.push(request.url()));
    const sent = [];
    let version = 1;
    let current = slices;
    const frames = (value) => Object.fromEntries(Object.entries(value).map(([name, slice]) => [name, { v: version, value: slice }]));
    await page.exposeBinding("__veltrinToProcess", async ({ page: from }, text) => {
      const frame = JSON.parse(text);
      let ok = null;
      if (frame.call === "state.snapshot") ok = { slices: frames(current) };
      if (frame.call === "dispatch") sent.push(frame.args.action);
      await from.evaluate((answer) => window.__veltrinBridgeReceive(answer), JSON.stringify({ id: frame.id, ok }));
    });
    await page.addInitScript(() => {
      window.webkit = { messageHandlers: { bridge: { postMessage: (frame) => window.__veltrinToProcess(frame) } } };
    });
    await page.goto(`${origin}/`);
    await page.waitForSelector(".window");
    const push = async (changes) => {
      version += 1;
      current = { ...current, ...changes };
      const payload = JSON.stringify({ event: "state", payload: { slices: frames(changes) } });
      await page.evaluate((frame) => window.__veltrinBridgeReceive(frame), payload);
    };
    return { page, context, sent, push, errors, fonts, slices: () => current };
  }

  async function close() {
    await browser.close().catch(() => {});
    await new Promise((resolve) => server.close(resolve));
    await rm(workDir, { recursive: true, force: true });
  }

  return { origin, fixture, openWindow, foreignRequests, close, browser };
}
