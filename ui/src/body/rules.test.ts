// Tables for the body renderer's pure rules: remote values, the frame decision, colours, the
// text-body quote cut, signature start and links, and the frame height history.
import { describe, expect, it } from "vitest";

import { applyReportedHeight } from "./heights";
import { canBeRethemed, declaredBackgroundLightness, frameFlags, parseColour } from "./lightness";
import { linkKind } from "./links";
import { decideFramed, hasRemoteContent, isRemoteValue } from "./remote";
import { cutQuote, linkify, signatureStart } from "./text-rules";

describe("remote values", () => {
  it.each([
    ["//tracker.example/p.gif", true],
    ["http://a.example/x.png", true],
    ["HTTPS://a.example/x.png", true],
    ["\\\\host\\share", true],
    ["p.gif", true], // relative paths count as remote
    ["small.png 1x, http://a.example/big.png 2x", true],
    ["&#104;ttp://a.example/x", true],
    ["&#x2F;&#x2F;a.example/x", true],
    ["&tab;//a.example/x", true],
    ["cid:part1@mail", false],
    ["data:image/png;base64,AAAA", false],
    ["  'data:image/gif;base64,R0", false],
    ["#anchor", false],
    ["", false],
  ])("%j → %s", (value, remote) => expect(isRemoteValue(value)).toBe(remote));

  it.each([
    ['<img src="//tracker/p.gif">', true],
    ['<img srcset="a.png 1x, http://x.example/b.png 2x">', true],
    ['<img src="p.gif">', true],
    ['<div style="background:url(https://x.example/bg.png)">', true],
    ['<style>@import "https://x.example/a.css";</style>', true],
    ['<svg><image xlink:href="https://x.example/i.png"/></svg>', true],
    ['<img/src="https://x.example/slash.png">', true],
    ['<img src="cid:abc"><img src="data:image/png;base64,AA">', false],
    ['<a href="https://x.example/">link</a>', false],
    ["<p>https://x.example/ as text</p>", false],
  ])("%s has remote content: %s", (html, remote) => expect(hasRemoteContent(html)).toBe(remote));
});

describe("frame decision", () => {
  it.each([
    ["<table><tr><td>x</td></tr></table>", true],
    ['<img src="cid:a">', true],
    ['<div bgcolor="#fff">x</div>', true],
    ['<p style="color: red">x</p>', true],
    ['<p style="margin: 0">x</p>', false],
    ["<style>p{}</style>", true],
    ["<center>x</center>", true],
    ["<p>Just a note, <b>bold</b> and <a href='https://x'>a link</a>.</p>", false],
    ["", false],
  ])("%s framed: %s", (html, framed) => expect(decideFramed(html)).toBe(framed));
});

describe("colours", () => {
  it.each([
    ["#fff", { r: 255, g: 255, b: 255 }],
    ["#102030", { r: 16, g: 32, b: 48 }],
    ["#10203080", { r: 16, g: 32, b: 48 }],
    ["ffffff", { r: 255, g: 255, b: 255 }],
    ["abc", { r: 170, g: 187, b: 204 }],
    ["rgb(300, 0, 10)", { r: 255, g: 0, b: 10 }],
    ["rgba(1,2,3,0.5)", { r: 1, g: 2, b: 3 }],
    ["red", null],
    ["#ggg", null],
  ])("%s parses to %j", (text, colour) => expect(parseColour(text)).toEqual(colour));

  it.each([
    ['<body style="background-color:#000">', 0],
    ['<body bgcolor="#ffffff">', 1],
    ['<body style="background: red" bgcolor="#000000">', 0], // unparseable declaration, the attribute wins
    ['<body><table width="100%" bgcolor="#111111">', 0.067],
    ['<body><table width="100%" height="20" bgcolor="#111111">', null], // a thin bar is no background
    ['<body><table width="600" bgcolor="#111111">', null],
    ["<p>plain</p>", null],
  ])("%s declares lightness %s", (html, lightness) => {
    const found = declaredBackgroundLightness(html);
    if (lightness === null) expect(found).toBeNull();
    else expect(found).toBeCloseTo(lightness, 2);
  });

  it.each([
    ['<div style="background-color:#fafafa">', true],
    ['<div style="background-color:#222">', false],
    ['<div style="background-image:url(data:x)">', false],
    ['<td background="data:x">', false],
    ['<p style="color:#333">', true],
  ])("%s can be re-themed: %s", (html, rethemable) => expect(canBeRethemed(html)).toBe(rethemable));

  it("decides the dark flags from the theme and the sender's own dark styles", () => {
    const darkStyles = "<style>@media (prefers-color-scheme: dark){p{color:#fff}}</style>";
    expect(frameFlags(darkStyles, "light", true)).toEqual({ dark: false, frameDark: false, retheme: false });
    expect(frameFlags(darkStyles, "dark", true)).toEqual({ dark: true, frameDark: true, retheme: false });
    expect(frameFlags("<p style='color:#333'>x</p>", "dark", true)).toEqual({ dark: false, frameDark: true, retheme: true });
    expect(frameFlags("<p style='color:#333'>x</p>", "dark", false)).toEqual({ dark: false, frameDark: false, retheme: false });
    expect(frameFlags('<body bgcolor="#000">x', "dark", false)).toEqual({ dark: false, frameDark: true, retheme: false });
  });
});

