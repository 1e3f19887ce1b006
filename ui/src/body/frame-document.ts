// The document a framed body is shown in: doctype, charset, the Content Security Policy, the
// colour scheme, the renderer's own script (the only one the policy lets run, by its nonce), the
// sanitised body, and last the frame style sheet so that it wins ties with the sender's rules.
//
// Where the body is sanitised depends on its size. A small one is sanitised here, in the page,
// where the sanitiser's code is warm (bench/ui/body_frames.mjs prints what a body at the bound
// costs). A large one is carried inert, as the text of an attribute, and the frame's own script
// sanitises it: the page's work stays small, and the markup is parsed once instead of parsed,
// written out and parsed again by the frame. Each frame runs the sanitiser cold, several times
// slower per kilobyte, so a thread of small bodies is cheaper cleaned here.
import { frameScriptText } from "./frame-script";
import { sanitiseHtml } from "./sanitise";

export interface FrameDocumentInput {
  html: string;
  showImages: boolean;
  dark: boolean;
  retheme: boolean;
  frameDark: boolean;
  collapseQuoted: boolean;
  // Where the body is sanitised; by default the page for bodies up to CLEAN_IN_FRAME_ABOVE characters.
  cleanIn?: "page" | "frame";
}

export const CLEAN_IN_FRAME_ABOVE = 32 * 1024;

export function contentPolicy(nonce: string, showImages: boolean): string {
  return [
    "default-src 'none'",
    `script-src 'nonce-${nonce}'`,
    "style-src 'unsafe-inline'",
    `img-src data:${showImages ? " https:" : ""}`,
    "font-src 'none'",
    "media-src 'none'",
    "frame-src 'none'",
    "child-src 'none'",
    "object-src 'none'",
    "connect-src 'none'",
    "form-action 'none'",
    "base-uri 'none'",
  ].join("; ");
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function makeNonce(): string {
  const bytes = new Uint8Array(18);
  crypto.getRandomValues(bytes);
  return btoa(String.fromCharCode(...bytes)).replace(/[+/=]/g, "");
}

function frameStyle(darkCanvas: boolean): string {
  const [canvas, text, link, ring, quoted] = darkCanvas
    ? ["#16181d", "#e6e9ee", "#9d97fa", "#39404a", "#a8b0bb"]
    : ["#fff", "#1a1a1a", "#3730a3", "#ddd", "#555"];
  return `:root{color-scheme:${darkCanvas ? "dark" : "light"}}
html,body{height:auto!important;min-height:0!important}
html{margin:0!important;padding:0!important;overflow:hidden!important}
body{margin:0!important;padding:12px 16px!important;overflow:hidden!important;width:auto!important;background:${canvas};color:${text};font:13.5px/1.6 -apple-system,BlinkMacSystemFont,"Segoe UI",system-ui,"Instrument Sans",sans-serif,"Apple Color Emoji","Segoe UI Emoji","Noto Color Emoji";word-break:break-word}
body>table,body>div,body>center,body>section{margin-left:auto;margin-right:auto}
body>*{max-width:100%!important}
pre{white-space:pre-wrap;word-break:break-word}
img{max-width:100%!important;height:auto}
table{max-width:100%!important}
a{color:${link}}
blockquote{margin-left:12px;padding-left:12px;border-left:2px solid ${ring};color:${quoted}}
[data-veltrin-find]{background:#fde68a;color:#0c0e12}
[data-veltrin-find].active{background:#f5b301}`;
}

export interface FrameDocument {
  source: string;
  nonce: string;
}

const REFERENCES: Record<string, string> = { "&": "&amp;", '"': "&quot;", "<": "&lt;" };

// The sender's markup as the value of a double-quoted attribute: `&`, `"` and `<` become character
// references, so the value ends only where it should and holds no markup, and reads back exactly as
// written. An attribute cannot carry NUL, so markup with NUL in it is escaped once more (`\0`, `\\`)
// and says so; the frame's `readCarriedMarkup` undoes both.
export function carryMarkup(html: string): string {
  const escaped = html.includes("\0") ? html.replace(/[\0\\]/g, (character) => (character === "\0" ? "\\0" : "\\\\")) : html;
  const value = escaped.replace(/[&"<]/g, (character) => REFERENCES[character]!);
  return `<meta name="veltrin-body" content="${value}"${escaped === html ? "" : " data-escaped"}>`;
}

export function buildFrameDocument(input: FrameDocumentInput, parentOrigin = "*"): FrameDocument {
  if (frameScriptText === undefined) throw new Error("the body frames' script was not built into this bundle");
  const inFrame = (input.cleanIn ?? (input.html.length > CLEAN_IN_FRAME_ABOVE ? "frame" : "page")) === "frame";
  const body = inFrame ? "" : sanitiseHtml(input.html, { showImages: input.showImages, dark: input.dark });
  const nonce = makeNonce();
  const darkCanvas = input.dark || input.frameDark || input.retheme;
  const options = JSON.stringify({
    retheme: input.retheme,
    collapseQuoted: input.collapseQuoted,
    dark: darkCanvas,
    senderDark: input.dark,
    showImages: input.showImages,
    origin: parentOrigin,
  });
  const source =
    "<!doctype html><html><head>" +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${contentPolicy(nonce, input.showImages)}">` +
    `<meta name="color-scheme" content="${darkCanvas ? "dark" : "light"}">` +
    `<meta name="veltrin-frame" content="${escapeAttribute(options)}">` +
    (inFrame ? carryMarkup(input.html) : "") +
    `<script nonce="${nonce}">${frameScriptText}</script>` +
    `</head><body>${body}<style>${frameStyle(darkCanvas)}</style></body></html>`;
  return { source, nonce };
}
