import { describe, expect, it } from "vitest";

import { boundedText, fitsFrame, markupShape, MAX_FRAMED_DEPTH, MAX_FRAMED_ELEMENTS, MAX_FRAMED_HTML, MAX_SHOWN_TEXT } from "./bounds";

describe("markup a frame takes on", () => {
  const newsletterRow = '<tr><td class="c" style="padding:8px"><a href="https://example.com/x"><img src="cid:logo" width="40"></a><p>Item text<br>more</td></tr>';
  it.each([
    ["a newsletter of 3,000 rows", `<table>${newsletterRow.repeat(3000)}</table>`, true],
    ["tables nested 40 deep", "<table><tr><td>".repeat(40) + "x" + "</td></tr></table>".repeat(40), true],
    ["unclosed paragraphs, cells and list items do not count as depth", "<table>" + "<tr><td>a<td>b<p>c<li>d".repeat(2000) + "</table>", true],
    ["a body over the size bound", "<table><tr><td>" + "x".repeat(MAX_FRAMED_HTML) + "</td></tr></table>", false],
    ["100,000 nested divs in 1.1 MB", "<div>".repeat(100_000) + "deep" + "</div>".repeat(100_000), false],
    ["divs nested one past the depth bound", "<div>".repeat(MAX_FRAMED_DEPTH + 1) + "x" + "</div>".repeat(MAX_FRAMED_DEPTH + 1), false],
    ["unclosed fonts past the depth bound", "<table><tr><td>" + "<font color=red>x".repeat(MAX_FRAMED_DEPTH + 1), false],
    ["one element past the count bound", "<span>x</span>".repeat(MAX_FRAMED_ELEMENTS + 1), false],
  ])("%s: framed %s", (_, html, framed) => {
    expect(fitsFrame(html)).toBe(framed);
  });

  it("counts start tags and the nesting as written, skipping comments and self-closed tags", () => {
    expect(markupShape("<div><span>a</span><br><img src=x /><!-- <div><div> --><svg><path d='M0'/></svg></div>")).toEqual({ elements: 6, depth: 2 });
  });

  it("stops scanning once a limit is passed", () => {
    expect(markupShape("<div>".repeat(1000), { elements: Infinity, depth: 10 })).toEqual({ elements: 11, depth: 11 });
  });
});

describe("text bodies past the bound", () => {
  it("draws short texts whole", () => {
    expect(boundedText("Hello\nthere")).toEqual({ text: "Hello\nthere", leftOut: 0 });
  });

  it("cuts a long text at a line break near the bound and says how much was left out", () => {
    const line = "x".repeat(99) + "\n";
    const text = line.repeat(Math.ceil((MAX_SHOWN_TEXT * 3) / line.length));
    const shown = boundedText(text);
    expect(shown.text.length).toBeLessThanOrEqual(MAX_SHOWN_TEXT);
    expect(shown.text.endsWith("x")).toBe(true);
    expect(shown.text.length + shown.leftOut).toBe(text.length);
  });

  it("cuts a text without line breaks at the bound itself", () => {
    const shown = boundedText("y".repeat(MAX_SHOWN_TEXT + 10));
    expect(shown).toEqual({ text: "y".repeat(MAX_SHOWN_TEXT), leftOut: 10 });
  });
});
