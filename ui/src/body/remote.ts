// Which attribute values and URLs would make a body load something from elsewhere, and whether
// an HTML body carries layout that needs a frame. Pure text tests: the sanitiser applies them on
// parsed attributes, and the thread view uses them to offer "Show remote images".

const NAMED_BLANKS = /&(?:tab|newline|nbsp);/gi;
const NUMERIC_REFERENCE = /&#(x[0-9a-f]+|\d+);?/gi;

// Numeric references and the few named blanks decoded, because `&#104;ttp://` still loads.
export function decodeReferences(value: string): string {
  return value
    .replace(NAMED_BLANKS, " ")
    .replace(NUMERIC_REFERENCE, (_, code: string) => {
      const point = code[0]!.toLowerCase() === "x" ? parseInt(code.slice(1), 16) : parseInt(code, 10);
      return point > 0 && point <= 0x10ffff ? String.fromCodePoint(point) : " ";
    });
}

const NETWORK_PATH = /(?:^|[\s,])['"]?(?:https?:)?[/\\]{2}/i;
const LOCAL_START = /^['"\s]*(?:data:|cid:|#)/i;

// A relative path counts as remote: inside a frame it would resolve against something we do not control.
export function isRemoteValue(raw: string): boolean {
  const value = decodeReferences(raw);
  if (value.trim() === "") return false;
  if (NETWORK_PATH.test(value)) return true;
  return !LOCAL_START.test(value);
}

export const LOADING_ATTRIBUTES = ["src", "srcset", "poster", "background", "lowsrc"] as const;
const HREF_KEEPERS = new Set(["a", "link", "base", "meta", "script", "iframe", "object", "embed"]);
const REMOTE_CSS = /url\(\s*['"]?\s*(?:\/\/|https?:[^)]*\/\/)|@import\s+(?:url\(\s*)?['"]?\s*(?:\/\/|https?:[^'")]*\/\/)/i;

// True when the markup would load anything remote with images blocked.
export function hasRemoteContent(html: string): boolean {
  if (REMOTE_CSS.test(decodeReferences(html))) return true;
  const tag = /<([a-z][\w:-]*)([^>]*)>/gi;
  for (let match = tag.exec(html); match; match = tag.exec(html)) {
    const name = match[1]!.toLowerCase();
    const attribute = /[\s/"']((?:xlink:)?[a-z-]+)\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+))/gi;
    for (let found = attribute.exec(match[2]!); found; found = attribute.exec(match[2]!)) {
      const attributeName = found[1]!.toLowerCase();
      const value = found[3] ?? found[4] ?? found[5] ?? "";
      const loads = (LOADING_ATTRIBUTES as readonly string[]).includes(attributeName);
      const foreignHref = (attributeName === "href" || attributeName === "xlink:href") && !HREF_KEEPERS.has(name);
      if ((loads || foreignHref) && isRemoteValue(value)) return true;
    }
  }
  return false;
}

const LAYOUT_TAG = /<(?:table|tbody|tr|img|style|center|font)\b/i;
const LAYOUT_ATTRIBUTE = /[\s/"']bgcolor\s*=|background(?:-color)?\s*:/i;
const LAYOUT_STYLE = /style\s*=\s*(["'])[^"']*\b(?:color|font-family|font-size|padding|border|width)\s*:/i;

// A body goes into a frame when its HTML carries layout; anything else reads better as text.
export function decideFramed(html: string | null | undefined): boolean {
  if (!html) return false;
  return LAYOUT_TAG.test(html) || LAYOUT_ATTRIBUTE.test(html) || LAYOUT_STYLE.test(html);
}
