// The keyboard in headless Chromium: real key presses through the window listener and the palette
// over the fixture mailbox, with a stand-in for the controller that records each record and opens
// the overlays it names. Keys typed into a text field must change nothing but the field.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { build } from "esbuild";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "..");

const entry = `
import { render } from "preact";
import { applyState } from "./src/state";
import { fixtureSlices } from "./src/fixtures/mailbox";
import { configureKeys, installKeys } from "./src/keys/listener";
import { KeyPanels } from "./src/keys/panels";

const slices = fixtureSlices(Date.now(), 20);
slices.actions = { supported: ["cursor", "open", "archive", "undo", "snooze.open", "label.open", "picker.close", "palette.toggle", "palette.close"] };
let version = 1;
const frames = (value) => Object.fromEntries(Object.entries(value).map(([name, v]) => [name, { v: version, value: v }]));
applyState({ slices: frames(slices) });
window.sent = [];
window.show = (changes) => { version += 1; applyState({ slices: frames(changes) }); };
// The controller's part, as far as this session needs it: overlays and the cursor.
const overlays = () => ({ ...slices.overlays });
configureKeys({ mac: false, send: (action) => {
  window.sent.push(action);
  const open = { "snooze.open": "snoozePicker", "label.open": "labelPicker", "palette.toggle": "palette" }[action.t];
  if (open) slices.overlays = { ...overlays(), [open]: true };
  if (action.t === "picker.close" || action.t === "palette.close") slices.overlays = { ...overlays(), snoozePicker: false, labelPicker: false, palette: false };
  if (action.t === "cursor") slices.listCursor = { ...slices.listCursor, cursor: action.to };
  window.show({ overlays: slices.overlays, listCursor: slices.listCursor });
} });
installKeys(window);
const root = document.getElementById("root");
render(<><input id="field" type="text" /><KeyPanels /></>, root);
`;

let browser;
let page;

before(async () => {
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
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
  page = await browser.newPage();
  await page.route("**/*", (route) => route.abort());
  await page.setContent('<!doctype html><body><div id="root"></div></body>');
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  await page.waitForSelector("#field");
});

after(async () => {
  await browser?.close();
});

describe("a keyboard session", () => {
  it("moves, opens, archives, undoes, opens and closes pickers and runs a command from the palette", async () => {
    await page.evaluate(() => document.activeElement?.blur());
    for (const key of ["k", "k", "j", "Enter", "e", "z", "h", "Escape", "l", "Escape", "s"]) await page.keyboard.press(key);
    await page.keyboard.press("Control+k");
    await page.waitForSelector(".palette-input");
    await page.keyboard.type("arch");
    assert.deepEqual(await page.$$eval(".picker-row .picker-name", (rows) => rows.map((row) => row.textContent)), ["Archive thread"]);
    await page.keyboard.press("Enter");
    assert.deepEqual(await page.evaluate(() => window.sent), [
      { t: "cursor", to: 1 },
      { t: "cursor", to: 2 },
      { t: "cursor", to: 1 },
      { t: "open" },
      { t: "archive" },
      { t: "undo" },
      { t: "snooze.open" },
      { t: "picker.close" },
      { t: "label.open" },
      { t: "picker.close" },
      // "s" (star) is not carried out by this controller: dropped
      { t: "palette.toggle" },
      { t: "palette.close" },
      { t: "archive" },
    ]);
  });

  it("the same keys typed into a text field change nothing but the field", async () => {
    await page.evaluate(() => {
      window.sent = [];
    });
    await page.focus("#field");
    await page.keyboard.type("kkjezhl#!");
    await page.keyboard.press("Escape");
    await page.keyboard.press("End");
    assert.equal(await page.inputValue("#field"), "kkjezhl#!");
    assert.deepEqual(await page.evaluate(() => window.sent), []);
  });
});
