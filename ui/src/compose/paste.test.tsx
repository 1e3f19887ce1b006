// What one paste or drop may put into the rich text box: the bounds, and the box keeping to them.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { NOTE_HTML_AS_TEXT, PASTE_HTML_LIMIT, PASTE_IMAGE_BYTES, PASTE_IMAGE_COUNT, boundText, chooseImages, keepsFormatting } from "./paste";
import { RichText } from "./rich-text";

describe("paste bounds", () => {
  it("keeps the formatting of markup up to the limit only", () => {
    expect(keepsFormatting("<b>x</b>")).toBe(true);
    expect(keepsFormatting("x".repeat(PASTE_HTML_LIMIT + 1))).toBe(false);
  });

  it.each([
    ["short text stays whole", "hello", 10, "hello", null],
    ["long text is cut with a note", "abcdefghijkl", 5, "abcde", "Only the first 5 characters were pasted."],
    ["a cut never splits an emoji", "abcd😀efg", 5, "abcd", "Only the first 5 characters were pasted."],
  ])("%s", (_name, text, limit, kept, note) => {
    expect(boundText(text, limit)).toEqual({ text: kept, note });
  });

  it.each([
    ["a few small images all go in", Array.from({ length: 3 }, () => ({ size: 1000 })), 3, null],
    ["fifty images: the first ten", Array.from({ length: 50 }, () => ({ size: 1000 })), PASTE_IMAGE_COUNT, "Only 10 of 50 images went in; attach the others instead."],
    ["a large image is skipped, smaller ones after it still fit", [{ size: 1000 }, { size: PASTE_IMAGE_BYTES }, { size: 1000 }], 2, "Only 2 of 3 images went in; attach the others instead."],
  ])("%s", (_name, files, count, note) => {
    const chosen = chooseImages(files);
    expect(chosen.taken).toHaveLength(count);
    expect(chosen.note).toBe(note);
  });
});

describe("pasting into the rich text box", () => {
  let container: HTMLElement;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    act(() => render(<RichText html={null} text="" placeholder="Write your reply…" label="Reply" onChange={() => {}} />, container));
  });
  afterEach(() => {
    act(() => render(null, container));
    container.remove();
  });

  function paste(data: Record<string, string>): void {
    const event = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "clipboardData", { value: { getData: (type: string) => data[type] ?? "", files: [] } });
    act(() => void container.querySelector(".rich-text-area")!.dispatchEvent(event));
  }

  it("keeps the formatting of a small page", () => {
    paste({ "text/html": "<p>Hi <b>there</b><script>steal()</script></p>", "text/plain": "Hi there" });
    expect(container.querySelector(".rich-text-area b")?.textContent).toBe("there");
    expect(container.querySelector(".rich-text-note")).toBeNull();
  });

  it("takes the clipboard's own text of a 5 MB page, cut, and says so", () => {
    paste({ "text/html": `<p>${"<b>x</b>".repeat(700_000)}</p>`, "text/plain": "y".repeat(5 * 1024 * 1024) });
    expect(container.querySelector(".rich-text-area b")).toBeNull();
    expect(container.querySelector(".rich-text-area")!.textContent).toBe("y".repeat(100_000));
    expect(container.querySelector(".rich-text-note")?.textContent).toBe(`${NOTE_HTML_AS_TEXT} Only the first 100,000 characters were pasted.`);
  });

  it("reads a 5 MB page without its own plain text as text, cut, and says so", () => {
    const story = "<div style='color:red'><b>Story</b> text of a very long page <img src='https://x.example/p.png'></div>\n";
    const html = `<html><head><style>p{}</style><script>steal()</script></head><body>${story.repeat(Math.ceil((5 * 1024 * 1024) / story.length))}</body></html>`;
    paste({ "text/html": html });
    const area = container.querySelector(".rich-text-area")!;
    expect(area.querySelector("b, img, div, script")).toBeNull();
    // The cut text went in with its line breaks as `br`s, which the text content leaves out.
    expect(area.textContent!.length).toBeLessThanOrEqual(100_000);
    expect(area.textContent!.length).toBeGreaterThan(90_000);
    expect(area.textContent).not.toContain("steal()");
    expect(container.querySelector(".rich-text-note")?.textContent).toBe(`${NOTE_HTML_AS_TEXT} Only the first 100,000 characters were pasted.`);
    // jsdom parses the start of the page far slower than a browser engine does.
  }, 60_000);
});
