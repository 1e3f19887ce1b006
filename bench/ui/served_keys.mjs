// Keys on a large mailbox, end to end: `veltrin --serve --demo --demo-messages 100000` in headless
// Chromium. In the stream list opened from the home screen, k (next row) is pressed 200 times, then
// j (previous row) 200 times back up, then e (archive) 30 times, one key at a time; each figure runs
// from the keydown reaching the window to the next frame painted after the effect showed in the list
// (the cursor row moved; the archived row gone), so it holds the page's keyboard model, the bridge
// round trip, the controller's work and the redraw. The first sync is still walking the mailbox in
// the background while this runs, as it would be for a new user. With --after-sync the same keys
// are measured once more after the first sync has finished (the status chip no longer says it is
// indexing), on the quiet program.
// Every phase runs in two browsers, one drawing at 60 Hz and one unthrottled (below); --mode 60 or
// --mode unthrottled keeps one of them, --trace FILE writes Chromium's trace of the first one's keys.
// Prints benchmark rows: name, figure, unit, budget.
//   VELTRIN_PROGRAM=build/bench/host/veltrin node bench/ui/served_keys.mjs [--messages N] [--after-sync] [--mode 60|unthrottled] [--trace FILE]
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { chromium } from "../../ui/node_modules/playwright-core/index.mjs";

process.env.VELTRIN_PROGRAM ??= "build/bench/host/veltrin";
const { chromiumArgs, guardedPage, startServed, stopChild } = await import("../../ui/e2e/served-program.mjs");

const option = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const messages = Number(option("--messages") ?? 100000);
const only = option("--mode");
const traceFile = option("--trace");
const afterSync = process.argv.includes("--after-sync");
const J_PRESSES = 200;
const E_PRESSES = 30;

const dataDir = await mkdtemp(path.join(os.tmpdir(), "veltrin-bench-keys-"));
// Generating a large mailbox takes the stand-in a while before the URL is printed.
const served = await startServed(["--demo", "--demo-messages", String(messages), "--data-dir", dataDir], {}, 900000).catch(async (error) => {
  await rm(dataDir, { recursive: true, force: true });
  throw error;
});
// Headless Chromium draws at 60 Hz, so every key also waits 0 to 16.7 ms for the next frame.
// Each phase is measured twice: in a browser drawing at 60 Hz, as a window would, and in one
// drawing as fast as it can (no frame rate limit, no vsync), which shows the page's own part.
const MODES = [
  { name: "60 Hz", args: chromiumArgs },
  { name: "unthrottled", args: [...chromiumArgs, "--disable-frame-rate-limit", "--disable-gpu-vsync"] },
].filter((mode) => !only || mode.name.startsWith(only));
const foreign = [];

// A browser in `mode` on the stream list, with enough rows listed for every press to move the
// cursor and the key measurement armed. One controller serves every page: a later page opens where
// the earlier one left the program.
async function openList(mode) {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: mode.args });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The bridge's socket, watched from outside the interface: when the page sent its command and
  // when each frame from the process arrived, so a key's time splits into the page's own work and
  // the wait for the controller's answer.
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    const log = (window.__bridgeTimes = { sent: [], received: [] });
    const send = Native.prototype.send;
    Native.prototype.send = function (data) {
      log.sent.push(performance.now());
      return send.call(this, data);
    };
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", () => log.received.push(performance.now()));
      }
    };
  });
  const { page } = await guardedPage(context, foreign);
  await page.goto(served.url);
  await page.waitForSelector(".home, .thread-list", { timeout: 300000 });
  if ((await page.locator(".home").count()) > 0) {
    await page.waitForFunction(() => !/^0 conversations|Your inbox is clear/.test(document.querySelector(".home-line")?.textContent ?? ""), null, { timeout: 300000 });
    await page.click(".home-buttons .quiet-button");
  }
  // Enough rows for every press to move the cursor: the first page (200 rows), then one more page
  // asked for by scrolling to the end of the list.
  const rowCount = () => page.evaluate(() => Number(document.querySelector(".rows")?.getAttribute("aria-rowcount") ?? 0));
  await page.waitForFunction(() => Number(document.querySelector(".rows")?.getAttribute("aria-rowcount") ?? 0) >= 200, null, { timeout: 600000, polling: 500 });
  const deadline = Date.now() + 600000;
  while ((await rowCount()) < J_PRESSES + E_PRESSES + 1) {
    if (Date.now() > deadline) throw new Error(`the list stayed at ${await rowCount()} rows`);
    await page.evaluate(() => {
      const rows = document.querySelector(".rows");
      rows.scrollTop = rows.scrollHeight;
    });
    await page.waitForTimeout(1000);
  }

  // Arms a measurement of the next key: keydown (first listener on the window) to the frame painted
  // after `kind`'s effect shows.
  await page.evaluate(() => {
    window.__armKey = (kind) => {
      const cursor = document.querySelector(".row.cursor");
      const index = cursor?.getAttribute("data-index");
      const thread = cursor?.getAttribute("data-thread");
      let start = null;
      window.__bridgeTimes.sent.length = 0;
      window.__bridgeTimes.received.length = 0;
      window.addEventListener("keydown", () => (start = performance.now()), { capture: true, once: true });
      const shown = () => {
        if (kind === "move") return document.querySelector(".row.cursor")?.getAttribute("data-index") !== index;
        return !document.querySelector(`.row[data-thread="${CSS.escape(thread)}"]`);
      };
      window.__keyDone = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (start === null || !shown()) return;
          observer.disconnect();
          const shownAt = performance.now();
          // The command sent after the keydown, and the last frame that arrived before the effect showed.
          const sent = window.__bridgeTimes.sent.find((time) => time >= start) ?? start;
          const answered = window.__bridgeTimes.received.filter((time) => time >= sent && time <= shownAt).at(-1) ?? sent;
          requestAnimationFrame(() =>
            setTimeout(() => {
              const painted = performance.now();
              resolve({ total: painted - start, page: sent - start, wait: answered - sent, apply: shownAt - answered, paint: painted - shownAt });
            }, 0),
          );
        });
        observer.observe(document.querySelector(".rows"), { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
      });
    };
  });
  return { browser, page, listed: await rowCount() };
}

