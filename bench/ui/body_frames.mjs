// Message bodies in Chromium: building the frame document of a 200 KB newsletter in the page (the
// decision flags and the document around the markup, as the thread view does it; a body this large
// is sanitised in its frame), cleaning that markup inside its frame, building the document of a body
// just small enough to be sanitised in the page, re-theming a body of 4,000 elements for the dark
// theme inside its frame, and opening a thread of 30 HTML messages of 20-35 KB until every frame has
// reported its height. Prints benchmark rows: name, figure, unit, budget.
//   node bench/ui/body_frames.mjs            every part
//   node bench/ui/body_frames.mjs retheme    one part: document, clean, retheme or thread
//   node bench/ui/body_frames.mjs bound      (only when named) bodies of 16-64 KB cleaned in the
//                                            page and in their frame, for the size bound between them
import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "../../ui");
const require = createRequire(path.join(uiDir, "package.json"));
const { build } = require("esbuild");
const { frameScriptDefine } = await import(path.join(uiDir, "src/body/frame-bundle.mjs"));
const { chromium } = require("playwright-core");

const entry = `
import { buildFrameDocument } from "./src/body/frame-document";
import { frameFlags } from "./src/body/lightness";

// As the thread view builds a body: flags from the markup and the theme, then the document. Where
// the body is cleaned is the size bound's choice unless cleanIn ("page" or "frame") says.
window.buildBody = (html, theme, cleanIn) => {
  const flags = frameFlags(html, theme, true);
  return buildFrameDocument({ html, showImages: false, collapseQuoted: true, cleanIn, ...flags }, location.origin);
};

window.timeBuilds = (html, runs, cleanIn) => {
  const times = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    window.buildBody(html, "dark", cleanIn);
    times.push(performance.now() - start);
  }
  return times.sort((a, b) => a - b);
};

// Frames for the bodies, side by side; resolves when every one has reported a height.
window.openFrames = (bodies, theme, cleanIn) => {
  const holder = document.getElementById("bodies");
  holder.replaceChildren();
  const start = performance.now();
  const reported = bodies.map((html) => {
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts");
    frame.style.cssText = "width:720px;height:120px;border:0;display:block";
    const done = new Promise((resolve) => {
      window.addEventListener("message", function listener(event) {
        if (event.source !== frame.contentWindow || event.data?.__veltrin !== "h") return;
        window.removeEventListener("message", listener);
        frame.style.height = event.data.h + "px";
        resolve(event.data.h);
      });
    });
    frame.srcdoc = window.buildBody(html, theme, cleanIn).source;
    holder.append(frame);
    return done;
  });
  return Promise.all(reported).then((heights) => ({ ms: performance.now() - start, heights }));
};
`;

// A newsletter as senders write them: nested layout tables, inline styles, remote images, tracked
// links and a style block with media queries; about 200 KB.
function newsletter(targetBytes) {
  const story = (index) => `
<tr><td style="padding:16px 24px;border-top:1px solid #e5e7eb;background-color:#ffffff">
  <table role="presentation" width="100%" cellpadding="0" cellspacing="0" border="0"><tr>
    <td width="120" valign="top"><a href="https://news.example.com/r/${index}?utm_source=mail"><img src="https://cdn.example.com/img/${index}.jpg" width="120" height="80" alt="" style="display:block;border-radius:6px"></a></td>
    <td style="padding-left:16px;font-family:Helvetica,Arial,sans-serif;color:#333333">
      <h2 style="margin:0 0 6px;font-size:18px;line-height:24px;color:#111827">Story ${index}: what changed this week</h2>
      <p style="margin:0 0 8px;font-size:14px;line-height:21px;color:#4b5563">A paragraph of the kind newsletters carry, long enough to wrap over a few lines in a reading pane, with a <a href="https://news.example.com/l/${index}" style="color:#2563eb">link in the text</a> and some <b>bold words</b> for emphasis.</p>
      <span style="font-size:12px;color:#9ca3af">4 min read · Section ${index % 7}</span>
    </td>
  </tr></table>
</td></tr>`;
  const head = `<style>
body{margin:0;background:#f3f4f6}
.wrapper{width:100%;background:#f3f4f6}
@media only screen and (max-width:600px){.inner{width:100%!important}.hide{display:none!important}}
</style>
<table class="wrapper" width="100%" bgcolor="#f3f4f6" cellpadding="0" cellspacing="0"><tr><td align="center">
<table class="inner" width="640" cellpadding="0" cellspacing="0" style="background:#ffffff;border:1px solid #e5e7eb">
<tr><td style="padding:24px;background-color:#111827;color:#ffffff;font-size:22px;font-weight:bold">The Weekly Dispatch</td></tr>`;
  const tail = `<tr><td style="padding:24px;font-size:12px;color:#6b7280">You are receiving this because you subscribed. <a href="https://news.example.com/unsubscribe">Unsubscribe</a>.<img src="https://t.example.com/open.gif" width="1" height="1"></td></tr></table></td></tr></table>`;
  let body = "";
  for (let index = 0; (head + body + tail).length < targetBytes; index++) body += story(index);
  return head + body + tail;
}

