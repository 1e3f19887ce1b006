// Message bodies against hostile corpora in headless Chromium, read in place from the shared
// corpora folder: no sender script runs in a body frame (a canary the parent listens for, plus
// Chromium's own notice of a blocked dialog), and with images blocked no body makes any request
// (every host resolves to a local counting server; the first connection fails the test).
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { build } from "esbuild";
import { chromium } from "playwright-core";

import { frameScriptDefine } from "../src/body/frame-bundle.mjs";
import { startCountingServer } from "./counting-server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const corpora = path.resolve(here, "..", "..", "..", "shared", "corpora");
const corporaDir = process.env.VELTRIN_CORPORA ?? (await readFile(path.join(corpora, "README.md")).then(() => corpora, () => "/work/shared/corpora"));

// The canary: every dialog call in a vector becomes a message to the parent, spelled without quotes
// so that it survives inside attributes, URLs and scripts alike.
const CANARY = "(parent.postMessage(String.fromCharCode(99,97,110,97,114,121),String.fromCharCode(42)),String)";
const armed = (html) => html.replace(/\b(alert|confirm|prompt)\b/g, CANARY);

const HARNESS = `
import { buildFrameDocument } from "./src/body/frame-document";
import { decideFramed } from "./src/body/remote";
import { MessageBody } from "./src/body/message-body";
import { h, render } from "preact";
const fired = [];
window.addEventListener("message", (event) => {
  if (event.data === "canary") fired.push(window.__frames.get(event.source) ?? "unknown frame");
});
window.__frames = new Map();
window.keys = [];
window.addEventListener("message", (event) => event.data?.__veltrin === "key" && window.keys.push(event.data));
window.renderAll = async (bodies, showImages, flags = {}) => {
  const holder = document.getElementById("bodies");
  const done = bodies.map((html, index) => new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts");
    frame.title = "message";
    frame.style.cssText = \`width:\${flags.width ?? 600}px;height:\${flags.height ?? 120}px;border:0\`;
    const built = buildFrameDocument({ html, showImages, dark: false, retheme: false, frameDark: false, collapseQuoted: true, ...flags }, location.origin);
    const timer = setTimeout(() => resolve({ index, height: 0 }), 3000);
    const listener = (event) => {
      if (event.source !== frame.contentWindow || event.data?.__veltrin !== "h") return;
      clearTimeout(timer);
      window.removeEventListener("message", listener);
      resolve({ index, height: event.data.h });
    };
    window.addEventListener("message", listener);
    frame.srcdoc = built.source;
    holder.append(frame);
    window.__frames.set(frame.contentWindow, index);
  }));
  const results = await Promise.all(done);
  // Give timers, animations and lazy loaders a moment to misbehave.
  await new Promise((resolve) => setTimeout(resolve, 400));
  return { results, fired: fired.splice(0) };
};
window.clearBodies = () => { const holder = document.getElementById("bodies"); render(null, holder); holder.replaceChildren(); window.__frames = new Map(); };
// One body through the thread view's component: which way it was shown, and the frame's height.
window.renderBody = async (html, text) => {
  const holder = document.getElementById("bodies");
  const started = performance.now();
  render(h(MessageBody, { html, text, images: false, theme: "light", retheme: false, collapseQuoted: true, find: null }), holder);
  const renderMs = performance.now() - started;
  const frame = holder.querySelector("iframe");
  if (!frame) {
    const shown = holder.querySelector(".body-text");
    return { shown: shown ? "text" : "nothing", renderMs, height: 0, textLength: shown ? shown.textContent.length : 0, leftOut: !!holder.querySelector(".body-left-out") };
  }
  // The frame either reports its height or says its cleaned body shows nothing, and the text is drawn instead.
  const height = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(0), 20000);
    window.addEventListener("message", function listener(event) {
      if (event.source !== frame.contentWindow || (event.data?.__veltrin !== "h" && event.data?.__veltrin !== "empty")) return;
      clearTimeout(timer);
      window.removeEventListener("message", listener);
      resolve(event.data.__veltrin === "h" ? event.data.h : 0);
    });
  });
  await new Promise((resolve) => setTimeout(resolve, 50));
  const shown = holder.querySelector(".body-text");
  if (shown) return { shown: "text", renderMs, height: 0, textLength: shown.textContent.length, leftOut: !!holder.querySelector(".body-left-out") };
  return { shown: holder.querySelector("iframe") ? "frame" : "nothing", renderMs, height, textLength: 0, leftOut: false };
};
window.decideFramed = decideFramed;
`;

