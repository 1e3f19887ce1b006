// The body component in jsdom: which view a body gets, the frame's isolation attributes, the
// remote-images button, the text body's fold and links, and that only the frame's own window is heard.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";

import { MessageBody, SHOW_IMAGES_LABEL } from "./message-body";

const base = { text: "", images: false, theme: "light" as const, retheme: true, collapseQuoted: true, find: null };
let host: HTMLDivElement;

function show(props: Partial<Parameters<typeof MessageBody>[0]> & { html: string | null }) {
  host = document.createElement("div");
  document.body.append(host);
  act(() => render(<MessageBody {...base} {...props} />, host));
  return host;
}

afterEach(() => {
  render(null, host);
  host.remove();
});

describe("message body", () => {
  it("frames a laid-out body in a script-only sandbox with the remote-images button", () => {
    const shown = show({ html: '<table><tr><td><img src="https://x.example/p.gif">Hi</td></tr></table>' });
    const frame = shown.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("title")).toBe("message");
    expect(frame.style.height).toBe("120px");
    expect(frame.getAttribute("srcdoc")).toContain('data-blocked-src="https://x.example/p.gif"');
    expect(shown.querySelector("button.show-images")?.textContent).toBe(SHOW_IMAGES_LABEL);
  });

  it("shows no button when images are allowed and nothing remote is left", () => {
    expect(show({ html: '<table><tr><td><img src="https://x.example/p.gif"></td></tr></table>', images: true }).querySelector("button.show-images")).toBeNull();
    render(null, host);
    host.remove();
    expect(show({ html: '<table><tr><td><img src="cid:a"></td></tr></table>' }).querySelector("button.show-images")).toBeNull();
  });

  it("shows a plain body as text with live links and the signature folded", () => {
    const shown = show({ html: null, text: "See https://x.example/plan for details.\n\nBest regards,\nAnn Lee\n+1 415 555 0100" });
    expect(shown.querySelector("iframe")).toBeNull();
    expect(shown.querySelector("a")?.getAttribute("href")).toBe("https://x.example/plan");
    const toggle = shown.querySelector<HTMLButtonElement>("button.signature-toggle")!;
    expect(toggle.title).toBe("Show the signature");
    expect(shown.textContent).not.toContain("Ann Lee");
    act(() => toggle.click());
    expect(shown.textContent).toContain("Ann Lee");
  });

  it("shows the text when its own frame finds nothing to show, and not when another window says so", () => {
    const shown = show({ html: "<table><tr><td><frameset></frameset></td></tr></table>", text: "This message has no text." });
    const frame = shown.querySelector("iframe")!;
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data: { __veltrin: "empty" }, source: window }));
    });
    expect(shown.querySelector("iframe")).not.toBeNull();
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data: { __veltrin: "empty" }, source: frame.contentWindow }));
    });
    expect(shown.querySelector("iframe")).toBeNull();
    expect(shown.querySelector(".body-text")?.textContent).toBe("This message has no text.");
  });

  it("ignores height messages that do not come from its own frame", () => {
    const shown = show({ html: "<table><tr><td>x</td></tr></table>" });
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data: { __veltrin: "h", h: 900, user: true }, source: window }));
    });
    expect(shown.querySelector("iframe")!.style.height).toBe("120px");
  });
});