// A light body of exactly `count` elements for the re-theme pass: rows of coloured cells.
function lightBody(count) {
  const cell = (index) => `<td style="background:#fafafa;color:#333;border-top:1px solid #ddd"><span style="color:#1d4ed8">${index}</span></td>`;
  let html = "<table>";
  let elements = 1; // the table
  for (let index = 0; elements < count; index++) {
    html += `<tr>${cell(index)}${cell(index + 1)}</tr>`;
    elements += 5; // tr, two td, two span (plus an implied tbody once)
  }
  return html + "</table>";
}

const bundle = await build({
  stdin: { contents: entry, resolveDir: uiDir, loader: "ts" },
  bundle: true,
  format: "iife",
  write: false,
  logLevel: "warning",
  define: await frameScriptDefine(),
});
const script = bundle.outputFiles[0].text;
const server = http.createServer((request, response) => {
  if (request.url === "/bench.js") return response.writeHead(200, { "content-type": "text/javascript" }).end(script);
  response.writeHead(200, { "content-type": "text/html" }).end('<!doctype html><meta charset="utf-8"><div id="bodies"></div><script src="/bench.js"></script>');
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
const only = process.argv[2];
if (only && !["document", "clean", "retheme", "thread", "bound"].includes(only)) throw new Error(`no part "${only}": document, clean, retheme, thread or bound`);
const runs = (part) => (!only && part !== "bound") || only === part;
const at = (sorted, fraction) => sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
try {
  const page = await browser.newPage({ viewport: { width: 800, height: 900 } });
  // A page of its own on the loopback address (frames in a page without an address crash Chromium);
  // images stay blocked in every body here, so nothing loads from anywhere else.
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => typeof window.openFrames === "function");

  const letter = newsletter(200 * 1024);
  if (runs("document")) {
    await page.evaluate((html) => window.timeBuilds(html, 10), letter); // warm-up
    // Main-thread CPU time as well: on a loaded machine the wall-clock figures include time the
    // renderer spent waiting for a core, which this does not.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const threadTime = async () => (await cdp.send("Performance.getMetrics")).metrics.find((metric) => metric.name === "ThreadTime").value * 1000;
    const cpuBefore = await threadTime();
    const builds = await page.evaluate((html) => window.timeBuilds(html, 100), letter);
    const cpuPerBuild = ((await threadTime()) - cpuBefore) / 100;
    console.log(`ui body: frame document of a ${Math.round(letter.length / 1024)} KB newsletter p50\t${at(builds, 0.5).toFixed(2)}\tms\t`);
    console.log(`ui body: frame document of a ${Math.round(letter.length / 1024)} KB newsletter p95\t${at(builds, 0.95).toFixed(2)}\tms\t<= 10`);
    console.log(`ui body: frame document of a ${Math.round(letter.length / 1024)} KB newsletter, main-thread CPU per build\t${cpuPerBuild.toFixed(2)}\tms\t`);

    // The largest body the page still sanitises itself.
    const smaller = newsletter(30 * 1024);
    await page.evaluate((html) => window.timeBuilds(html, 10), smaller);
    const smallCpuBefore = await threadTime();
    const smallBuilds = await page.evaluate((html) => window.timeBuilds(html, 50), smaller);
    const smallCpu = ((await threadTime()) - smallCpuBefore) / 50;
    const smallName = `ui body: frame document of a ${Math.round(smaller.length / 1024)} KB message, sanitised in the page`;
    console.log(`${smallName} p50\t${at(smallBuilds, 0.5).toFixed(2)}\tms\t`);
    console.log(`${smallName} p95\t${at(smallBuilds, 0.95).toFixed(2)}\tms\t`);
    console.log(`${smallName}, main-thread CPU per build\t${smallCpu.toFixed(2)}\tms\t`);
  }

  // The cleaning the frame does before it shows the body: off the page's own work, but on the way
  // to the first paint of the body.
  if (runs("clean")) {
    const cleanings = [];
    for (let run = 0; run < 10; run++) {
      await page.evaluate((html) => window.openFrames([html], "dark"), letter);
      cleanings.push(await page.frames()[1].evaluate(() => performance.getEntriesByName("veltrin:sanitise")[0]?.duration ?? NaN));
    }
    cleanings.sort((a, b) => a - b);
    console.log(`ui body: cleaning the ${Math.round(letter.length / 1024)} KB newsletter inside its frame p50\t${at(cleanings, 0.5).toFixed(2)}\tms\t`);
    console.log(`ui body: cleaning the ${Math.round(letter.length / 1024)} KB newsletter inside its frame p95\t${at(cleanings, 0.95).toFixed(2)}\tms\t`);
  }

  if (runs("retheme")) {
    const rethemes = [];
    const firstStyles = [];
    const restyles = [];
    for (let run = 0; run < 20; run++) {
      await page.evaluate((html) => window.openFrames([html], "dark"), lightBody(4000));
      const frame = page.frames()[1];
      const names = ["veltrin:retheme", "veltrin:retheme-first-style", "veltrin:retheme-restyle"];
      const [whole, first, restyle] = await frame.evaluate((names) => names.map((name) => performance.getEntriesByName(name)[0]?.duration ?? NaN), names);
      rethemes.push(whole);
      firstStyles.push(first);
      restyles.push(restyle);
    }
    for (const list of [rethemes, firstStyles, restyles]) list.sort((a, b) => a - b);
    console.log(`ui body: re-theme of 4,000 elements p50\t${at(rethemes, 0.5).toFixed(1)}\tms\t`);
    console.log(`ui body: re-theme of 4,000 elements p95\t${at(rethemes, 0.95).toFixed(1)}\tms\t`);
    console.log(`ui body: re-theme of 4,000 elements max\t${rethemes.at(-1).toFixed(1)}\tms\t<= 30`);
    // Included above: the document's first style pass, which the first paint would need anyway.
    console.log(`ui body: re-theme, of it the first style pass p50\t${at(firstStyles, 0.5).toFixed(1)}\tms\t`);
    // Not included above: the style pass the new colours cause, paid before the first paint.
    console.log(`ui body: re-theme, the style pass after it p50\t${at(restyles, 0.5).toFixed(1)}\tms\t`);

    // With BENCH_TRACE=<file>: ten more bodies under a Chromium trace, written to that file, and the
    // frame thread's CPU time of each part, which unlike the figures above does not count the time
    // the renderer waited for a core on a loaded machine. The style passes are trace events; the
    // pass is the thread time from the start of its first style pass to the start of the next.
    if (process.env.BENCH_TRACE) {
      await browser.startTracing(page, { path: process.env.BENCH_TRACE, categories: ["devtools.timeline", "blink.user_timing"] });
      for (let run = 0; run < 10; run++) await page.evaluate((html) => window.openFrames([html], "dark"), lightBody(4000));
      const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
      const styles = events.filter((event) => event.name === "UpdateLayoutTree" && event.ph === "X" && event.tts !== undefined);
      const styleAfter = (begin) => styles.find((event) => event.pid === begin.pid && event.tid === begin.tid && event.ts >= begin.ts);
      const begins = (name) => events.filter((event) => event.name === name && event.ph === "b" && event.cat.includes("user_timing"));
      const cpu = { pass: [], first: [], after: [] };
      const afters = begins("veltrin:retheme-restyle");
      for (const begin of begins("veltrin:retheme-first-style")) {
        const first = styleAfter(begin);
        const restyleBegin = afters.find((event) => event.pid === begin.pid && event.ts >= begin.ts);
        const after = restyleBegin && styleAfter(restyleBegin);
        if (!first || !after) continue;
        cpu.pass.push((after.tts - first.tts) / 1000);
        cpu.first.push(first.tdur / 1000);
        cpu.after.push(after.tdur / 1000);
      }
      for (const list of Object.values(cpu)) list.sort((a, b) => a - b);
      if (cpu.pass.length === 0) throw new Error("the trace holds no re-theme passes");
      console.log(`ui body: re-theme of 4,000 elements, frame thread CPU p50 (traced, ${cpu.pass.length} runs)\t${at(cpu.pass, 0.5).toFixed(1)}\tms\t`);
      console.log(`ui body: re-theme, of it the first style pass, frame thread CPU p50\t${at(cpu.first, 0.5).toFixed(1)}\tms\t`);
      console.log(`ui body: re-theme, the style pass after it, frame thread CPU p50\t${at(cpu.after, 0.5).toFixed(1)}\tms\t`);
    }
  }

  if (runs("thread")) {
    const thread = Array.from({ length: 30 }, (_, index) => newsletter(20 * 1024 + index * 512));
    const opened = [];
    for (let run = 0; run < 3; run++) opened.push((await page.evaluate((bodies) => window.openFrames(bodies, "light"), thread)).ms);
    opened.sort((a, b) => a - b);
    console.log(`ui body: 30 HTML messages to every frame's height, median of 3\t${at(opened, 0.5).toFixed(0)}\tms\t`);
  }

  // Where a body of a given size is cheaper cleaned: in the page, where the sanitiser is warm but
  // the work is the page's own, or in its frame, cold. Chromium runs the frame on a thread of its
  // own; a web view that runs frames on the page's thread pays both on one.
  if (runs("bound")) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const threadTime = async () => (await cdp.send("Performance.getMetrics")).metrics.find((metric) => metric.name === "ThreadTime").value * 1000;
    await page.evaluate((html) => window.timeBuilds(html, 10, "page"), newsletter(30 * 1024)); // warm-up
    for (const size of [16, 24, 32, 40, 48, 64]) {
      const html = newsletter(size * 1024);
      const figures = { page: { cpu: [], clean: [], shown: [] }, frame: { cpu: [], clean: [], shown: [] } };
      for (let run = 0; run < 10; run++) {
        for (const cleanIn of run % 2 ? ["frame", "page"] : ["page", "frame"]) {
          const before = await threadTime();
          const { ms } = await page.evaluate(([html, cleanIn]) => window.openFrames([html], "light", cleanIn), [html, cleanIn]);
          figures[cleanIn].cpu.push((await threadTime()) - before);
          figures[cleanIn].shown.push(ms);
          figures[cleanIn].clean.push(await page.frames()[1].evaluate(() => performance.getEntriesByName("veltrin:sanitise")[0]?.duration ?? 0));
        }
      }
      for (const cleanIn of ["page", "frame"]) {
        const [cpu, clean, shown] = ["cpu", "clean", "shown"].map((name) => at(figures[cleanIn][name].sort((a, b) => a - b), 0.5));
        const name = `ui body: a ${size} KB body cleaned in the ${cleanIn}`;
        console.log(`${name}, page main-thread CPU p50\t${cpu.toFixed(1)}\tms\t`);
        if (cleanIn === "frame") console.log(`${name}, cleaning inside the frame p50\t${clean.toFixed(1)}\tms\t`);
        console.log(`${name}, to its height p50\t${shown.toFixed(0)}\tms\t`);
      }
    }
  }
} finally {
  await browser.close();
  server.close();
}
