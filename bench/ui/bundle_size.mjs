// The interface's size as a first paint loads it: JavaScript, CSS and the fonts, compressed the way
// they travel (gzip at level 9, as the embedded files are stored; woff2 is compressed already).
// Prints benchmark rows: name, figure, unit, budget (tab-separated).
//   node bench/ui/bundle_size.mjs [--dist DIR]   (default: builds ui/ into a temporary folder)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "../../ui");
const distIndex = process.argv.indexOf("--dist");
let dist = distIndex >= 0 ? process.argv[distIndex + 1] : null;
let scratch = null;
if (!dist) {
  scratch = mkdtempSync(path.join(os.tmpdir(), "veltrin-bundle-"));
  dist = scratch;
  execFileSync(process.execPath, [path.join(uiDir, "build.mjs"), "--outdir", dist], { stdio: "inherit" });
}

function files(folder) {
  return readdirSync(folder).flatMap((name) => {
    const full = path.join(folder, name);
    return statSync(full).isDirectory() ? files(full) : [full];
  });
}

// The emoji face is split by unicode-range and loaded part by part only when an emoji is drawn, so it
// is not part of the first paint; it is counted on its own line.
const totals = { js: [0, 0], css: [0, 0], fonts: [0, 0], emoji: [0, 0], html: [0, 0] };
for (const file of files(dist)) {
  const body = readFileSync(file);
  const extension = path.extname(file);
  const kind = extension === ".js" ? "js" : extension === ".css" ? "css" : extension === ".woff2" ? "fonts" : extension === ".html" ? "html" : null;
  if (!kind) continue;
  if (kind === "fonts" && path.basename(file).startsWith("noto-emoji")) {
    totals.emoji[0] += body.length;
    totals.emoji[1] += body.length;
    continue;
  }
  const compressed = kind === "fonts" ? body.length : gzipSync(body, { level: 9 }).length;
  totals[kind][0] += body.length;
  totals[kind][1] += compressed;
}
const kb = (bytes) => (bytes / 1024).toFixed(1);
const rows = [
  ["ui bundle: JavaScript (raw)", kb(totals.js[0]), "KB", ""],
  ["ui bundle: JavaScript (gzip)", kb(totals.js[1]), "KB", ""],
  ["ui bundle: CSS (gzip)", kb(totals.css[1]), "KB", ""],
  ["ui bundle: fonts (woff2)", kb(totals.fonts[1]), "KB", ""],
  ["ui bundle: emoji face, on demand only (woff2)", kb(totals.emoji[1]), "KB", ""],
  ["ui bundle: first paint, compressed", kb(totals.js[1] + totals.css[1] + totals.fonts[1] + totals.html[1]), "KB", "<= 400"],
];
for (const row of rows) console.log(row.join("\t"));
if (scratch) rmSync(scratch, { recursive: true, force: true });
