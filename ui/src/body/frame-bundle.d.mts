export function bundleFrameScript(): Promise<{ text: string; hash: string }>;
export function frameScriptDefine(): Promise<Record<string, string>>;
