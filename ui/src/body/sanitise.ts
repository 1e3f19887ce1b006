// The sender's markup, parsed and cleaned with DOMPurify: nothing active survives, remote loads are
// renamed to `data-blocked-*` (or pointed at `blocked://` in CSS) while images are blocked, and
// the sender's dark-mode rules are applied or dropped. Parsing rather than rewriting text matters:
// `<img/src=…>`, svg/math namespace tricks and entities in attribute names all defeat text rewrites.
// The frame's Content Security Policy enforces the same limits a second time. The body frame runs
// this itself, on the markup its document carries inert; the interface's page never parses mail.
import DOMPurify, { type DOMPurify as Purifier } from "dompurify";

import { LOADING_ATTRIBUTES, isRemoteValue } from "./remote";

export interface SanitiseOptions {
  showImages: boolean;
  dark: boolean;
}

const REMOVED_ELEMENTS = ["script", "iframe", "object", "embed", "link", "meta", "base", "frame", "frameset", "applet", "noscript", "portal"];
const HREF_ANCHORS = new Set(["a"]);

// `javascript:` anywhere in a value, also spread with blanks or escapes the URL parser ignores.
const JAVASCRIPT = /j[\s\u0000-\u001f]*a[\s\u0000-\u001f]*v[\s\u0000-\u001f]*a[\s\u0000-\u001f]*s[\s\u0000-\u001f]*c[\s\u0000-\u001f]*r[\s\u0000-\u001f]*i[\s\u0000-\u001f]*p[\s\u0000-\u001f]*t[\s\u0000-\u001f]*:/gi;

export function neutraliseJavascript(value: string): string {
  // Every match ends in a colon: values without one (most of them) skip the long pattern.
  return value.includes(":") ? value.replace(JAVASCRIPT, "blocked:") : value;
}

