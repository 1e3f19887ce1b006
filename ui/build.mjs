// Bundles the interface into one folder of static files: index.html, the boot script that sets the
// theme and zoom before the first paint, the application script, its style sheet and the fonts.
//   node build.mjs [--outdir DIR]   (default: dist)
import { build } from "esbuild";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { bundleFrameScript } from "./src/body/frame-bundle.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outdirIndex = args.indexOf("--outdir");
const outdir = path.resolve(outdirIndex >= 0 && args[outdirIndex + 1] ? args[outdirIndex + 1] : path.join(here, "dist"));

// Start from an empty folder so a file removed from the sources is not embedded any more.
await rm(outdir, { recursive: true, force: true });
await mkdir(outdir, { recursive: true });

const common = {
  bundle: true,
  minify: true,
  sourcemap: false,
  target: ["chrome110", "safari16"],
  legalComments: "none",
  logLevel: "warning",
};

// The body frames' own script, as one fixed text: every body frame inherits the page's policy, so the
// page allows this script by its hash (and the frame, by its nonce). Bundled on its own, then baked
// into the application script, so the text the frames carry is exactly the text that was hashed.
const { text: frameScript, hash: frameScriptHash } = await bundleFrameScript();

await Promise.all([
  // The boot script runs synchronously in <head>, before the body is painted; it must stay tiny.
  build({ ...common, entryPoints: [path.join(here, "src/boot.ts")], outfile: path.join(outdir, "boot.js"), format: "iife" }),
  build({
    ...common,
    entryPoints: { app: path.join(here, "src/main.tsx") },
    outdir,
    format: "esm",
    jsx: "automatic",
    jsxImportSource: "preact",
    define: { __VELTRIN_FRAME_SCRIPT__: JSON.stringify(frameScript) },
    // The fonts travel with the interface as files of their own, never fetched from elsewhere.
    loader: { ".woff2": "file" },
    assetNames: "fonts/[name]",
  }),
]);
const page = await readFile(path.join(here, "src/index.html"), "utf8");
if (!page.includes("'frame-script-hash'")) throw new Error("index.html: the policy has no 'frame-script-hash' place");
await writeFile(path.join(outdir, "index.html"), page.replace("'frame-script-hash'", `'sha256-${frameScriptHash}'`));
