// Cleaning what the rich text box holds or takes in, and the text form of its HTML.
//
// Cleaning runs through DOMPurify with an allow-list: only simple formatting survives (bold,
// italic, underline, strike, links, lists, quotes, code, blocks and line breaks), no attribute but
// a link's http, https or mailto address and an image's inline `data:image/…;base64,` source.
// Scripts, styles and comments go with their content; an unclosed script or style swallows what
// follows it, as the HTML parser reads it.
import DOMPurify, { type DOMPurify as Purifier } from "dompurify";

export const ALLOWED_TAGS = [
  "b", "strong", "i", "em", "u", "s", "strike", "del", "a", "img", "ul", "ol", "li", "blockquote", "code", "pre", "div", "p", "br",
];

const LINK_SCHEME = /^(https?:|mailto:)/i;
const DATA_IMAGE = /^data:image\/[a-z0-9.+-]+;base64,/i;

let purifier: Purifier | null = null;

function cleaner(): Purifier {
  if (purifier !== null) return purifier;
  const made = DOMPurify(window);
  made.addHook("uponSanitizeAttribute", (node, data) => {
    const tag = node.nodeName.toLowerCase();
    const value = data.attrValue.trim();
    if (tag === "a" && data.attrName === "href" && LINK_SCHEME.test(value)) {
      data.attrValue = value;
      return;
    }
    if (tag === "img" && data.attrName === "src" && DATA_IMAGE.test(value)) {
      data.attrValue = value;
      // DOMPurify would check a data: URL against its own list; this one is already checked.
      data.forceKeepAttr = true;
      return;
    }
    data.keepAttr = false;
  });
  purifier = made;
  return made;
}

// Newlines inside text become line breaks. A text node of white space only is the source's own
// layout between tags, not the writer's line, and stays as it is.
function breakLines(root: Node): void {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found: Text[] = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const text = node as Text;
    if (text.data.includes("\n") && text.data.trim() !== "" && !insidePre(text)) found.push(text);
  }
  for (const text of found) {
    const parts = text.data.split(/\r?\n/);
    const parent = text.parentNode;
    if (parent === null) continue;
    parts.forEach((part, index) => {
      if (index > 0) parent.insertBefore(document.createElement("br"), text);
      if (part !== "") parent.insertBefore(document.createTextNode(part), text);
    });
    parent.removeChild(text);
  }
}

function insidePre(node: Node): boolean {
  for (let parent = node.parentNode; parent !== null; parent = parent.parentNode) {
    if (parent.nodeName === "PRE") return true;
  }
  return false;
}

const CONFIG = { ALLOWED_TAGS, ALLOWED_ATTR: ["href", "src"], KEEP_CONTENT: true };

// The children of a node, copied into a fragment (the node itself stays as it is).
function childrenOf(node: Node): DocumentFragment {
  const fragment = document.createDocumentFragment();
  node.childNodes.forEach((child) => fragment.appendChild(child.cloneNode(true)));
  return fragment;
}

// The cleaned markup as a fragment (for inserting without parsing again). A node given is read
// through its children: the box's own content, say.
export function cleanFragment(source: string | Node): DocumentFragment {
  const input = typeof source === "string" ? source : childrenOf(source);
  const fragment = cleaner().sanitize(input, { ...CONFIG, RETURN_DOM_FRAGMENT: true }) as unknown as DocumentFragment;
  for (const image of Array.from(fragment.querySelectorAll("img"))) {
    if (!DATA_IMAGE.test(image.getAttribute("src") ?? "")) image.remove();
  }
  breakLines(fragment);
  return fragment;
}

// Markup of a cleaned fragment. DOMPurify writes it out; running the same allow-list again
// changes nothing.
export function serialise(fragment: DocumentFragment): string {
  return cleaner().sanitize(fragment, CONFIG) as unknown as string;
}

export function cleanHtml(source: string | Node): string {
  return serialise(cleanFragment(source));
}

// Plain text as markup: escaped, line breaks as `br`.
export function textToFragment(text: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  text.split(/\r?\n/).forEach((line, index) => {
    if (index > 0) fragment.appendChild(document.createElement("br"));
    if (line !== "") fragment.appendChild(document.createTextNode(line));
  });
  return fragment;
}

const BLOCKS = new Set(["DIV", "P", "PRE", "LI", "UL", "OL", "BLOCKQUOTE"]);

// The text form: a line per `br` and around blocks, list items as "• " or "<n>. ", images as
// "[image]", a link whose text differs from its address as "text (address)", quoted lines with
// "> " per level; blanks before line breaks and line breaks at both ends removed.
export function textForm(root: Node): string {
  const text = walk(root);
  return text.replace(/[ \t\u00a0]+\n/g, "\n").replace(/^\n+|\n+$/g, "");
}

function walk(node: Node): string {
  let out = "";
  const lineBreak = () => {
    if (out !== "" && !out.endsWith("\n")) out += "\n";
  };
  node.childNodes.forEach((child) => {
    if (child.nodeType === Node.TEXT_NODE) {
      out += (child as Text).data.replace(/\n/g, " ");
      return;
    }
    if (child.nodeType !== Node.ELEMENT_NODE) return;
    const element = child as Element;
    const tag = element.nodeName;
    if (tag === "BR") {
      out += "\n";
      return;
    }
    if (tag === "IMG") {
      out += "[image]";
      return;
    }
    if (tag === "A") {
      const inner = walk(element);
      const href = element.getAttribute("href") ?? "";
      const address = href.replace(/^mailto:/i, "");
      out += href !== "" && inner !== href && inner !== address ? `${inner} (${href})` : inner;
      return;
    }
    if (tag === "UL" || tag === "OL") {
      lineBreak();
      let number = 0;
      for (const item of Array.from(element.children)) {
        if (item.nodeName !== "LI") {
          out += walk(item);
          continue;
        }
        number += 1;
        lineBreak();
        out += (tag === "OL" ? `${number}. ` : "• ") + walk(item).replace(/\n+$/, "");
        lineBreak();
      }
      return;
    }
    if (tag === "BLOCKQUOTE") {
      lineBreak();
      const inner = walk(element).replace(/^\n+|\n+$/g, "");
      out += inner
        .split("\n")
        .map((line) => `> ${line}`)
        .join("\n");
      out += "\n";
      return;
    }
    if (BLOCKS.has(tag)) {
      lineBreak();
      out += walk(element);
      lineBreak();
      return;
    }
    out += walk(element);
  });
  return out;
}

// The text form of an HTML text, for tests and for values that are not in the box.
export function textOfHtml(html: string): string {
  const holder = document.createElement("div");
  holder.appendChild(cleanFragment(html));
  return textForm(holder);
}

// A link value as typed: the address gets "https://" in front when it has no scheme.
export function linkAddress(value: string): string {
  const trimmed = value.trim();
  if (trimmed === "") return "";
  return /^[a-z][a-z0-9+.-]*:/i.test(trimmed) ? trimmed : `https://${trimmed}`;
}