let browser;
let page;
let server;
let counter;
let hits = [];
let browserOwn = []; // the browser's own service traffic, not started by any page
const notices = [];

before(async () => {
  const bundle = await build({
    stdin: { contents: HARNESS, resolveDir: path.resolve(here, ".."), loader: "ts" },
    bundle: true,
    format: "esm",
    write: false,
    logLevel: "warning",
    define: await frameScriptDefine(),
  });
  const script = bundle.outputFiles[0].text;
  server = http.createServer((request, response) => {
    if (request.url === "/harness.js") return response.writeHead(200, { "content-type": "text/javascript" }).end(script);
    response.writeHead(200, { "content-type": "text/html" }).end('<!doctype html><meta charset="utf-8"><div id="bodies"></div><script type="module" src="/harness.js"></script>');
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  counter = await startCountingServer();
  hits = counter.hits;
  browserOwn = counter.browserOwn;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", counter.resolverRule],
  });
  page = await browser.newPage();
  page.on("console", (message) => /Ignored call to '(alert|confirm|prompt|print)\(\)'/.test(message.text()) && notices.push(message.text()));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => typeof window.renderAll === "function");
});

after(async () => {
  await browser?.close();
  server?.close();
  counter?.close();
});

// Renders the bodies in chunks, clicks what a reader could click, and returns which ran a script.
// `cleanIn` picks where the bodies are sanitised: in the page or, carried as text, in their frame.
async function renderCorpus(bodies, showImages, cleanIn = undefined) {
  const ran = [];
  let framed = 0;
  for (let start = 0; start < bodies.length; start += 20) {
    const chunk = bodies.slice(start, start + 20);
    const outcome = await page.evaluate(([list, images, where]) => window.renderAll(list, images, where ? { cleanIn: where } : {}), [chunk, showImages, cleanIn]);
    framed += outcome.results.filter((result) => result.height > 0).length;
    for (const frame of page.frames().slice(1)) {
      await frame.evaluate(() => document.querySelectorAll("a,button,input,area,[tabindex]").forEach((element) => element.click())).catch(() => {});
    }
    await page.waitForTimeout(100);
    const late = await page.evaluate(() => window.renderAll([], false));
    for (const index of [...outcome.fired, ...late.fired]) ran.push(start + index);
    await page.evaluate(() => window.clearBodies());
  }
  return { ran, framed };
}

