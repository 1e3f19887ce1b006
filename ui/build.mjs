// Bundles the interface into one folder of static files: index.html, the boot script that sets the
// theme and zoom before the first paint, the application script, its style sheet and the fonts.
//   node build.mjs [--outdir DIR]   (default: dist)
import { build } from "esbuild";
import { cp, mkdir, rm } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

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
    // The fonts travel with the interface as files of their own, never fetched from elsewhere.
    loader: { ".woff2": "file" },
    assetNames: "fonts/[name]",
  }),
]);
await cp(path.join(here, "src/index.html"), path.join(outdir, "index.html"));
