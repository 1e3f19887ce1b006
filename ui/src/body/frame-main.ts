// The renderer's own script inside a body frame, bundled on its own and carried as source text with
// the frame's nonce. When the frame document carries the sender's markup inert in an attribute (a
// large body; the page sanitises small ones), it sanitises it and puts the clean nodes into the
// body. It folds quotes and signatures, re-themes light bodies for the dark theme, sizes and scales
// the body, forwards keys and link clicks, catches dropped files and marks find hits. It runs in
// the frame's own isolated context, talking only through postMessage.
import { sanitiseToFragment } from "./sanitise";

// The markup as the frame document carries it: `&`, `"` and `<` as character references, and when
// the markup holds NUL characters (which no attribute can carry) also `\0` for NUL and `\\` for a
// backslash. The page writes it with `carryMarkup` in frame-document.ts.
export function readCarriedMarkup(carrier: Element | null): string {
  if (!carrier) return "";
  const text = carrier.getAttribute("content") || "";
  return carrier.hasAttribute("data-escaped") ? text.replace(/\\(0|\\)/g, (_, code: string) => (code === "0" ? "\0" : "\\")) : text;
}

// True when the cleaned body has nothing to show: no text outside style sheets and no image, rule or drawing.
export function showsNothing(root: DocumentFragment | Element): boolean {
  if (root.querySelector("img,svg,video,canvas,hr")) return false;
  const walker = (root.ownerDocument || document).createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement?.closest("style")) continue;
    if (/\S/.test(node.nodeValue || "")) return false;
  }
  return true;
}

