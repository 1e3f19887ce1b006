// The rich text box in Chromium with a 20,000-character reply: the time from a key press to the
// frame that shows the character (keydown, then the first message after the next animation frame,
// which runs once that frame is painted), over 300 typed characters at the end of the text. Also
// counts how often the box reported its text: reports are collected over a short pause, so the
// controller's save does not run on every key. Prints benchmark rows: name, figure, unit, budget.
//   node bench/ui/reply_typing.mjs
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "../../ui");
const require = createRequire(path.join(uiDir, "package.json"));
const { build } = require("esbuild");
const { chromium } = require("playwright-core");

const entry = `
import { h, render } from "preact";
import { RichText } from "./src/compose/rich-text";

const paragraph = "We could meet on Thursday after the review, or move it to Friday morning if that suits you better. ";
let text = "";
while (text.length < 20000) text += paragraph + (text.length % 1000 < 100 ? "\\n" : "");
text = text.slice(0, 20000);
window.reports = 0;
const host = document.createElement("div");
document.body.appendChild(host);
render(h(RichText, { html: null, text, placeholder: "Write your reply…", label: "Reply", focusRequest: 1,
  onChange: () => { window.reports += 1; } }), host);

window.latencies = [];
let pressed = 0;
document.addEventListener("keydown", () => { pressed = performance.now(); }, true);
document.addEventListener("input", () => {
  const start = pressed;
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => window.latencies.push(performance.now() - start);
    channel.port2.postMessage(0);
  });
}, true);
`;

const bundle = await build({
  stdin: { contents: entry, resolveDir: uiDir, loader: "tsx" },
  bundle: true,
  format: "iife",
  write: false,
  jsx: "automatic",
  jsxImportSource: "preact",
  loader: { ".css": "empty" },
  logLevel: "warning",
});

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.route("**/*", (route) => route.abort());
  await page.setContent("<!doctype html><body></body>");
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  await page.waitForFunction(() => document.activeElement?.classList.contains("rich-text-area"));
  const typed = "Thanks, see you then. ".repeat(14).slice(0, 300);
  for (const character of typed.slice(0, 20)) await page.keyboard.type(character); // warm-up
  await page.evaluate(() => {
    window.latencies = [];
    window.reports = 0;
  });
  // Layout and main-thread CPU per key as well: on a loaded machine the wall-clock figures include
  // time the renderer spent waiting for a core, which these do not.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((metric) => [metric.name, metric.value * 1000]));
  const before = await metrics();
  for (const character of typed) await page.keyboard.type(character, { delay: 0 });
  const after = await metrics();
  // Past the box's pause: the burst is reported once.
  await page.waitForTimeout(800);
  const { latencies, reports, length } = await page.evaluate(() => ({
    latencies: window.latencies.slice().sort((a, b) => a - b),
    reports: window.reports,
    length: document.querySelector(".rich-text-area").textContent.length,
  }));
  const at = (fraction) => latencies[Math.min(latencies.length - 1, Math.floor(fraction * latencies.length))];
  console.log(`ui composer: key to painted character, 20,000-character reply, p50\t${at(0.5).toFixed(1)}\tms\t`);
  console.log(`ui composer: key to painted character, 20,000-character reply, p95\t${at(0.95).toFixed(1)}\tms\t<= 16`);
  console.log(`ui composer: layout per key, 20,000-character reply\t${((after.LayoutDuration - before.LayoutDuration) / typed.length).toFixed(2)}\tms\t`);
  console.log(`ui composer: script per key, 20,000-character reply\t${((after.ScriptDuration - before.ScriptDuration) / typed.length).toFixed(2)}\tms\t`);
  console.log(`ui composer: main-thread CPU per key, 20,000-character reply\t${((after.ThreadTime - before.ThreadTime) / typed.length).toFixed(2)}\tms\t`);
  console.log(`ui composer: reports of the text for ${typed.length} keys\t${reports}\treports\t1`);
  console.log(`ui composer: characters in the box\t${length}\tchars\t`);
  // The browser's own cost of a key in a plain editable box holding the same text, with no script
  // at all: the floor under the figure above, on this machine and at this load.
  const plain = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await plain.setContent("<!doctype html><body></body>");
  await plain.evaluate((lines) => {
    const box = document.createElement("div");
    box.contentEditable = "true";
    box.style.cssText = "line-height:1.55;padding:8px 16px 16px;overflow-wrap:anywhere";
    for (const line of lines) box.appendChild(document.createElement("div")).textContent = line;
    document.body.appendChild(box);
    box.focus();
    window.getSelection().collapse(box, box.childNodes.length);
  }, await page.evaluate(() => [...document.querySelectorAll(".rich-text-area > div")].map((block) => block.textContent)));
  const plainCdp = await plain.context().newCDPSession(plain);
  await plainCdp.send("Performance.enable");
  const plainMetrics = async () => Object.fromEntries((await plainCdp.send("Performance.getMetrics")).metrics.map((metric) => [metric.name, metric.value * 1000]));
  for (const character of typed.slice(0, 20)) await plain.keyboard.type(character);
  const plainBefore = await plainMetrics();
  for (const character of typed) await plain.keyboard.type(character, { delay: 0 });
  const plainAfter = await plainMetrics();
  console.log(`ui composer: main-thread CPU per key, plain editable box, no script (floor)\t${((plainAfter.ThreadTime - plainBefore.ThreadTime) / typed.length).toFixed(2)}\tms\t`);
} finally {
  await browser.close();
}