const pick = (times, fraction) => times[Math.min(times.length - 1, Math.floor(fraction * times.length))].toFixed(1);
const row = (name, figure, unit, budget) => console.log([name, figure, unit, budget].join("\t"));

async function measure(page, parts, key, kind, count) {
  const times = [];
  const split = { page: [], wait: [], apply: [], paint: [] };
  for (let press = 0; press < count; press++) {
    await page.evaluate((what) => window.__armKey(what), kind);
    await page.keyboard.press(key);
    const done = await page.evaluate(() => window.__keyDone);
    times.push(done.total);
    for (const part of Object.keys(split)) split[part].push(done[part]);
  }
  for (const list of Object.values(split)) list.sort((a, b) => a - b);
  parts[key] = split;
  return times.sort((a, b) => a - b);
}

// k 200 times down from the top, j 200 times back up, then e 30 times, in each browser mode;
// `when` names the phase. With --trace, Chromium's performance trace of the first mode's keys is
// written to that file (open it in the DevTools performance panel).
async function measureKeys(when) {
  for (const mode of MODES) {
    const { browser, page, listed } = await openList(mode);
    try {
      await page.evaluate(() => (document.querySelector(".rows").scrollTop = 0));
      await page.locator("body").focus();
      const tracing = traceFile && mode === MODES[0] && when === "";
      if (tracing) await browser.startTracing(page, { path: traceFile, screenshots: false, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "cc", "v8.execute"] });
      const parts = {};
      const downs = await measure(page, parts, "k", "move", J_PRESSES);
      const moves = await measure(page, parts, "j", "move", J_PRESSES);
      const archives = await measure(page, parts, "e", "gone", E_PRESSES);
      if (tracing) await browser.stopTracing();
      const prefix = `ui served${when} (${mode.name}):`;
      row(`${prefix} rows listed when measuring`, listed, "rows", "-");
      row(`${prefix} k keydown to painted frame p50`, pick(downs, 0.5), "ms", "-");
      row(`${prefix} k keydown to painted frame p95`, pick(downs, 0.95), "ms", "<= 16");
      row(`${prefix} j keydown to painted frame p50`, pick(moves, 0.5), "ms", "-");
      row(`${prefix} j keydown to painted frame p95`, pick(moves, 0.95), "ms", "<= 16");
      row(`${prefix} e keydown to painted effect p50`, pick(archives, 0.5), "ms", "-");
      row(`${prefix} e keydown to painted effect p95`, pick(archives, 0.95), "ms", "<= 16");
      // Where the time goes, p50 and p95 of each part: the page's keydown handling until the command
      // is sent, the wait for the controller's answering frame, the page applying it until the effect
      // shows, and the frame painted after.
      for (const key of ["k", "j", "e"]) {
        for (const part of ["page", "wait", "apply", "paint"]) {
          row(`${prefix} ${key} split, ${part} p50/p95`, `${pick(parts[key][part], 0.5)}/${pick(parts[key][part], 0.95)}`, "ms", "-");
        }
      }
    } finally {
      await browser.close();
    }
  }
}

// Whether the first sync is still walking the mailbox, from the status chip a page shows.
async function indexing() {
  const { browser, page } = await openList({ name: "probe", args: chromiumArgs });
  try {
    return await page.evaluate(() => Boolean(document.querySelector(".status-chip.status-indexing")));
  } finally {
    await browser.close();
  }
}

try {
  row("ui served: mailbox messages (demo background)", messages, "messages", "-");
  const syncing = await indexing();
  await measureKeys("");
  // Whether the first sync was walking the mailbox from the first key to the last.
  row("ui served: first sync running while measured", syncing && (await indexing()) ? "yes" : "no", "-", "-");
  if (afterSync) {
    const started = Date.now();
    const { browser, page } = await openList({ name: "probe", args: chromiumArgs });
    try {
      await page.waitForFunction(() => !document.querySelector(".status-chip.status-indexing"), null, { timeout: 3600000, polling: 1000 });
    } finally {
      await browser.close();
    }
    // The list catches up with the finished index before the keys are pressed again.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    row("ui served: waited for the first sync to finish", ((Date.now() - started) / 1000).toFixed(0), "s", "-");
    await measureKeys(" after first sync");
  }
  if (foreign.length > 0) throw new Error(`requests left 127.0.0.1: ${foreign.join(", ")}`);
} finally {
  await stopChild(served.child);
  await rm(dataDir, { recursive: true, force: true });
}