export function frameMain() {
  // The options travel in a meta element of the frame's head, so that this script's text never
  // changes: the interface's own policy, which every body frame inherits, allows it by its hash.
  // The head is parsed before anything this script adds, so no markup of the sender's can stand in
  // for it, and the sender's markup is only ever text in an attribute until it has been cleaned.
  const options: { retheme: boolean; collapseQuoted: boolean; dark: boolean; senderDark: boolean; showImages: boolean; origin: string } = JSON.parse(
    document.querySelector('meta[name="veltrin-frame"]')?.getAttribute("content") || "{}",
  );
  const carrier = document.querySelector('meta[name="veltrin-body"]');
  const markup = readCarriedMarkup(carrier);
  // Dropped at once: the raw markup need not stay in the document.
  carrier?.remove();
  const LIMIT = 4000;
  const post = (kind: string, fields: Record<string, unknown>) => parent.postMessage({ __veltrin: kind, ...fields }, options.origin);
  let sentWidth = 0;

  // ---- folding ----
  const QUOTES = [".gmail_quote", "blockquote[type=cite]", ".moz-cite-prefix", "#appendonsend", "div[id^='divRplyFwdMsg']", ".yahoo_quoted", "#OLK_SRC_BODY_SECTION"];
  const SIGNATURES = [".gmail_signature", "[data-smartmail='gmail_signature']", "#Signature", ".ms-outlook-mobile-signature"];
  const SIGN_OFF = /^(best|best regards|regards|kind regards|warm regards|cheers|thanks|thank you|thanks again|many thanks|sincerely|yours|all the best|take care|talk soon|speak soon|br|rgds)[,.!\-–—\s]*$/i;
  const CONTACT = /^(\+?\d[\d\s().\-]{6,}\d|(https?:\/\/|www\.)\S+|\S+@\S+\.\S+|(m|t|p|o|f|c|tel|mob|cell|fax|e|w)[:.]?\s.{0,30}[+\d(].*)$/i;
  const textOf = (node: Node) => (node.textContent || "").replace(/\s+/g, " ").trim();
  const taken: Element[] = [];
  let quoteTaken = false;
  let signatureTaken = false;
  const overlaps = (element: Element) => taken.some((other) => other.contains(element) || element.contains(other));
  const take = (element: Element, quote: boolean) => {
    if (!textOf(element) || overlaps(element)) return;
    taken.push(element);
    if (quote) quoteTaken = true;
    else signatureTaken = true;
  };
  function fold() {
    const body = document.body;
    if (options.collapseQuoted) for (const selector of QUOTES) body.querySelectorAll(selector).forEach((element) => take(element, true));
    for (const selector of SIGNATURES) body.querySelectorAll(selector).forEach((element) => take(element, false));
    if (options.collapseQuoted) {
      for (const divider of Array.from(body.querySelectorAll('div[style*="border-top" i], hr#stopSpelling'))) {
        if (taken.some((other) => other.contains(divider))) continue;
        const run: Element[] = [divider];
        for (let node: Element | null = divider; node && node !== body; node = node.parentElement) {
          for (let sibling = node.nextElementSibling; sibling; sibling = sibling.nextElementSibling) run.push(sibling);
        }
        const text = run.map(textOf).join(" ");
        if (/From:\s+[\s\S]*?(Sent:|To:|Date:)/.test(text) && /From:\s/.test(text)) {
          run.forEach((element) => take(element, true));
          break;
        }
      }
    }
    const blocks = Array.from(body.querySelectorAll("p,div,td,li")).filter(
      (element) => !element.querySelector("p,div,td,li,table") && textOf(element) && !taken.some((other) => other.contains(element)),
    );
    for (let index = blocks.length - 2; index >= 1; index -= 1) {
      if (!SIGN_OFF.test(textOf(blocks[index]!))) continue;
      const under = blocks.slice(index + 1).map(textOf);
      const fits = under.every((line) => CONTACT.test(line) || /^[^|]+( \| [^|]+){1,4}$/.test(line) || (line.split(" ").length <= 6 && !/[.!?]\s/.test(line)));
      if (fits && under.length > 0) {
        blocks.slice(index).forEach((element) => take(element, false));
        break;
      }
    }
    if (taken.length === 0) return;
    const before = textOf(body).length;
    taken.forEach((element) => ((element as HTMLElement).style.display = "none"));
    const visible = (body.innerText || "").replace(/\s+/g, " ").trim();
    const stripped = (body.innerText || "")
      .split("\n")
      .filter((line) => !/^\s*(-+\s*(Forwarded|Original) message\s*-+|(From|To|Cc|Bcc|Sent|Date|Subject|Reply-To):)/i.test(line))
      .join(" ")
      .replace(/\s+/g, " ")
      .trim();
    const remains = Math.min(visible.length, stripped.length);
    if (remains < 5 || before - visible.length < 40) {
      taken.forEach((element) => ((element as HTMLElement).style.display = ""));
      taken.length = 0;
      return;
    }
    const noun = quoteTaken && signatureTaken ? "quoted text and signature" : quoteTaken ? "quoted text" : "signature";
    const toggle = document.createElement("button");
    const [background, colour, ring] = options.dark ? ["#22252b", "#8b929c", "#31363d"] : ["#f1f2f4", "#6b7280", "#e3e5e8"];
    toggle.setAttribute("style", `display:block;margin:8px 0;padding:0 10px;border:0;border-radius:10px;font:inherit;line-height:20px;cursor:pointer;background:${background};color:${colour};box-shadow:0 0 0 1px ${ring}`);
    toggle.setAttribute("data-veltrin-fold", "");
    let open = false;
    const label = () => {
      toggle.textContent = open ? `Hide ${noun}` : "···";
      toggle.title = open ? `Hide ${noun} again` : `Show ${noun}`;
    };
    label();
    toggle.addEventListener("click", (event) => {
      event.preventDefault();
      open = !open;
      taken.forEach((element) => ((element as HTMLElement).style.display = open ? "" : "none"));
      label();
      report(true);
    });
    taken[0]!.parentNode?.insertBefore(toggle, taken[0]!);
  }

  // ---- re-theming ----
  type Colour = { h: number; s: number; l: number; alpha: number; neutral: boolean };
  function parse(colour: string): Colour | null {
    const match = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?/.exec(colour);
    if (!match) return null;
    const [r, g, b] = [Number(match[1]), Number(match[2]), Number(match[3])];
    const alpha = match[4] === undefined ? 1 : Number(match[4]);
    const max = Math.max(r, g, b) / 255;
    const min = Math.min(r, g, b) / 255;
    const l = (max + min) / 2;
    const d = max - min;
    const s = d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1));
    let h = 0;
    if (d !== 0) {
      const [rn, gn, bn] = [r / 255, g / 255, b / 255];
      if (max === rn) h = 60 * (((gn - bn) / d) % 6);
      else if (max === gn) h = 60 * ((bn - rn) / d + 2);
      else h = 60 * ((rn - gn) / d + 4);
    }
    return { h: Math.round((h + 360) % 360), s, l, alpha, neutral: d < 0.06 };
  }
  const pct = (value: number) => `${Math.round(value * 100)}%`;
  // A body repeats a handful of colours over thousands of elements: each computed colour is mapped
  // to its replacement once (null: leave it), per property. Transparent colours are always left.
  const remembered = (replace: (colour: Colour) => string | null) => {
    const seen = new Map<string, string | null>();
    return (computed: string) => {
      let value = seen.get(computed);
      if (value === undefined) {
        const colour = parse(computed);
        value = colour && colour.alpha > 0.1 ? replace(colour) : null;
        seen.set(computed, value);
      }
      return value;
    };
  };
  const backgroundFor = remembered((colour) =>
    colour.l >= 0.5 ? (colour.neutral ? "#16181d" : `hsl(${colour.h}, ${pct(Math.min(colour.s, 0.28))}, 16%)`) : null,
  );
  const textFor = remembered((colour) =>
    colour.neutral && colour.l > 0.7
      ? null
      : colour.neutral
        ? `hsl(${colour.h}, 0%, ${pct(Math.max(0.72, 1 - 0.9 * colour.l))})`
        : `hsl(${colour.h}, ${pct(Math.max(colour.s, 0.5))}, ${pct(Math.max(0.66, 1 - 0.7 * colour.l))})`,
  );
  const borderFor = remembered((colour) => (colour.l > 0.6 ? "#2e343c" : null));
  // Each element's new colours are found from its computed style (reads only), then given by one
  // attribute naming a rule of a style sheet made for this body: one attribute write per element
  // instead of three inline declarations, each of which would be parsed and written back into the
  // element's style attribute. The rules are important and sit in a cascade layer declared before
  // anything of the sender's, so they beat the sender's own important rules whatever their
  // specificity or layer; only an important declaration in an element's own style attribute ranks
  // higher, and such elements (rare) get inline declarations as before.
  function retheme() {
    const all = document.body.getElementsByTagName("*");
    const count = Math.min(all.length, LIMIT);
    const keys = new Map<string, number>();
    const rules: string[] = [];
    const marked: Array<[HTMLElement, number]> = [];
    const inline: Array<[HTMLElement, string | null, string | null, boolean]> = [];
    for (let index = 0; index < count; index += 1) {
      const element = all[index] as HTMLElement;
      const style = getComputedStyle(element);
      const background = backgroundFor(style.backgroundColor);
      const text = textFor(style.color);
      // Most elements have no top border: its width is read first, so their colour is never read.
      const border = parseFloat(style.borderTopWidth) > 0 && borderFor(style.borderTopColor) !== null;
      if (background === null && text === null && !border) continue;
      if (/important/i.test(element.getAttribute("style") || "")) {
        inline.push([element, background, text, border]);
        continue;
      }
      const combination = `${background}|${text}|${border}`;
      let key = keys.get(combination);
      if (key === undefined) {
        key = rules.length;
        keys.set(combination, key);
        const declarations = [
          background !== null ? `background-color:${background}!important` : "",
          text !== null ? `color:${text}!important` : "",
          border ? "border-top-color:#2e343c!important" : "",
        ];
        rules.push(`[data-veltrin-dark="${key}"]{${declarations.filter(Boolean).join(";")}}`);
      }
      marked.push([element, key]);
    }
    // Reads first, writes after: interleaving would force a style recalculation per element.
    const sheet = document.createElement("style");
    sheet.textContent = `@layer veltrin-dark{${rules.join("")}html,body{background-color:#16181d!important}}`;
    document.head.insertBefore(sheet, document.head.firstChild);
    for (const [element, key] of marked) element.setAttribute("data-veltrin-dark", String(key));
    for (const [element, background, text, border] of inline) {
      const declarations = element.style;
      if (background !== null) declarations.setProperty("background-color", background, "important");
      if (text !== null) declarations.setProperty("color", text, "important");
      if (border) declarations.setProperty("border-top-color", "#2e343c", "important");
    }
  }

  // ---- sizing ----
  function fitWidth() {
    const body = document.body;
    body.style.transform = "";
    body.style.width = "";
    const style = getComputedStyle(body);
    const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    const available = (sentWidth || document.documentElement.clientWidth) - padding;
    const left = body.getBoundingClientRect().left + parseFloat(style.paddingLeft);
    let right = 0;
    const elements = body.getElementsByTagName("*");
    for (let index = 0; index < elements.length && index < LIMIT; index += 1) right = Math.max(right, elements[index]!.getBoundingClientRect().right);
    const content = right - left;
    if (content > available + 2 && content > 0) {
      body.style.transformOrigin = "0 0";
      body.style.transform = `scale(${available / content})`;
    }
  }
  function contentHeight(): number {
    let bottom = 0;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    let count = 0;
    for (let node = walker.nextNode(); node && count < 20000; node = walker.nextNode(), count += 1) {
      if (!(node.textContent || "").trim()) continue;
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      if (box.height > 0) bottom = Math.max(bottom, box.bottom);
    }
    document.body.querySelectorAll("img,video,canvas,svg,hr").forEach((element) => {
      const box = element.getBoundingClientRect();
      if (box.height > 1) bottom = Math.max(bottom, box.bottom);
    });
    const base = bottom > 0 ? bottom + window.scrollY : document.documentElement.scrollHeight;
    return Math.ceil(base) + 12;
  }
  function report(user: boolean) {
    fitWidth();
    post("h", { h: contentHeight(), user });
  }

  // ---- find ----
  function find(needle: string, active: number) {
    document.querySelectorAll("[data-veltrin-find]").forEach((mark) => {
      const parentNode = mark.parentNode;
      if (!parentNode) return;
      parentNode.replaceChild(document.createTextNode(mark.textContent || ""), mark);
      parentNode.normalize();
    });
    window.scrollTo(0, 0);
    if (!needle) return post("find", { n: 0, top: -1, mh: 0 });
    const lower = needle.toLowerCase();
    const hits: Array<[Text, number]> = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => (!(node.textContent || "").trim() || node.parentElement?.closest("script,style,[data-veltrin-fold]") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    for (let node = walker.nextNode() as Text | null; node && hits.length < 500; node = walker.nextNode() as Text | null) {
      const text = (node.textContent || "").toLowerCase();
      for (let at = text.indexOf(lower); at >= 0 && hits.length < 500; at = text.indexOf(lower, at + lower.length)) hits.push([node, at]);
    }
    let activeMark: HTMLElement | null = null;
    for (let index = hits.length - 1; index >= 0; index -= 1) {
      const [node, at] = hits[index]!;
      const hit = node.splitText(at);
      hit.splitText(needle.length);
      const mark = document.createElement("span");
      mark.setAttribute("data-veltrin-find", "");
      if (index === active) {
        mark.className = "active";
        activeMark = mark;
      }
      hit.parentNode?.replaceChild(mark, hit);
      mark.appendChild(hit);
    }
    const box = activeMark ? activeMark.getBoundingClientRect() : null;
    post("find", { n: hits.length, top: box ? box.top + window.scrollY : -1, mh: box ? box.height : 0 });
  }

  // ---- keys, links, drops ----
  document.addEventListener("keydown", (event) => {
    if (["Shift", "Meta", "Control", "Alt"].includes(event.key)) return;
    const target = event.target as HTMLElement | null;
    const typing = !!target && (/^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName) || target.isContentEditable);
    if (typing && !event.metaKey && !(event.ctrlKey && !event.altKey)) return;
    post("key", { key: event.key, code: event.code, meta: event.metaKey, shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey });
  });
  document.addEventListener("click", (event) => {
    const anchor = (event.target as Element | null)?.closest?.("a[href]");
    if (!anchor) return;
    event.preventDefault();
    post("link", { href: anchor.getAttribute("href") });
  });
  const carriesFiles = (event: DragEvent) => !!event.dataTransfer && Array.from(event.dataTransfer.types).includes("Files");
  document.addEventListener("dragover", (event) => carriesFiles(event) && event.preventDefault());
  document.addEventListener("drop", (event) => carriesFiles(event) && event.preventDefault());

  window.addEventListener("message", (event) => {
    const data = event.data;
    if (event.source !== parent || !data || typeof data.__veltrin !== "string") return;
    if (data.__veltrin === "find") find(String(data.q || ""), Number(data.idx));
    if (data.__veltrin === "w" && Math.abs(Number(data.w) - sentWidth) > 2) {
      sentWidth = Number(data.w);
      report(false);
    }
  });

  const start = () => {
    if (carrier) {
      const cleaning = performance.now();
      const clean = sanitiseToFragment(markup, { showImages: options.showImages === true, dark: options.senderDark === true });
      // Measured, so the benchmark can read what cleaning a large body costs inside its frame.
      performance.measure("veltrin:sanitise", { start: cleaning });
      // Before the frame's own style sheet, the body's last element, so that it wins ties with the sender's rules.
      document.body.prepend(clean);
    }
    // A frameset-only body, say: the page shows the message's text instead. The frame goes on
    // as with any body, so what it is shown in until then is sized like any other frame.
    if (showsNothing(document.body)) post("empty", {});
    fold();
    if (options.retheme) {
      // Measured, so the benchmark can read how long the pass took on a large body.
      const began = performance.now();
      // The first computed style read lays out the styles of the whole document, work the first
      // paint needs in any case; measured on its own so the pass's own cost can be told apart.
      getComputedStyle(document.body).color;
      performance.measure("veltrin:retheme-first-style", { start: began });
      retheme();
      performance.measure("veltrin:retheme", { start: began });
      // The style pass the new colours cause: the width fit below would force it at once in any
      // case; forced here only so that the benchmark can read it apart from the pass itself.
      const restyled = performance.now();
      getComputedStyle(document.body).color;
      performance.measure("veltrin:retheme-restyle", { start: restyled });
    }
    report(false);
    document.querySelectorAll("img").forEach((image) => !image.complete && image.addEventListener("load", () => report(false)));
    if (typeof ResizeObserver === "function") {
      const observer = new ResizeObserver(() => report(false));
      observer.observe(document.documentElement);
      observer.observe(document.body);
    }
    setTimeout(() => report(false), 300);
    setTimeout(() => report(false), 1500);
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
}

