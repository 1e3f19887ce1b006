// The sanitiser's observable outcomes on a real parser (jsdom here, Chromium in the e2e tests).
import { describe, expect, it } from "vitest";

import { CLEAN_IN_FRAME_ABOVE, buildFrameDocument, carryMarkup, contentPolicy } from "./frame-document";
import { readCarriedMarkup, showsNothing } from "./frame-main";
import { rewriteCss, rewriteDarkBlocks, sanitiseHtml, sanitiseToFragment } from "./sanitise";

const blocked = (html: string) => sanitiseHtml(html, { showImages: false, dark: false });
const shown = (html: string) => sanitiseHtml(html, { showImages: true, dark: false });

describe("sanitiser with images blocked", () => {
  it.each([
    ['<img src="//tracker/p.gif">', /<img data-blocked-src="\/\/tracker\/p.gif">/],
    ['<img srcset="a.png 1x, http://x.example/b.png 2x">', /data-blocked-srcset=/],
    ['<img src="p.gif">', /data-blocked-src="p.gif"/],
    ['<img/src="https://x.example/slash.png">', /data-blocked-src="https:\/\/x.example\/slash.png"/],
    ['<video poster="https://x.example/p.jpg"></video>', /data-blocked-poster=/],
    ['<table background="https://x.example/bg.png"><tr><td>x</td></tr></table>', /data-blocked-background=/],
    ['<div style="background:url(https://x.example/bg.png)">x</div>', /url\(blocked:\/\/x.example\/bg.png\)/],
    ['<div style="background-image:image-set(&quot;https://x.example/a.png&quot; 1x)">x</div>', /image-set\((&quot;|")blocked:\/\/x.example\/a.png(&quot;|") 1x\)/],
    ['<style>@import "https://x.example/a.css"; p{color:red}</style><p>x</p>', /@import "blocked:\/\/x.example\/a.css"/],
    ["<style>@font-face{font-family:x;src:url(https://x.example/f.woff)}p{color:red}</style><p>x</p>", /<style>p\{color:red\}<\/style>/],
    ['<svg><image xlink:href="https://x.example/i.png"></image></svg>', /data-blocked-href="https:\/\/x.example\/i.png"/],
    ['<img src="cid:part1">', /<img src="cid:part1">/],
    ['<img src="data:image/png;base64,AAAA">', /<img src="data:image\/png;base64,AAAA">/],
    ['<a href="https://x.example/">x</a>', /<a href="https:\/\/x.example\/">x<\/a>/],
  ])("%s", (html, expected) => expect(blocked(html)).toMatch(expected));

  it.each([
    '<img src="x" onerror="top.canary()">',
    '<body onload="top.canary()">x',
    "<script>top.canary()</script>",
    '<meta http-equiv="refresh" content="0;url=https://x.example/">',
    '<iframe src="https://x.example/"></iframe>',
    '<object data="x.swf"></object><embed src="x.swf">',
    '<link rel="stylesheet" href="https://x.example/a.css">',
    '<base href="https://x.example/">',
    '<svg><script>top.canary()</script></svg>',
    '<math><mtext><table><mglyph><style><img src=x onerror=top.canary()>',
    '<svg><a><animate attributeName="href" values="javascript:top.canary()"/></a></svg>',
    '<form><math><mtext></form><form><mglyph><style></math><img src onerror=top.canary()>',
  ])("removes everything active from %s", (html) => {
    const out = blocked(html);
    expect(out).not.toMatch(/<(script|iframe|object|embed|link|meta|base)\b/i);
    expect(out).not.toMatch(/\son\w+\s*=/i);
    expect(out).not.toMatch(/javascript:/i);
    expect(out).not.toMatch(/\ssrc="https?:/i);
  });

  it("neutralises javascript: in links and styles", () => {
    expect(blocked('<a href="javascript:top.canary()">x</a>')).not.toMatch(/javascript/i);
    expect(blocked('<p style="background:url(javascript:top.canary())">x</p>')).toMatch(/blocked:/);
  });
});

describe("sanitiser with images shown", () => {
  it("keeps sources and upgrades http to https", () => {
    expect(shown('<img src="http://x.example/a.png">')).toMatch(/src="https:\/\/x.example\/a.png"/);
    expect(shown('<img srcset="http://x.example/a.png 1x, http://x.example/b.png 2x">')).toMatch(/srcset="https:\/\/x.example\/a.png 1x, https:\/\/x.example\/b.png 2x"/);
    expect(shown('<div style="background:url(http://x.example/bg.png)">x</div>')).toMatch(/url\(https:\/\/x.example\/bg.png\)/);
  });
});

describe("style rewrites", () => {
  const css = "p{color:#000}@media (prefers-color-scheme: dark){p{color:#fff}a{color:#9cf}}div{margin:0}";
  it("unwraps dark blocks for a dark frame and drops them otherwise", () => {
    expect(rewriteDarkBlocks(css, true)).toBe("p{color:#000}p{color:#fff}a{color:#9cf}div{margin:0}");
    expect(rewriteDarkBlocks(css, false)).toBe("p{color:#000}div{margin:0}");
  });
  it("stops at an unbalanced block", () => {
    expect(rewriteDarkBlocks("a{}@media (prefers-color-scheme: dark){p{color:#fff}", false)).toBe("a{}@media (prefers-color-scheme: dark){p{color:#fff}");
  });
  it("blocks protocol-relative and quoted CSS sources", () => {
    expect(rewriteCss("a{background:url('//x.example/a.png')}", false)).toBe("a{background:url(blocked://x.example/a.png)}");
    expect(rewriteCss("a{background:url(data:image/png;base64,AA)}", false)).toBe("a{background:url(data:image/png;base64,AA)}");
  });
});

describe("frame document", () => {
  const input = { showImages: false, dark: false, retheme: false, frameDark: false, collapseQuoted: true, cleanIn: "frame" as const };
  const parsed = (source: string) => new DOMParser().parseFromString(source, "text/html");

  it("puts the policy first, the nonce on the renderer's script only, and the frame style after a body cleaned in the page", () => {
    const built = buildFrameDocument({ ...input, cleanIn: "page", html: "<p>Hi <script>x()</script></p>" });
    const source = built.source;
    expect(source.startsWith("<!doctype html>")).toBe(true);
    expect(source.indexOf("Content-Security-Policy")).toBeLessThan(source.indexOf("<script"));
    expect(source.match(/<script/g)).toHaveLength(1);
    expect(source).toContain(`<script nonce="${built.nonce}">`);
    expect(source.lastIndexOf("<style>")).toBeGreaterThan(source.indexOf("<p>Hi"));
    expect(source).not.toContain('<meta name="veltrin-body"');
  });

  it("cleans a small body in the page and carries a large one to its frame", () => {
    const paragraph = "<p>word word word word word word word word</p>";
    const small = paragraph.repeat(Math.floor(CLEAN_IN_FRAME_ABOVE / paragraph.length));
    const large = small + paragraph;
    const { cleanIn: _, ...bySize } = input;
    expect(buildFrameDocument({ ...bySize, html: small }).source).not.toContain('<meta name="veltrin-body"');
    expect(parsed(buildFrameDocument({ ...bySize, html: large }).source).querySelector('meta[name="veltrin-body"]')).not.toBeNull();
  });

  it("carries the sender's markup to the frame as text, with the policy and the nonce as before", () => {
    const built = buildFrameDocument({ ...input, html: '<p>Hi <script>x()</script></p><img src="x" onerror="y()">' });
    const source = built.source;
    expect(source.startsWith("<!doctype html>")).toBe(true);
    expect(source.indexOf("Content-Security-Policy")).toBeLessThan(source.indexOf("<script"));
    expect(source.match(/<script/g)).toHaveLength(1);
    expect(source).toContain(`<script nonce="${built.nonce}">`);
    // None of the sender's markup is markup here: the body holds only the frame's style sheet.
    expect(source).not.toMatch(/<p>|<img/);
    const document = parsed(source);
    expect(document.body.children).toHaveLength(1);
    expect(document.body.firstElementChild!.localName).toBe("style");
    expect(document.querySelectorAll("script")).toHaveLength(1);
  });

  // Whatever the markup holds, the frame reads back exactly what was written (a parser turns CR LF
  // into LF in any document, the carried one as much as the sanitiser's own, so it is left out).
  it.each([
    ["quotes and references", `<a title='"x"' href="?a=1&amp;b=2&lt;">&quot;&nbsp;&#34;</a>`],
    ["an attempt to end the carrier", '"><script>parent.x()</script><meta name="veltrin-body" content="'],
    ["NUL characters and backslashes", "<p>a\0b\\0c\\\\d\0</p>"],
    ["a lone backslash before a zero", "<p>\\0</p>"],
    ["non-ASCII text and a surrogate pair", "<p>caf\u00e9 \u{1F600} \u2028</p>"],
    ["nothing", ""],
  ])("carries %s unchanged", (_, html) => {
    const carrier = parsed(buildFrameDocument({ ...input, html }).source).querySelector('meta[name="veltrin-body"]');
    expect(readCarriedMarkup(carrier)).toBe(html);
  });

  it("carries markup without NUL as it is, with NUL escaped and marked", () => {
    expect(carryMarkup('a\\0"')).toBe('<meta name="veltrin-body" content="a\\0&quot;">');
    expect(carryMarkup("a\0\\")).toBe('<meta name="veltrin-body" content="a\\0\\\\" data-escaped>');
  });

  it("allows https images only when they are shown", () => {
    expect(contentPolicy("n", false)).toContain("img-src data:;");
    expect(contentPolicy("n", true)).toContain("img-src data: https:;");
    for (const directive of ["default-src 'none'", "font-src 'none'", "media-src 'none'", "frame-src 'none'", "form-action 'none'", "base-uri 'none'"]) {
      expect(contentPolicy("n", true)).toContain(directive);
    }
  });

  it("passes the sender's dark rules and the image setting to the frame's sanitiser", () => {
    const options = (flags: Partial<typeof input>) =>
      JSON.parse(parsed(buildFrameDocument({ ...input, ...flags, html: "<p>x</p>" }).source).querySelector('meta[name="veltrin-frame"]')!.getAttribute("content")!);
    expect(options({})).toMatchObject({ senderDark: false, showImages: false, dark: false });
    expect(options({ dark: true, showImages: true })).toMatchObject({ senderDark: true, showImages: true, dark: true });
    expect(options({ retheme: true })).toMatchObject({ senderDark: false, dark: true });
  });
});

describe("cleaned nodes in the frame", () => {
  // The frame adopts these nodes instead of parsing the sanitiser's text again: they must be the
  // very nodes that text describes.
  it.each([
    ['<table background="https://x.example/bg.png"><tr><td style="background:url(http://x.example/a.png)">x</td></tr></table>', false, false],
    ['<img src="http://x.example/a.png" onerror="x()"><a href="javascript:x()">l</a>', true, false],
    ["<style>@media (prefers-color-scheme: dark){p{color:#eee}}</style><p>dark</p>", false, true],
    ["<math><mtext><table><mglyph><style><img src=x onerror=x()>", false, false],
    ["plain text & more", false, false],
  ])("%s", (html, showImages, dark) => {
    const holder = document.createElement("div");
    holder.append(sanitiseToFragment(html, { showImages, dark }));
    const text = sanitiseHtml(html, { showImages, dark });
    const reparsed = document.createElement("div");
    reparsed.innerHTML = text;
    expect(holder.innerHTML).toBe(reparsed.innerHTML);
  });

  it.each([
    ['<frameset><frame src="https://x.example/"></frameset>', true],
    ["<style>p{color:red}</style>", true],
    ["<p>&nbsp; \n</p><div> </div>", true],
    ['<img src="cid:a">', false],
    ["<hr>", false],
    ["<p>Hi</p>", false],
  ])("%s shows nothing: %s", (html, nothing) => {
    expect(showsNothing(sanitiseToFragment(html, { showImages: false, dark: false }))).toBe(nothing);
  });
});