// Anything `rewriteCss` would change; CSS without any of these comes back as it was.
const CSS_SOURCES = /url\(|image-set\(|@import|@font-face|j[\s\u0000-\u001f]*a[\s\u0000-\u001f]*v/i;

// CSS sources: `url(…)`, strings in `image-set(…)`, `@import "…"`. Blocked when remote, else kept;
// with images shown, http is upgraded to https.
export function rewriteCss(css: string, showImages: boolean): string {
  const rewrite = (value: string) => {
    const unquoted = value.trim().replace(/^['"]|['"]$/g, "").trim();
    if (showImages) return value.replace(/http:\/\//i, "https://");
    return isRemoteValue(unquoted) ? `blocked://${unquoted.replace(/^[a-z]+:/i, "").replace(/^[/\\]+/, "")}` : value;
  };
  if (!CSS_SOURCES.test(css)) return css;
  let out = neutraliseJavascript(css);
  out = out.replace(/url\(\s*((?:"[^"]*"|'[^']*'|[^)]*))\s*\)/gi, (_, inner: string) => `url(${rewrite(inner)})`);
  out = out.replace(/image-set\(([^)]*(?:\([^)]*\)[^)]*)*)\)/gi, (whole: string, inner: string) =>
    `image-set(${inner.replace(/(["'])([^"']*)\1/g, (string: string, quote: string, value: string) => `${quote}${rewrite(value)}${quote}`)})`,
  );
  out = out.replace(/@import\s+(["'])([^"']*)\1/gi, (_, quote: string, value: string) => `@import ${quote}${rewrite(value)}${quote}`);
  // Web fonts are never loaded from mail: the policy forbids them too, and a font request is a read receipt.
  out = out.replace(/@font-face\s*\{[^}]*\}/gi, "");
  return out;
}

// Every `@media … prefers-color-scheme: dark … { … }` block is unwrapped (dark) or removed; an
// unbalanced block ends the rewrite, leaving the rest as it was.
export function rewriteDarkBlocks(css: string, dark: boolean): string {
  const start = /@media[^{]*prefers-color-scheme\s*:\s*dark[^{]*\{/gi;
  let out = "";
  let from = 0;
  for (let match = start.exec(css); match; match = start.exec(css)) {
    let depth = 1;
    let index = match.index + match[0].length;
    while (index < css.length && depth > 0) {
      if (css[index] === "{") depth += 1;
      else if (css[index] === "}") depth -= 1;
      index += 1;
    }
    if (depth > 0) break;
    out += css.slice(from, match.index) + (dark ? css.slice(match.index + match[0].length, index - 1) : "");
    from = index;
    start.lastIndex = index;
  }
  return out + css.slice(from);
}

// Attribute names the pass after DOMPurify's own checks renames or rewrites.
const ADDRESS_ATTRIBUTES = new Set<string>([...LOADING_ATTRIBUTES, "href", "xlink:href"]);
let addressSeen = false;

// Two purifiers with the same hooks and settings: one gives text, one gives the cleaned nodes
// themselves (the body frame's, which adopts them without serialising and parsing them again).
const purifiers: { text: Purifier | null; nodes: Purifier | null } = { text: null, nodes: null };
let current: SanitiseOptions = { showImages: false, dark: false };

function instance(kind: "text" | "nodes"): Purifier {
  const existing = purifiers[kind];
  if (existing) return existing;
  const made = DOMPurify(window);
  made.addHook("uponSanitizeElement", (node, data) => {
    if (data.tagName === "style" && node.textContent) {
      node.textContent = rewriteCss(rewriteDarkBlocks(node.textContent, current.dark), current.showImages);
    }
  });
  made.addHook("uponSanitizeAttribute", (_node, data) => {
    const name = data.attrName;
    if (/^on/i.test(name)) {
      data.keepAttr = false;
      return;
    }
    data.attrValue = neutraliseJavascript(data.attrValue);
    if (name === "style") data.attrValue = rewriteCss(data.attrValue, current.showImages);
    else if (ADDRESS_ATTRIBUTES.has(name)) addressSeen = true;
  });
  made.addHook("beforeSanitizeAttributes", () => {
    addressSeen = false;
  });
  made.addHook("afterSanitizeAttributes", (node) => {
    // Most elements carry no address at all: the attribute pass above saw every name, so only
    // an element that had one is looked at again.
    if (!addressSeen) return;
    const element = node as Element;
    if (!element.hasAttributes?.()) return;
    const tag = element.localName;
    for (const name of LOADING_ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (value === null) continue;
      if (current.showImages) {
        element.setAttribute(name, value.replace(/(^|[\s,])http:\/\//gi, "$1https://"));
      } else if (isRemoteValue(value)) {
        element.removeAttribute(name);
        element.setAttribute(`data-blocked-${name}`, value);
      }
    }
    if (!HREF_ANCHORS.has(tag)) {
      for (const name of ["href", "xlink:href"]) {
        const value = element.getAttribute(name);
        if (value === null || current.showImages) continue;
        element.removeAttribute(name);
        element.setAttribute("data-blocked-href", value);
      }
    }
  });
  // Set once: passing the settings to every call makes DOMPurify rebuild its allow-lists each time.
  // Neither the page nor the frame requires Trusted Types, so DOMPurify's own policy (a native type
  // lookup for every attribute) is left out.
  made.setConfig({
    FORCE_BODY: true,
    FORBID_TAGS: REMOVED_ELEMENTS,
    ADD_TAGS: ["style", "center", "font"],
    ADD_ATTR: ["bgcolor", "background", "align", "valign", "target", "lowsrc", "cellpadding", "cellspacing", "border", "width", "height", "color", "face", "size"],
    // Layout attributes never hold an address: DOMPurify need not test their values as URLs.
    // (`background` does hold one and stays out of this list; the hook above renames it.)
    ADD_URI_SAFE_ATTR: ["bgcolor", "align", "valign", "target", "cellpadding", "cellspacing", "border", "width", "height", "color", "face", "size"],
    ALLOW_UNKNOWN_PROTOCOLS: false,
    RETURN_TRUSTED_TYPE: false,
    TRUSTED_TYPES_POLICY: null,
    RETURN_DOM_FRAGMENT: kind === "nodes",
  });
  purifiers[kind] = made;
  return made;
}

// The body's markup as clean text.
export function sanitiseHtml(html: string, options: SanitiseOptions): string {
  const purify = instance("text");
  current = options;
  return purify.sanitize(html) as string;
}

// The body's markup as clean nodes in a fragment of an inert document of their own: appending the
// fragment to a document adopts them. Parsed once, walked once, never serialised.
export function sanitiseToFragment(html: string, options: SanitiseOptions): DocumentFragment {
  const purify = instance("nodes");
  current = options;
  // Markup that leaves no body at all (a frameset, say) gives nothing, as the text gives "".
  const nodes = purify.sanitize(html) as unknown as DocumentFragment | null;
  return nodes ?? document.createDocumentFragment();
}
