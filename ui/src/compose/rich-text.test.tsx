// The rich text box's reports: a burst of typing is reported once, after it pauses, so the
// controller's save never runs per key; keys that act on the text and leaving the box report at once.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { QuietTimer } from "./quiet-timer";
import { RichText, activeAt, holdsNothing } from "./rich-text";

describe("the quiet timer", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs once, a full delay after the last poke, and not after a cancel", () => {
    const runs: number[] = [];
    const timer = new QuietTimer(500, () => runs.push(Date.now()));
    const start = Date.now();
    for (let key = 0; key < 40; key++) {
      timer.poke();
      vi.advanceTimersByTime(100);
    }
    expect(runs).toEqual([]);
    vi.advanceTimersByTime(399);
    expect(runs).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(runs).toEqual([start + 3900 + 500]); // the last poke was at 3,900 ms
    timer.poke();
    timer.cancel();
    vi.advanceTimersByTime(2000);
    expect(runs).toHaveLength(1);
  });
});

describe("reports of the rich text box", () => {
  let container: HTMLElement;
  let reports: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    reports = [];
    container = document.createElement("div");
    document.body.appendChild(container);
    act(() => render(<RichText html={null} text="" placeholder="Write your reply…" label="Reply" onChange={(_html, text) => reports.push(text)} />, container));
  });
  afterEach(() => {
    act(() => render(null, container));
    container.remove();
    vi.useRealTimers();
  });

  const area = () => container.querySelector<HTMLElement>(".rich-text-area")!;
  function type(text: string): void {
    for (const character of text) {
      act(() => {
        area().append(character);
        area().dispatchEvent(new Event("input", { bubbles: true }));
      });
      vi.advanceTimersByTime(60);
    }
  }

  it("reports a burst of typing once, after it pauses", () => {
    type("See you on Friday");
    expect(reports).toEqual([]);
    act(() => void vi.advanceTimersByTime(500));
    expect(reports).toEqual(["See you on Friday"]);
    expect(area().classList.contains("is-empty")).toBe(false);
  });

  it("reports at once before Ctrl+Enter and on leaving the box, and only what changed", () => {
    type("Hello");
    act(() => void area().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true })));
    expect(reports).toEqual(["Hello"]);
    act(() => void area().dispatchEvent(new Event("blur")));
    act(() => void vi.advanceTimersByTime(1000));
    expect(reports).toEqual(["Hello"]);
  });

  it.each([
    ["nothing", "", true],
    ["an empty line", "<div><br></div>", true],
    ["text deep in a block", "<div><b></b><b>x</b></div>", false],
    ["an image alone", '<img src="data:image/png;base64,AA==">', false],
    ["an empty list item", "<ul><li></li></ul>", false],
  ])("counts %s as empty: %s", (_name, html, empty) => {
    const root = document.createElement("div");
    root.innerHTML = html;
    expect(holdsNothing(root)).toBe(empty);
  });
});

describe("the toolbar's states at a caret", () => {
  const OFF = { bold: false, italic: false, underline: false, strikeThrough: false, insertUnorderedList: false, insertOrderedList: false, quote: false, code: false };
  it.each([
    ["plain text", "<div>plain<span>x</span></div>", {}],
    ["bold and italic, either spelling", "<div><strong>a<i><span>x</span></i></strong></div>", { bold: true, italic: true }],
    ["underline and strikethrough", "<div><u>a<del><span>x</span></del></u></div>", { underline: true, strikeThrough: true }],
    ["the innermost list's kind only", "<ul><li>a<ol><li><span>x</span></li></ol></li></ul>", { insertOrderedList: true }],
    ["a bulleted list in a quote", "<blockquote><ul><li><span>x</span></li></ul></blockquote>", { insertUnorderedList: true, quote: true }],
    ["code", "<div><code><span>x</span></code></div>", { code: true }],
  ])("%s", (_name, html, on) => {
    const root = document.createElement("div");
    root.innerHTML = html;
    const caret = root.querySelector("span")!.firstChild!;
    expect(activeAt(caret, root)).toEqual({ ...OFF, ...on });
  });

  it("reads nothing above the box", () => {
    const outer = document.createElement("b");
    const root = outer.appendChild(document.createElement("div"));
    root.innerHTML = "<div><span>x</span></div>";
    expect(activeAt(root.querySelector("span")!.firstChild, root)).toEqual(OFF);
  });
});
