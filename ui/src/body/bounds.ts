// How much markup a body frame takes on. The frame sanitises the whole body in one task, and a web
// view may run frames on the page's own thread, so a body past these bounds would hold the window:
// megabytes of markup take seconds, and deep nesting makes every parser on the way (the browser's
// tree builder, the sanitiser's walk, the frame's fold pass) slow down with the depth. Such a body is
// shown as its text instead; no real message comes near the bounds (the largest newsletters carry
// a few hundred kilobytes and a few thousand elements, nested a few dozen deep).

export const MAX_FRAMED_HTML = 1024 * 1024; // characters
export const MAX_FRAMED_ELEMENTS = 20_000;
export const MAX_FRAMED_DEPTH = 256;

// Text bodies are drawn whole up to this many characters; past it the rest is left out and said so.
export const MAX_SHOWN_TEXT = 256 * 1024;

// Elements whose end tag the parser supplies itself, and void elements: neither deepens the nesting
// the way an unclosed `div` does, so the depth estimate does not count them.
const SELF_ENDING = new Set([
  "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr", "param",
  "p", "li", "dt", "dd", "tr", "td", "th", "tbody", "thead", "tfoot", "colgroup", "option", "optgroup", "html", "head", "body",
]);

export interface MarkupShape {
  elements: number; // start tags seen
  depth: number; // the deepest nesting of elements that need an end tag, as written
}

// One pass over the text, no parsing: start and end tags counted as written, comments skipped. The
// estimate only has to tell a real message from a pathological one. The scan stops once a limit is
// passed, so a huge body costs no more than a small one.
export function markupShape(html: string, limits: MarkupShape = { elements: Infinity, depth: Infinity }): MarkupShape {
  const tag = /<(\/?)([a-zA-Z][\w:-]*)[^>]*?(\/?)>|<!--[\s\S]*?-->/g;
  let elements = 0;
  let depth = 0;
  let deepest = 0;
  for (let match = tag.exec(html); match; match = tag.exec(html)) {
    const name = match[2];
    if (!name) continue; // a comment
    const selfEnding = SELF_ENDING.has(name.toLowerCase());
    if (match[1]) {
      if (!selfEnding && depth > 0) depth -= 1;
      continue;
    }
    elements += 1;
    if (!selfEnding && !match[3]) {
      depth += 1;
      if (depth > deepest) deepest = depth;
    }
    if (elements > limits.elements || deepest > limits.depth) break;
  }
  return { elements, depth: deepest };
}

// True when the markup is small and shallow enough to be sanitised and framed without holding the window.
export function fitsFrame(html: string): boolean {
  if (html.length > MAX_FRAMED_HTML) return false;
  const shape = markupShape(html, { elements: MAX_FRAMED_ELEMENTS, depth: MAX_FRAMED_DEPTH });
  return shape.elements <= MAX_FRAMED_ELEMENTS && shape.depth <= MAX_FRAMED_DEPTH;
}

// The part of a text body that is drawn, and how many characters were left out.
export function boundedText(text: string): { text: string; leftOut: number } {
  if (text.length <= MAX_SHOWN_TEXT) return { text, leftOut: 0 };
  // Cut at a line break near the bound, so the last shown line is whole.
  const lineEnd = text.lastIndexOf("\n", MAX_SHOWN_TEXT);
  const cut = lineEnd > MAX_SHOWN_TEXT - 4096 ? lineEnd : MAX_SHOWN_TEXT;
  return { text: text.slice(0, cut), leftOut: text.length - cut };
}
