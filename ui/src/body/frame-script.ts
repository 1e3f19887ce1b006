// The renderer's own script inside a body frame, shipped as source text with the frame's nonce.
// It folds quotes and signatures, re-themes light bodies for the dark theme, sizes and scales the
// body, forwards keys and link clicks, catches dropped files and marks find hits. It must stay
// self-contained: it runs in the frame's own isolated context, talking only through postMessage.
/* eslint-disable */
function frameMain() {
  // The options travel in a meta element of the frame's head, so that this script's text never
  // changes: the interface's own policy, which every body frame inherits, allows it by its hash.
  // The head is parsed before the sender's body, so no element of the body can stand in for it.
  const options: { retheme: boolean; collapseQuoted: boolean; dark: boolean; origin: string } = JSON.parse(
    document.querySelector('meta[name="veltrin-frame"]')?.getAttribute("content") || "{}",
  );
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
  function parse(colour: string) {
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
  function retheme() {
    const elements = Array.from(document.body.getElementsByTagName("*")).slice(0, LIMIT);
    const changes: Array<[HTMLElement, string, string]> = [];
    for (const element of elements) {
      const style = getComputedStyle(element);
      const background = parse(style.backgroundColor);
      if (background && background.alpha > 0.1 && background.l >= 0.5) {
        changes.push([element as HTMLElement, "background-color", background.neutral ? "#16181d" : `hsl(${background.h}, ${pct(Math.min(background.s, 0.28))}, 16%)`]);
      }
      const text = parse(style.color);
      if (text && text.alpha > 0.1 && !(text.neutral && text.l > 0.7)) {
        changes.push([
          element as HTMLElement,
          "color",
          text.neutral ? `hsl(${text.h}, 0%, ${pct(Math.max(0.72, 1 - 0.9 * text.l))})` : `hsl(${text.h}, ${pct(Math.max(text.s, 0.5))}, ${pct(Math.max(0.66, 1 - 0.7 * text.l))})`,
        ]);
      }
      const border = parse(style.borderTopColor);
      if (border && border.alpha > 0.1 && parseFloat(style.borderTopWidth) > 0 && border.l > 0.6) changes.push([element as HTMLElement, "border-top-color", "#2e343c"]);
    }
    // Reads first, writes after: interleaving would force a style recalculation per element.
    for (const [element, property, value] of changes) element.style.setProperty(property, value, "important");
    document.documentElement.style.setProperty("background-color", "#16181d", "important");
    document.body.style.setProperty("background-color", "#16181d", "important");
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
    fold();
    if (options.retheme) {
      // Measured, so the benchmark can read how long the pass took on a large body.
      const began = performance.now();
      retheme();
      performance.measure("veltrin:retheme", { start: began });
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

declare const __VELTRIN_FRAME_SCRIPT__: string | undefined;

// The script's text as the frame document carries it. The interface's build bakes it in (and puts
// its hash in the page's policy); tests that bundle the sources directly take it from the function.
export const frameScriptText: string = typeof __VELTRIN_FRAME_SCRIPT__ === "string" ? __VELTRIN_FRAME_SCRIPT__ : `(${frameMain.toString()})()`;
