// The rich text box in Chromium with a 20,000-character reply: the time from a key press to the
// frame that shows the character (keydown, then the first message after the next animation frame,
// which runs once that frame is painted), over 300 typed characters at the end of the text. Also
// counts how often the box reported its text: reports are collected over a short pause, so the
// controller's save does not run on every key. The box is drawn with the interface's own style
// sheet and fonts, inside a reply box, as the program shows it. The keys are typed twice: as fast
// as the browser takes them, and at a person's pace (150 ms apart), where work that waits for a
// pause in the typing (the toolbar's state, the report) runs between keys. The same figures for a
// plain editable box holding the same text with no script are the floor: what the browser's own
// editing costs on this machine at this load. Prints benchmark rows: name, figure, unit, budget.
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
const host = document.createElement("section");
host.className = "reply-box";
document.getElementById("pane").appendChild(host);
render(h(RichText, { html: null, text, placeholder: "Write your reply…", label: "Reply", focusRequest: 1,
  onChange: () => { window.reports += 1; } }), host);

`;

// Key to painted frame: keydown, then the first message after the next animation frame, which
// runs once that frame is painted.
const probe = () => {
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
};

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

// The interface's style sheet with its fonts inlined, as the program embeds it.
const sheet = await build({
  entryPoints: [path.join(uiDir, "src/style.css")],
  bundle: true,
  write: false,
  outdir: "/tmp/reply-typing-css",
  loader: { ".woff2": "dataurl", ".woff": "dataurl" },
  logLevel: "warning",
});
const css = sheet.outputFiles.find((file) => file.path.endsWith(".css")).text;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });

// A page with the style sheet and the probe, nothing leaving it; the box sits in a scrolling pane
// like the thread pane that holds the reply box.
async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.route("**/*", (route) => route.abort());
  await page.setContent('<!doctype html><body><div id="pane" style="height:100%;overflow-y:auto;padding:0 24px"></div></body>');
  await page.addStyleTag({ content: css });
  await page.evaluate(probe);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  return { page, cdp };
}

// Types `characters` with `delay` ms between keys and returns the key-to-paint latencies, sorted,
// with layout, script and main-thread CPU per key. On a loaded machine the wall-clock figures
// include time the renderer spent waiting for a core, which the CPU figures do not.
async function typeInto({ page, cdp }, characters, delay) {
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((metric) => [metric.name, metric.value * 1000]));
  for (const character of characters.slice(0, 20)) await page.keyboard.type(character); // warm-up
  await page.waitForTimeout(800);
  await page.evaluate(() => {
    window.latencies = [];
    window.reports = 0;
  });
  const before = await metrics();
  for (const character of characters) {
    await page.keyboard.type(character);
    if (delay > 0) await page.waitForTimeout(delay);
  }
  const after = await metrics();
  const latencies = await page.evaluate(() => window.latencies.slice().sort((a, b) => a - b));
  const perKey = (name) => (after[name] - before[name]) / characters.length;
  return { latencies, layout: perKey("LayoutDuration"), script: perKey("ScriptDuration"), cpu: perKey("ThreadTime") };
}

const at = (sorted, fraction) => sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
const row = (name, figure, unit, budget = "") => console.log(`ui composer: ${name}\t${figure}\t${unit}\t${budget}`);
const report = (what, { latencies, layout, script, cpu }, budget) => {
  row(`key to painted character, ${what}, p50`, at(latencies, 0.5).toFixed(1), "ms");
  row(`key to painted character, ${what}, p95`, at(latencies, 0.95).toFixed(1), "ms", budget);
  row(`layout per key, ${what}`, layout.toFixed(2), "ms");
  row(`script per key, ${what}`, script.toFixed(2), "ms");
  row(`main-thread CPU per key, ${what}`, cpu.toFixed(2), "ms");
};

try {
  const typed = "Thanks, see you then. ".repeat(14).slice(0, 300);
  const paced = typed.slice(0, 80);
  const PACE_MS = 150;

  const box = await openPage();
  await box.page.addScriptTag({ content: bundle.outputFiles[0].text });
  await box.page.waitForFunction(() => document.activeElement?.classList.contains("rich-text-area"));
  const fast = await typeInto(box, typed, 0);
  // Past the box's pause: the burst is reported once.
  await box.page.waitForTimeout(800);
  const { reports, length, lines } = await box.page.evaluate(() => ({
    reports: window.reports,
    length: document.querySelector(".rich-text-area").textContent.length,
    lines: [...document.querySelectorAll(".rich-text-area > div")].map((block) => block.textContent),
  }));
  const slow = await typeInto(box, paced, PACE_MS);
  report("20,000-character reply", fast, "<= 16");
  row(`reports of the text for ${typed.length} keys`, reports, "reports", "1");
  row("characters in the box", length, "chars");
  report(`20,000-character reply, typed ${PACE_MS} ms apart`, slow, "<= 16");

  // The floor: the same text in an editable box with the same style and no script at all.
  const plain = await openPage();
  await plain.page.evaluate((blocks) => {
    const section = document.getElementById("pane").appendChild(document.createElement("section"));
    section.className = "reply-box";
    const area = section.appendChild(document.createElement("div"));
    area.className = "rich-text-area";
    area.contentEditable = "true";
    for (const line of blocks) area.appendChild(document.createElement("div")).textContent = line;
    area.focus();
    window.getSelection().collapse(area, area.childNodes.length);
  }, lines);
  report("plain editable box, no script (floor)", await typeInto(plain, typed, 0));
  report(`plain editable box, no script, typed ${PACE_MS} ms apart (floor)`, await typeInto(plain, paced, PACE_MS));
} finally {
  await browser.close();
}
