import { defineConfig } from "vitest/config";

import { frameScriptDefine } from "./src/body/frame-bundle.mjs";

export default defineConfig(async () => ({
  // The body frames' script, bundled as the interface's build bundles it.
  define: await frameScriptDefine(),
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "jsdom",
  },
}));
