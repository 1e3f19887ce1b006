// Bundles the body frames' script (frame-main.ts with the sanitiser it runs) into one text, for the
// interface's build and for tests and benchmarks that bundle the body sources themselves: they pass
// it on as `define: { __VELTRIN_FRAME_SCRIPT__: JSON.stringify(text) }`.
import { createHash } from "node:crypto";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { build } from "esbuild";

const here = path.dirname(fileURLToPath(import.meta.url));

export async function bundleFrameScript() {
  const result = await build({
    stdin: { contents: 'import { frameMain } from "./frame-main";\nframeMain();\n', resolveDir: here, loader: "ts" },
    bundle: true,
    minify: true,
    sourcemap: false,
    format: "iife",
    target: ["chrome110", "safari16"],
    legalComments: "none",
    logLevel: "warning",
    write: false,
  });
  // The text goes inside a script element of the frame document. esbuild already writes `</script`
  // in strings escaped; `<!--` (DOMPurify has it in strings) is written `<\x21--`, the same string,
  // so the parser never enters the escaped states where `</script>` might not end the element.
  const text = result.outputFiles[0].text.trim().replace(/<!--/g, "<\\x21--");
  if (/<\/script|<!--/i.test(text)) throw new Error("the frame script's text would end its script element early");
  return { text, hash: createHash("sha256").update(text, "utf8").digest("base64") };
}

export async function frameScriptDefine() {
  return { __VELTRIN_FRAME_SCRIPT__: JSON.stringify((await bundleFrameScript()).text) };
}
