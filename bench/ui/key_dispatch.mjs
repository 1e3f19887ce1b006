// The keyboard in Chromium: how long a keydown takes from the window's event to the action record
// leaving for the controller (the model over a fresh snapshot, the default cancelled, the record
// sent), over 1,000 keys of a list session on a 5,000-row mailbox. Prints benchmark rows: name,
// figure, unit, budget. Chromium coarsens performance.now() to 0.1 ms on a page that is not
// cross-origin isolated, so figures below that read 0.000 or 0.100.
//   node bench/ui/key_dispatch.mjs
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "../../ui");
// The interface's own toolchain (ui/node_modules).
const require = createRequire(path.join(uiDir, "package.json"));
const { build } = require("esbuild");
const { chromium } = require("playwright-core");

const entry = `
import { applyState, initialSlices } from "./src/state";
import { configureKeys, installKeys } from "./src/keys/listener";

const base = initialSlices();
const rows = Array.from({ length: 5000 }, (_, i) => ({ id: "t" + i, last_ts: i, subject: "s", labels: ["INBOX"] }));
applyState({ slices: {
  nav: { v: 1, value: { ...base.nav, home: false } },
  list: { v: 1, value: { ...base.list, rows, cursor: 2500 } },
  actions: { v: 1, value: { supported: ["cursor", "archive", "select.toggle", "select.clear", "star", "undo", "open", "back"] } },
} });
let sentAt = 0;
configureKeys({ mac: false, send: () => { sentAt = performance.now(); } });
installKeys(window);

window.runBench = (count) => {
  const keys = [["k", "KeyK"], ["j", "KeyJ"], ["x", "KeyX"], ["Escape", "Escape"], ["e", "KeyE"], ["s", "KeyS"], ["z", "KeyZ"], ["o", "KeyO"]];
  const times = [];
  let taken = 0;
  for (let i = 0; i < count; i++) {
    const [key, code] = keys[i % keys.length];
    sentAt = 0;
    const start = performance.now();
    const event = new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    if (sentAt > 0 && event.defaultPrevented) {
      taken += 1;
      times.push(sentAt - start);
    }
  }
  return { taken, times: times.sort((a, b) => a - b) };
};
`;

const bundle = await build({
  stdin: { contents: entry, resolveDir: uiDir, loader: "ts" },
  bundle: true,
  format: "iife",
  write: false,
  loader: { ".css": "empty" },
  logLevel: "warning",
});

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
try {
  const page = await browser.newPage();
  await page.route("**/*", (route) => route.abort());
  await page.setContent("<!doctype html><body></body>");
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  await page.evaluate(() => window.runBench(200)); // warm-up
  const { taken, times } = await page.evaluate(() => window.runBench(1000));
  const at = (fraction) => times[Math.min(times.length - 1, Math.floor(fraction * times.length))];
  console.log(`ui keys: keydown to action dispatched p50\t${at(0.5).toFixed(3)}\tms\t`);
  console.log(`ui keys: keydown to action dispatched p95\t${at(0.95).toFixed(3)}\tms\t<= 1`);
  console.log(`ui keys: keys taken\t${taken}\tof 1000\t`);
} finally {
  await browser.close();
}
