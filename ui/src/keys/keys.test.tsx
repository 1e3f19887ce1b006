// The key listener and the panels in jsdom over the state mirror: what reaches the controller, which
// keys keep their default, and what the palette and the shortcut list draw and run.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { applyState, initialSlices, resetState } from "../state";
import type { ActionRecord, Slices, ThreadRow } from "../state-types";
import { configureKeys, installKeys, replayKey } from "./listener";
import { KeyPanels } from "./panels";

let container: HTMLElement;
let sent: ActionRecord[];
let uninstall: () => void;
let version = 0;

function show(slices: Partial<Slices>): void {
  version += 1;
  const frames = Object.fromEntries(Object.entries(slices).map(([name, value]) => [name, { v: version, value }]));
  act(() => applyState({ slices: frames }));
}

const row = (id: string): ThreadRow =>
  ({ id, last_ts: 0, subject: id, from_name: "", from_addr: "", snippet: "", msg_count: 1, unread: false, starred: false, labels: ["INBOX"] }) as unknown as ThreadRow;

function listScreen(supported: string[], overlays: Partial<Slices["overlays"]> = {}): void {
  const base = initialSlices();
  show({
    nav: { ...base.nav, home: false },
    list: { ...base.list, rows: [row("t1"), row("t2"), row("t3")] },
    listCursor: { cursor: 0, selection: [] },
    overlays: { ...base.overlays, ...overlays },
    actions: { supported },
  });
}

// Dispatches a keydown on `target` (it bubbles to the window) and says whether its default was cancelled.
function press(target: EventTarget, init: KeyboardEventInit): boolean {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(event);
  });
  return event.defaultPrevented;
}

beforeEach(() => {
  resetState();
  version = 0;
  sent = [];
  configureKeys({ mac: false, send: (action) => sent.push(action) });
  uninstall = installKeys(window);
  container = document.createElement("div");
  document.body.appendChild(container);
});

afterEach(() => {
  act(() => render(null, container));
  container.remove();
  uninstall();
});

describe("the window key listener", () => {
  it("cancels the default and dispatches a supported action; a Russian у on KeyE archives", () => {
    listScreen(["archive", "cursor"]);
    expect(press(document.body, { key: "у", code: "KeyE" })).toBe(true);
    expect(press(document.body, { key: "k", code: "KeyK" })).toBe(true);
    expect(sent).toEqual([{ t: "archive" }, { t: "cursor", to: 1 }]);
  });

  it("three quick moves go three rows though the mirror has not moved yet, and a refusal resets the base", async () => {
    const base = initialSlices();
    const rows = ["t1", "t2", "t3", "t4", "t5", "t6"].map(row);
    show({ nav: { ...base.nav, home: false }, list: { ...base.list, rows }, listCursor: { cursor: 1, selection: [] }, actions: { supported: ["cursor"] } });
    const answers: ((taken: boolean) => void)[] = [];
    configureKeys({
      send: (action) => {
        sent.push(action);
        return new Promise<boolean>((resolve) => answers.push(resolve));
      },
    });
    for (const key of ["k", "k", "k", "j"]) press(document.body, { key, code: `Key${key.toUpperCase()}` });
    expect(sent).toEqual([2, 3, 4, 3].map((to) => ({ t: "cursor", to })));
    // The controller shows the first move only; the next key still builds on the last one sent.
    show({ listCursor: { cursor: 2, selection: [] } });
    press(document.body, { key: "k", code: "KeyK" });
    expect(sent.at(-1)).toEqual({ t: "cursor", to: 4 });
    // It refuses a move: the mirror is the truth again.
    act(() => answers[0]!(false));
    await Promise.resolve();
    press(document.body, { key: "k", code: "KeyK" });
    expect(sent.at(-1)).toEqual({ t: "cursor", to: 3 });
  });

  it("drops an action the controller does not support and leaves the key's default alone", () => {
    listScreen(["archive"]);
    expect(press(document.body, { key: "s", code: "KeyS" })).toBe(false);
    expect(press(document.body, { key: "PageDown", code: "PageDown" })).toBe(false);
    expect(sent).toEqual([]);
  });

  it("leaves keys typed into a text field to the field", () => {
    listScreen(["archive", "cursor", "trash", "undo", "snooze.open", "back", "palette.toggle"]);
    const field = document.createElement("input");
    field.type = "text";
    container.appendChild(field);
    field.focus();
    const keys: KeyboardEventInit[] = [
      { key: "e", code: "KeyE" },
      { key: "k", code: "KeyK" },
      { key: "#", code: "Digit3", shiftKey: true },
      { key: "z", code: "KeyZ" },
      { key: "h", code: "KeyH" },
      { key: "Escape", code: "Escape" },
      { key: "End", code: "End" },
      { key: "@", code: "KeyQ", ctrlKey: true, altKey: true }, // AltGr+Q
    ];
    expect(keys.map((init) => press(field, init))).toEqual(keys.map(() => false));
    expect(sent).toEqual([]);
    // ⌘K (Ctrl+K here) is still a command while typing.
    expect(press(field, { key: "k", code: "KeyK", ctrlKey: true })).toBe(true);
    expect(sent).toEqual([{ t: "palette.toggle" }]);
  });

  it("skips a key a view already handled and keys of an input method's composition", () => {
    listScreen(["archive"]);
    const handled = new KeyboardEvent("keydown", { key: "e", code: "KeyE", bubbles: true, cancelable: true });
    handled.preventDefault();
    act(() => {
      document.body.dispatchEvent(handled);
    });
    press(document.body, { key: "e", code: "KeyE", isComposing: true });
    expect(sent).toEqual([]);
  });

  it("passes keys replayed from a message frame through the same model", () => {
    listScreen(["archive", "star"]);
    expect(replayKey({ key: "e", code: "KeyE", shiftKey: false, ctrlKey: false, altKey: false, metaKey: false })).toBe(true);
    expect(replayKey({ key: "x", code: "KeyX", shiftKey: false, ctrlKey: false, altKey: false, metaKey: false })).toBe(false);
    expect(sent).toEqual([{ t: "archive" }]);
  });
});