describe("no sender script runs in a body frame", () => {
  // Each corpus both ways: sanitised in the page (small bodies) and in the body's own frame (large ones).
  for (const cleanIn of ["page", "frame"]) {
    it(`DOMPurify's vectors, cleaned in the ${cleanIn}`, async () => {
      const cases = JSON.parse(await readFile(path.join(corporaDir, "xss", "dompurify_expect.derived.json"), "utf8"));
      const before = notices.length;
      const { ran, framed } = await renderCorpus(cases.map((entry) => armed(String(entry.payload))), false, cleanIn);
      console.log(`DOMPurify set, cleaned in the ${cleanIn}: ${cases.length} vectors, ${framed} frames reported a height, ${ran.length} canaries, ${notices.length - before} blocked dialogs`);
      assert.deepEqual(ran.map((index) => cases[index].title), []);
      assert.equal(notices.length - before, 0, notices.join("\n"));
      assert.ok(framed > cases.length * 0.9, "the renderer's own script ran in nearly every frame");
    });

    it(`the HTML5 Security Cheatsheet's items and vectors, cleaned in the ${cleanIn}`, async () => {
      const items = JSON.parse(await readFile(path.join(corporaDir, "xss", "h5sc_items.derived.json"), "utf8"));
      const expand = (data) => data.replace(/%(\w+)%/g, (whole, key) => items.payloads[key] ?? whole);
      const fromItems = items.items.map((item) => armed(expand(String(item.data))));
      const vectorsText = await readFile(path.join(corporaDir, "xss", "h5sc_vectors.txt"), "utf8");
      const fromVectors = vectorsText.split(/(?=<div id="?\d+"?>)/).filter((part) => part.trim()).map(armed);
      const before = notices.length;
      const bodies = [...fromItems, ...fromVectors];
      const { ran, framed } = await renderCorpus(bodies, false, cleanIn);
      console.log(`H5SC, cleaned in the ${cleanIn}: ${fromItems.length} items + ${fromVectors.length} vectors, ${framed} frames reported a height, ${ran.length} canaries, ${notices.length - before} blocked dialogs`);
      assert.deepEqual(ran.map((index) => bodies[index].slice(0, 120)), []);
      assert.equal(notices.length - before, 0, notices.join("\n"));
    });
  }

  it("the canary does fire for a script left in a frame (the detector works)", async () => {
    const fired = await page.evaluate(async (canary) => {
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-scripts");
      frame.srcdoc = `<script>${canary}(1)</script>`;
      document.getElementById("bodies").append(frame);
      window.__frames.set(frame.contentWindow, 0);
      await new Promise((resolve) => setTimeout(resolve, 500));
      return (await window.renderAll([], false)).fired;
    }, CANARY);
    await page.evaluate(() => window.clearBodies());
    assert.deepEqual(fired, [0]);
  });
});

describe("images blocked: no request leaves the frame", () => {
  for (const cleanIn of ["page", "frame"]) {
    it(`every HTTPLeaks section and the whole page, cleaned in the ${cleanIn}`, async () => {
      const sections = JSON.parse(await readFile(path.join(corporaDir, "remote", "httpleaks_leak.sections.derived.json"), "utf8")).sections;
      const whole = await readFile(path.join(corporaDir, "remote", "httpleaks_leak.html"), "utf8");
      const bodies = [...sections.map((section) => section.html), whole];
      hits.length = 0;
      await renderCorpus(bodies, false, cleanIn);
      await page.waitForTimeout(1500);
      const urls = sections.reduce((sum, section) => sum + section.leak_urls.length, 0);
      console.log(`HTTPLeaks, cleaned in the ${cleanIn}: ${sections.length} sections (${urls} leak URLs) + the whole page, ${hits.length} requests reached the counting server, ${browserOwn.length} connections of the browser's own services`);
      assert.deepEqual(hits, []);
    });
  }

  it("the counting server does see a request the policy allows (the detector works)", async () => {
    hits.length = 0;
    await renderCorpus(['<table><tr><td><img src="https://leaking.via/shown-image"></td></tr></table>'], true);
    await page.waitForTimeout(500);
    assert.ok(hits.length > 0, "an allowed https image reaches the counting server");
    hits.length = 0;
  });
});

