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
  for (const character of typed) await page.keyboard.type(character, { delay: 0 });
  await page.waitForTimeout(400);
  const { latencies, reports, length } = await page.evaluate(() => ({
    latencies: window.latencies.slice().sort((a, b) => a - b),
    reports: window.reports,
    length: document.querySelector(".rich-text-area").textContent.length,
  }));
  const at = (fraction) => latencies[Math.min(latencies.length - 1, Math.floor(fraction * latencies.length))];
  console.log(`ui composer: key to painted character, 20,000-character reply, p50\t${at(0.5).toFixed(1)}\tms\t`);
  console.log(`ui composer: key to painted character, 20,000-character reply, p95\t${at(0.95).toFixed(1)}\tms\t<= 16`);
  console.log(`ui composer: reports of the text for ${typed.length} keys\t${reports}\treports\t< keys`);
  console.log(`ui composer: characters in the box\t${length}\tchars\t`);
} finally {
  await browser.close();
}