describe("text bodies", () => {
  it.each([
    ["Thanks, confirmed.\n\nOn Mon, Jan 5, 2026 at 9:00 AM Ann <ann@x.example> wrote:\n> the plan", "Thanks, confirmed.\n"],
    ["Fine by me.\n> quoted line\n> more", "Fine by me."],
    ["See below\n----- Original Message -----\nFrom: b", "See below"],
    ["> starts with a quote\nanswer", "> starts with a quote\nanswer"],
    ["\nOn Mon Ann wrote:\n> all quote", "\nOn Mon Ann wrote:\n> all quote"], // nothing would be left
    ["No quote here at all.", "No quote here at all."],
  ])("cuts %j to %j", (text, kept) => expect(cutQuote(text)).toBe(kept));

  it.each([
    ["Plan attached.\n\nBest regards,\nAnn Lee\n+1 415 555 0100", 2],
    ["Plan attached.\n\nBest regards, and let us know by Friday whether the plan works for you.\nAnn", -1],
    ["Here is how to reach me.\nMy details:\n+1 415 555 0100\n12 Harbour Road, Leith", -1],
    ["Looks good.\n--\nAnn Lee\nCEO, Hollowpine", 1],
    ["--\nonly a signature\nline", -1], // no real content before the delimiter
    ["Quick answer: yes.\nSent from my phone", 1],
    ["One line only", -1],
    ["Meeting moved to 3pm.\n\nAnn Lee\nann@hollowpine.example\n+44 20 7946 0958", 2],
    ["See the attached draft.\nThanks!\nAnn", 1],
    ["Body text here.\nThanks\nAnn\nThis is a much longer line that keeps going. It has two sentences in it.", -1],
  ])("signature of %j starts at line %i", (text, start) => expect(signatureStart(text)).toBe(start));

  it.each([
    ["see https://x.example/a.", [{ text: "see " }, { text: "https://x.example/a", href: "https://x.example/a" }, { text: "." }]],
    ["mail ann@x.example, now", [{ text: "mail " }, { text: "ann@x.example", href: "mailto:ann@x.example" }, { text: ", now" }]],
    ["go to www.x.org!", [{ text: "go to " }, { text: "www.x.org", href: "https://www.x.org" }, { text: "!" }]],
    ["(docs at hollowpine.io/start)", [{ text: "(docs at " }, { text: "hollowpine.io/start", href: "https://hollowpine.io/start" }, { text: ")" }]],
    ["Visit Us.www.site.com today", [{ text: "Visit Us." }, { text: "www.site.com", href: "https://www.site.com" }, { text: " today" }]],
    ["file.txt and v1.2 are not links", [{ text: "file.txt and v1.2 are not links" }]],
  ])("links in %j", (text, runs) => expect(linkify(text)).toEqual(runs));
});

describe("links and heights", () => {
  it.each([
    ["mailto:ann@x.example?subject=Hi", "mailto"],
    ["https://x.example", "external"],
    ["HTTP://x.example", "external"],
    ["tel:+14155550100", "external"],
    ["javascript:alert(1)", "ignored"],
    ["blocked:alert(1)", "ignored"],
    ["file:///etc/passwd", "ignored"],
    ["relative/path", "ignored"],
  ])("%s is %s", (href, kind) => expect(linkKind(href)).toBe(kind));

  it("clamps, ignores 1 px changes and settles an alternating layout on the larger height", () => {
    let state = { height: 120, history: [] as number[] };
    state = applyReportedHeight(state, 10, false);
    expect(state.height).toBe(60);
    state = applyReportedHeight(state, 99999, false);
    expect(state.height).toBe(20000);
    state = applyReportedHeight(state, 20001, false);
    expect(state.height).toBe(20000);
    state = applyReportedHeight({ height: 400, history: [] }, 401, false);
    expect(state.height).toBe(400);
    state = applyReportedHeight(state, 500, false);
    state = applyReportedHeight(state, 600, false);
    state = applyReportedHeight(state, 500, false); // seen before: the larger of those and this one
    expect(state.height).toBe(600);
    state = applyReportedHeight(state, 300, true); // a fold toggle applies at once and forgets
    expect(state).toEqual({ height: 300, history: [] });
    for (const height of [100, 200, 300, 400, 500, 600, 700]) state = applyReportedHeight(state, height, false);
    expect(state.history).toEqual([200, 300, 400, 500, 600, 700]);
  });
});
