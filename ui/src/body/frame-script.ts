// The body frames' script as the frame documents carry it. The interface's build bundles it on its
// own (frame-bundle.mjs), puts its hash in the page's policy and bakes the very same text in here;
// tests and benchmarks that bundle these sources do the same through frame-bundle.mjs.
declare const __VELTRIN_FRAME_SCRIPT__: string | undefined;

export const frameScriptText: string | undefined = typeof __VELTRIN_FRAME_SCRIPT__ === "string" ? __VELTRIN_FRAME_SCRIPT__ : undefined;