describe("the command palette", () => {
  function openPalette(supported: string[]): HTMLInputElement {
    listScreen(supported, { palette: true });
    act(() => render(<KeyPanels />, container));
    const input = container.querySelector<HTMLInputElement>(".palette-input")!;
    expect(document.activeElement).toBe(input);
    return input;
  }

  function type(input: HTMLInputElement, value: string): void {
    act(() => {
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }

  const labels = () => [...container.querySelectorAll(".picker-row .picker-name")].map((e) => e.textContent);
  const highlighted = () => container.querySelector(".picker-row.highlight .picker-name")?.textContent;

  it("lists only commands the controller supports, with Ctrl+ for ⌘ off macOS", () => {
    openPalette(["archive", "theme", "settings.open", "palette.close"]);
    expect(labels()).toEqual(["Archive thread", "Toggle dark mode", "Settings"]);
    const hints = [...container.querySelectorAll(".picker-row .keycap")].map((e) => e.textContent);
    expect(hints).toEqual(["E", "Ctrl+⇧D", "Ctrl+,"]);
    expect(container.querySelector(".palette-mode")?.textContent).toBe("Command");
  });

  it('"arch" and Enter archives, closing the palette first', () => {
    const input = openPalette(["archive", "star", "palette.close"]);
    type(input, "arch");
    expect(labels()).toEqual(["Archive thread"]);
    expect(press(input, { key: "Enter", code: "Enter" })).toBe(true);
    expect(sent).toEqual([{ t: "palette.close" }, { t: "archive" }]);
  });

  it("runs through palette.run when the controller carries it out", () => {
    const input = openPalette(["palette.run", "palette.close", "archive", "deep"]);
    type(input, "arch");
    press(input, { key: "Enter", code: "Enter" });
    // "Deep research this thread" also contains "arch"; the first match runs.
    expect(sent).toEqual([{ t: "palette.run", id: "archive" }]);
  });

  it("moves the highlight with ↓ ↑ and Ctrl+N, within the matches, and Enter runs the highlighted one", () => {
    const input = openPalette(["markUnread", "markRead", "spam"]);
    type(input, "mark");
    expect(labels()).toEqual(["Mark as spam", "Mark as unread", "Mark as read"]);
    press(input, { key: "ArrowDown", code: "ArrowDown" });
    press(input, { key: "n", code: "KeyN", ctrlKey: true });
    press(input, { key: "ArrowDown", code: "ArrowDown" });
    expect(highlighted()).toBe("Mark as read");
    expect(press(input, { key: "ArrowUp", code: "ArrowUp" })).toBe(true);
    expect(highlighted()).toBe("Mark as unread");
    type(input, "mark a");
    expect(highlighted()).toBe("Mark as spam"); // typing resets the highlight
    press(input, { key: "ArrowDown", code: "ArrowDown" });
    press(input, { key: "Enter", code: "Enter" });
    expect(sent).toEqual([{ t: "markUnread", back: true }]);
  });

  it("turns a question into an ask with its text", () => {
    const input = openPalette(["archive", "palette.ask"]);
    type(input, "who wrote about the lease");
    expect(container.querySelector(".palette-mode")?.textContent).toBe("Answer");
    expect(container.querySelector(".picker-empty")?.textContent).toBe("↵ to ask this question over your mailbox.");
    expect(container.querySelector(".palette-footer")?.textContent).toContain("↵ ask");
    press(input, { key: "Enter", code: "Enter" });
    expect(sent).toEqual([{ t: "palette.ask", query: "who wrote about the lease" }]);
  });

  it("says how to ask when nothing matches a short query, and Enter does nothing", () => {
    const input = openPalette(["archive", "palette.ask"]);
    type(input, "lease");
    expect(container.querySelector(".picker-empty")?.textContent).toContain("No command matches.");
    expect(press(input, { key: "Enter", code: "Enter" })).toBe(false);
    expect(sent).toEqual([]);
  });

  it("clicking a command runs it; clicking outside closes", () => {
    openPalette(["star", "palette.close"]);
    act(() => (container.querySelector(".picker-row") as HTMLButtonElement).click());
    act(() => {
      container.querySelector(".scrim")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(sent).toEqual([{ t: "palette.close" }, { t: "star" }, { t: "palette.close" }]);
  });
});

describe("the shortcut list", () => {
  it("draws its groups in order with Ctrl+ off macOS, and esc toggles it", () => {
    listScreen(["help.toggle"], { help: true });
    act(() => render(<KeyPanels />, container));
    const groups = [...container.querySelectorAll(".shortcut-group-title")].map((e) => e.textContent);
    expect(groups).toEqual(["Move", "Triage", "Write", "Calendar", "Find", "Format", "Home", "App"]);
    const format = container.querySelectorAll(".shortcut-group")[5]!;
    expect(format.querySelector(".shortcut-row")?.textContent).toBe("Ctrl+Bboldwhile writing");
    expect(press(document.body, { key: "Escape", code: "Escape" })).toBe(true);
    expect(sent).toEqual([{ t: "help.toggle" }]);
  });
});