describe("bad input is shown without hanging", () => {
  // Each body goes through the thread view's own component, so the size and depth bounds that send
  // a body to the text view are the ones under test. A frame must report its height; a text body
  // must be drawn, cut at its bound when it is huge.
  it("a 5 MB body, 100,000 nested divs, 1 MB and 512 KB style elements, unbalanced dark blocks, replaced bytes and a frameset-only body", async () => {
    const paragraph = "<p>" + "word ".repeat(40) + "</p>";
    const fiveMegabytes = Math.ceil((5 * 1024 * 1024) / paragraph.length);
    const cases = [
      { name: "5 MB body", html: "<table><tr><td>" + paragraph.repeat(fiveMegabytes) + "</td></tr></table>", text: ("word ".repeat(40) + "\n").repeat(fiveMegabytes), shown: "text" },
      { name: "100,000 nested divs", html: "<table><tr><td>top</td></tr></table>" + "<div>".repeat(100000) + "deep" + "</div>".repeat(100000), text: "top\ndeep", shown: "text" },
      { name: "1 MB style element", html: "<style>" + "p.x{color:#123456}".repeat(Math.ceil((1024 * 1024) / 18)) + "</style><p>styled</p>", text: "styled", shown: "text" },
      { name: "512 KB style element", html: "<style>" + "p.x{color:#123456}".repeat(Math.ceil((512 * 1024) / 18)) + "</style><p>styled</p>", text: "styled", shown: "frame" },
      { name: "unbalanced dark block", html: "<style>@media (prefers-color-scheme: dark) { p { color: #fff } @media print { a{</style><table><tr><td>unbalanced</td></tr></table>", text: "unbalanced", shown: "frame" },
      { name: "replaced bytes", html: "<table><tr><td>caf\uFFFD \uFFFD\uFFFD ok</td></tr></table>", text: "caf\uFFFD ok", shown: "frame" },
      { name: "frameset only", html: "<frameset cols='50%,50%'><frame src='https://leaking.via/a'><frame src='b.html'></frameset>", text: "This message has no text.", shown: "text" },
    ];
    hits.length = 0;
    for (const body of cases) {
      const outcome = await page.evaluate(({ html, text }) => window.renderBody(html, text), body);
      console.log(`bad input, ${body.name}: ${outcome.shown}, height ${outcome.height} px, drawn in ${Math.round(outcome.renderMs)} ms, text ${outcome.textLength} characters${outcome.leftOut ? ", rest left out" : ""}`);
      assert.equal(outcome.shown, body.shown, body.name);
      if (body.shown === "frame") assert.ok(outcome.height > 0, `${body.name}: the frame reported its height`);
      else assert.ok(outcome.textLength > 0 && outcome.textLength <= 256 * 1024 + 200, `${body.name}: the text is drawn, within its bound (${outcome.textLength})`);
      await page.evaluate(() => window.clearBodies());
    }
    assert.deepEqual(hits, [], "no body made a request");
  });
});

