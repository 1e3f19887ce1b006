// `veltrin --serve --demo` from the start of the process: when it prints its URL, when Chromium
// shows the home screen with the mailbox counted, when the inbox's first rows are drawn (the inbox
// opened from the home screen at once), and the resident memory of the process 30 s after its start.
// Prints benchmark rows: name, figure, unit, budget.
//   VELTRIN_PROGRAM=build/bench/host/veltrin node bench/ui/demo_start.mjs
import { spawn } from "node:child_process";
import { readFile } from "node:fs/promises";

import { chromium } from "../../ui/node_modules/playwright-core/index.mjs";

const program = process.env.VELTRIN_PROGRAM ?? "build/bench/host/veltrin";
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
await page.route("**/*", (route) => (new URL(route.request().url()).hostname === "127.0.0.1" ? route.continue() : route.abort()));

const started = performance.now();
const child = spawn(program, ["--serve", "--demo"], { stdio: ["ignore", "pipe", "ignore"] });
process.on("exit", () => child.kill("SIGKILL"));
const url = await new Promise((resolve, reject) => {
  let text = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    text += chunk;
    if (text.includes("\n")) resolve(text.slice(0, text.indexOf("\n")));
  });
  child.once("exit", () => reject(new Error(`the program ended: ${text}`)));
});
const printed = performance.now() - started;
await page.goto(url);
await page.waitForFunction(() => /conversations? sorted/.test(document.querySelector(".window .home-line")?.textContent ?? ""), null, { timeout: 120000 });
const home = performance.now() - started;
await page.click(".home-buttons .quiet-button");
await page.waitForFunction(() => document.querySelector(".row") !== null, null, { timeout: 120000 });
await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
const rows = performance.now() - started;

const settle = 30000 - (performance.now() - started);
if (settle > 0) await new Promise((resolve) => setTimeout(resolve, settle));
const status = await readFile(`/proc/${child.pid}/status`, "utf8");
const rssMiB = Number(/^VmRSS:\s+(\d+) kB/m.exec(status)?.[1] ?? 0) / 1024;

await browser.close();
child.kill("SIGTERM");
const row = (name, figure, unit, budget) => console.log([name, figure, unit, budget].join("\t"));
row("demo_url_printed", printed.toFixed(0), "ms", "-");
row("demo_home_counted", home.toFixed(0), "ms", "1500");
row("demo_first_rows_drawn", rows.toFixed(0), "ms", "-");
row("demo_rss_30s", rssMiB.toFixed(0), "MiB", "-");