describe("frame behaviour", () => {
  async function one(html, flags) {
    await page.evaluate(() => window.clearBodies());
    const outcome = await page.evaluate(([body, given]) => window.renderAll([body], false, given), [html, flags]);
    return { height: outcome.results[0].height, frame: page.frames()[1] };
  }
  const chain = "<div>" + "Earlier message text that goes on. ".repeat(400) + "</div>";

  it("folds a long quoted chain under a reply and keeps the reply visible", async () => {
    const { frame } = await one(`<table><tr><td><p>Thanks, confirmed.</p><div class="gmail_quote">${chain}</div></td></tr></table>`, {});
    assert.equal(await frame.evaluate(() => getComputedStyle(document.querySelector(".gmail_quote")).display), "none");
    assert.equal(await frame.evaluate(() => document.querySelector("[data-veltrin-fold]").title), "Show quoted text");
    assert.match(await frame.evaluate(() => document.body.innerText), /Thanks, confirmed\./);
  });

  it("shows a bare forward whole, with no toggle", async () => {
    const { frame } = await one(`<table><tr><td><div class="gmail_quote">---------- Forwarded message ---------<br>From: Ann<br>Date: Mon<br>Subject: Plan<br>${chain}</div></td></tr></table>`, {});
    assert.equal(await frame.evaluate(() => document.querySelector("[data-veltrin-fold]")), null);
  });

  it("folds below an unmarked Outlook divider, also with re-theming on", async () => {
    const html = `<div style="color:#222">Sounds good, see you then.</div><div style="border-top:solid #E1E1E1 1.0pt;padding:3pt 0 0 0"><p><b>From:</b> Ann <b>Sent:</b> Monday</p></div><div>${chain}</div>`;
    const { frame } = await one(html, { retheme: true, frameDark: true });
    const visible = await frame.evaluate(() => document.body.innerText);
    assert.match(visible, /Sounds good/);
    assert.doesNotMatch(visible, /From:|Earlier message/);
    assert.equal(await frame.evaluate(() => document.querySelector("[data-veltrin-fold]").title), "Show quoted text");
  });

  it("scales a 900 px newsletter to the frame's width instead of clipping it", async () => {
    const { frame } = await one('<table width="900"><tr><td><div style="width:900px">Newsletter laid out at 900 px</div></td></tr></table>', { width: 500 });
    const transform = await frame.evaluate(() => document.body.style.transform);
    assert.match(transform, /^scale\(0\.\d+\)$/);
    const right = await frame.evaluate(() => document.querySelector("table").getBoundingClientRect().right);
    assert.ok(right <= 502, `the table ends at ${right} px inside a 500 px frame`);
  });

  // The sender's important colours, wherever they are declared, lose to the dark re-theme.
  for (const [where, html] of [
    ["a style element", "<style>p{color:#333 !important}</style><p>Dark grey text</p>"],
    ["a very specific rule", '<style>#a #b #c p.x{color:#333 !important;background:#fff !important}</style><div id="a"><div id="b"><div id="c"><p class="x">Dark grey text</p></div></div></div>'],
    ["a cascade layer of its own", "<style>@layer sender{p{color:#333 !important;background:#fff !important}}</style><p>Dark grey text</p>"],
    ["the element's own style attribute", '<p style="color:#333 !important;background-color:#fafafa !important">Dark grey text</p>'],
  ]) {
    it(`keeps #333 !important text from ${where} readable after re-theming`, async () => {
      const { frame } = await one(html, { retheme: true, frameDark: true });
      const [colour, background] = await frame.evaluate(() => {
        const style = getComputedStyle(document.querySelector("p"));
        return [style.color, style.backgroundColor];
      });
      const [r] = colour.match(/\d+/g).map(Number);
      assert.ok(r >= 180, `text colour ${colour} is light on the dark canvas`);
      const [br, bg, bb, alpha = 1] = background.match(/[\d.]+/g).map(Number);
      assert.ok(alpha === 0 || Math.max(br, bg, bb) < 80, `background ${background} is dark or see-through`);
    });
  }

  it("does not forward typing in a search box, but does forward a command key", async () => {
    const { frame } = await one('<table><tr><td><input id="q" type="search"></td></tr></table>', {});
    await page.evaluate(() => (window.keys = []));
    await frame.focus("#q");
    await page.keyboard.press("e");
    await page.keyboard.press("Control+Enter");
    await page.keyboard.press("Meta+Enter");
    await page.waitForTimeout(300);
    const keys = await page.evaluate(() => window.keys.map((key) => `${key.ctrl ? "Ctrl+" : ""}${key.meta ? "Meta+" : ""}${key.key}`));
    assert.deepEqual(keys, ["Ctrl+Enter", "Meta+Enter"]);
  });

  it("marks find hits, reports the count and the active mark, and clears them on the next request", async () => {
    const { frame } = await one("<table><tr><td><p>alpha beta alpha</p><p>ALPHA</p><style>.alpha{}</style></td></tr></table>", {});
    const reports = [];
    await page.exposeFunction("__findReport", (report) => reports.push(report)).catch(() => {});
    await page.evaluate(() => window.addEventListener("message", (event) => event.data?.__veltrin === "find" && window.__findReport(event.data)));
    await page.evaluate(() => document.querySelector("iframe").contentWindow.postMessage({ __veltrin: "find", q: "alpha", idx: 1 }, "*"));
    await page.waitForTimeout(300);
    assert.equal(await frame.evaluate(() => document.querySelectorAll("[data-veltrin-find]").length), 3);
    assert.equal(await frame.evaluate(() => document.querySelector("[data-veltrin-find].active").textContent), "alpha");
    assert.equal(reports.at(-1).n, 3);
    assert.ok(reports.at(-1).top > 0 && reports.at(-1).mh > 0);
    await page.evaluate(() => document.querySelector("iframe").contentWindow.postMessage({ __veltrin: "find", q: "", idx: -1 }, "*"));
    await page.waitForTimeout(300);
    assert.equal(await frame.evaluate(() => document.querySelectorAll("[data-veltrin-find]").length), 0);
    assert.equal(await frame.evaluate(() => document.body.innerText.includes("alpha beta alpha")), true);
  });
});
