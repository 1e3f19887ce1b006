// The views rendered from a fixture state in jsdom: what they draw, and the action records they send.
import { options, render, type VNode } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { setActionSender } from "../actions";
import { fixtureSlices, fixtureThread, payloadOf } from "../fixtures/mailbox";
import { configureKeys } from "../keys/listener";
import { applyState, resetState } from "../state";
import type { ActionRecord, Slices } from "../state-types";
import { sameRow } from "./thread-list";
import { Window } from "./window";

const NOW = new Date(2026, 11, 16, 14, 30).getTime();
let container: HTMLElement;
let sent: ActionRecord[];
let version = 0;

function show(slices: Partial<Slices>): void {
  version += 1;
  act(() => applyState(payloadOf(slices, version)));
}

function mount(slices: Slices): void {
  show(slices);
  act(() => render(<Window />, container));
}

function text(selector: string): string[] {
  return [...container.querySelectorAll(selector)].map((element) => element.textContent ?? "");
}

function type(input: HTMLInputElement, value: string): void {
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function press(target: Element, key: string, init: KeyboardEventInit = {}): void {
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...init }));
  });
}

// jsdom lays nothing out and has no scrollIntoView; the views call it on the sidebar's entry.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

beforeEach(() => {
  resetState();
  version = 0;
  sent = [];
  setActionSender(async (action) => {
    sent.push(action);
    return null;
  });
  container = document.createElement("div");
  document.body.appendChild(container);
});

afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

describe("window", () => {
  it("titles the list with its name and count and lists streams, folders and labels", () => {
    mount(fixtureSlices(NOW, 60));
    expect(text(".top-title")).toEqual(["Needs reply · 60"]);
    expect(text(".sidebar nav[aria-label=Streams] .side-name")).toHaveLength(9);
    expect(text(".sidebar nav[aria-label=Folders] .side-name")).toEqual(["Inbox", "Starred", "Snoozed", "Sent", "Drafts", "Archive", "Spam", "Trash"]);
    expect(container.querySelector(".side-item.current")?.textContent).toContain("Needs reply");
    // Groups by name; Work's children stay folded; empty labels (Hiring, Receipts) and bracketed ones are left out.
    expect(text(".side-labels .label-row .side-name")).toEqual(["<img src=x onerror=alert(1)>", "Family", "Home", "Travel", "Work"]);
    expect(text(".side-labels .label-child")).toEqual([]);
  });

  it("keeps a label created this run in the tree with no threads yet", () => {
    const slices = fixtureSlices(NOW, 60);
    slices.labels = { ...slices.labels, kept: ["Label_8"] };
    mount(slices);
    expect(text(".side-labels .label-row .side-name")).toEqual(["<img src=x onerror=alert(1)>", "Family", "Home", "Receipts", "Travel", "Work"]);
  });

  it("never turns mail data into markup", () => {
    mount(fixtureSlices(NOW, 60));
    expect(container.querySelectorAll("img")).toHaveLength(0);
    expect(container.textContent).toContain("<img src=x onerror=alert(1)>");
  });

  it("shows the sorting footer with its segments and rate", () => {
    mount(fixtureSlices(NOW, 10));
    expect(text(".side-footer .footer-title")).toEqual(["Sorting your mail"]);
    expect(text(".side-footer .footer-line")).toEqual(["42 threads left to sort"]);
    expect(container.querySelectorAll(".segments span.lit")).toHaveLength(12); // 16 × 127 ÷ 169, rounded
    expect(text(".footer-rate")).toEqual(["about 36 a minute · mail is readable now"]);
  });
});

describe("thread list", () => {
  it("draws only a window of a 5,000-row list, each row at its index's offset in a box of the whole list's height", () => {
    mount(fixtureSlices(NOW, 5000));
    const drawn = [...container.querySelectorAll<HTMLElement>(".row")];
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(120);
    const canvas = container.querySelector(".rows-canvas") as HTMLElement;
    expect(parseInt(canvas.style.height, 10)).toBe(5000 * 48);
    for (const row of drawn) expect(row.style.transform).toBe(`translateY(${Number(row.dataset.index) * 48}px)`);
  });

  it("leaves a list scrolled with the mouse where it is when rows arrive, and follows the cursor when it moves", () => {
    const slices = fixtureSlices(NOW, 5000);
    mount(slices);
    const rows = container.querySelector(".rows") as HTMLElement;
    // jsdom lays nothing out: the scroll offset and the viewport's height are played here.
    let top = 0;
    Object.defineProperty(rows, "scrollTop", { get: () => top, set: (value: number) => void (top = value), configurable: true });
    Object.defineProperty(rows, "clientHeight", { get: () => 480, configurable: true });
    top = 4800;
    act(() => void rows.dispatchEvent(new Event("scroll")));
    show({ list: { ...slices.list, rows: fixtureSlices(NOW, 5010).list.rows } });
    expect(top).toBe(4800);
    show({ listCursor: { cursor: 1, selection: [] } });
    expect(top).toBe(48);
  });

  it("sends thread.open on a click, select.row with a modifier, and row.star from the star", () => {
    mount(fixtureSlices(NOW, 20));
    const third = container.querySelector('.row[data-index="2"]') as HTMLElement;
    act(() => void third.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    act(() => void third.dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
    act(() => void third.dispatchEvent(new MouseEvent("click", { bubbles: true, metaKey: true })));
    act(() => void third.dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true })));
    act(() => (third.querySelector(".row-star") as HTMLElement).click());
    expect(sent).toEqual([
      { t: "thread.open", threadId: "t2" },
      { t: "select.row", threadId: "t2" },
      { t: "select.row", threadId: "t2" },
      { t: "select.row", threadId: "t2" },
      { t: "row.star", threadId: "t2" },
    ]);
  });

  it("draws the row elements: chips, due, snooze return, draft and reply chips, count, date", () => {
    mount(fixtureSlices(NOW, 20));
    const first = container.querySelector('.row[data-index="0"]')!;
    expect(first.querySelector(".row-subject")?.textContent).toBe("Q3 contract renewal — redlines attached");
    // "Home/Clients" also ends in "Clients", so the chip carries the whole name.
    expect(text('.row[data-index="0"] .chip.tag')).toEqual(["Work/Clients"]);
    expect(first.querySelector(".chip.reply")?.textContent).toBe("Reply");
    expect(text('.row[data-index="2"] .chip.tag')).toHaveLength(3);
    expect(container.querySelector('.row[data-index="1"] .chip.due')?.textContent).toBe("Due tomorrow");
    const snooze = container.querySelector('.row[data-index="9"] .chip.snooze')!;
    expect(snooze.textContent).toMatch(/^Tomorrow · \d\d:\d\d$/);
    expect(snooze.getAttribute("title")).toBe(`Comes back ${snooze.textContent}`);
    expect(container.querySelector('.row[data-index="8"] .row-subject')?.textContent).toBe("(no subject)");
    expect(container.querySelector('.row[data-index="6"] .chip.draft')?.textContent).toBe("Draft");
  });

  it.each([
    ["Comfy", 48, 20],
    ["Compact", 32, 0],
    ["Bars", 38, 0],
  ])("%s rows are %i px high with %i snippets", (density, height, snippets) => {
    const slices = fixtureSlices(NOW, 20);
    slices.settings = { prefs: { density } };
    mount(slices);
    expect((container.querySelector(".thread-list") as HTMLElement).style.getPropertyValue("--row-h")).toBe(`${height}px`);
    expect(container.querySelectorAll(".row-snippet")).toHaveLength(snippets);
  });

  it("keeps the selection boxes visible once any row is selected", () => {
    const slices = fixtureSlices(NOW, 20);
    slices.listCursor = { ...slices.listCursor, selection: ["t1", "t3"] };
    mount(slices);
    expect(container.querySelectorAll(".row.selecting")).toHaveLength(20);
    expect(text(".row.selected .row-check")).toEqual(["✓", "✓"]);
  });

  it("says why an empty stream is empty", () => {
    const slices = fixtureSlices(NOW, 0);
    slices.nav = { ...slices.nav, stream: 2 };
    mount(slices);
    expect(text(".empty-list .empty-title")).toEqual(["All clear."]);
    expect(text(".empty-list .empty-line")).toEqual(["FYI is empty. Nothing is waiting on you."]);
    // 127 in the streams, 31 of them in FYI.
    expect(text(".empty-list .empty-small")).toEqual(["7 handled today · 96 left everywhere else"]);
  });
});

describe("home screen", () => {
  it("greets, counts and offers the first stream with threads", () => {
    const slices = fixtureSlices(NOW, 10);
    slices.nav = { ...slices.nav, home: true };
    mount(slices);
    expect(text(".home-greeting")[0]).toMatch(/^Good (morning|afternoon|evening), Ada$/);
    expect(text(".home-line")).toEqual(["127 conversations sorted, 42 still sorting."]);
    expect(text(".home-quiet")).toEqual(["Nothing needs you today."]);
    expect(text(".home-buttons button")).toEqual(["Open Needs reply · 14 ↵", "All mail · esc"]);
  });
});

describe("agent card", () => {
  it.each([
    [null, []],
    [{ provider: "claude", installed: true, otherUsable: true }, []],
    [{ provider: "claude", installed: false, otherUsable: true }, ["Use codex", "Check again"]],
    [{ provider: "codex", installed: false, otherUsable: false }, ["Check again"]],
  ] as const)("%j", (agent, buttons) => {
    const slices = fixtureSlices(NOW, 5);
    slices.status = { ...slices.status, agent: agent === null ? null : { ...agent } };
    mount(slices);
    expect(text(".agent-card button")).toEqual(buttons);
    if (buttons.length > 0) {
      expect(text(".agent-title")).toEqual([`${agent!.provider} not found`]);
      act(() => (container.querySelector(".agent-card button") as HTMLElement).click());
      expect(sent).toEqual([buttons[0] === "Use codex" ? { t: "agent.use", provider: "codex" } : { t: "agent.check" }]);
    }
  });
});

describe("home screen alerts", () => {
  it("lists the first four alerts, counts the urgent ones, and goes to an alert's thread", () => {
    const slices = fixtureSlices(NOW, 10);
    slices.nav = { ...slices.nav, home: true };
    slices.alerts = {
      alerts: Array.from({ length: 5 }, (_, index) => ({
        id: `a${index}`,
        kind: "Follow-up",
        title: `Alert ${index}`,
        body: "Body",
        when: null,
        threadId: `t${index}`,
        opId: null,
        canRetry: false,
        urgent: index < 2,
      })),
    };
    mount(slices);
    expect(text(".home-heading-count")).toEqual(["5 · 2 today"]);
    expect(text(".alert-title")).toEqual(["Alert 0", "Alert 1", "Alert 2", "Alert 3"]);
    expect(text(".home-line")).toEqual(["127 conversations sorted, 42 still sorting · 2 things need you today."]);
    act(() => (container.querySelectorAll(".home-alert")[2] as HTMLElement).click());
    expect(sent).toEqual([{ t: "thread.goto", threadId: "t2" }]);
  });
});

describe("pickers", () => {
  it("the label picker marks 'on' only for labels on every target and applies the highlighted row", () => {
    const slices = fixtureSlices(NOW, 20);
    // t0 carries Label_2; t5 carries Label_2 too; t2 carries Label_5, Label_4, Label_1, Label_3.
    slices.listCursor = { ...slices.listCursor, selection: ["t0", "t5"] };
    slices.overlays = { ...slices.overlays, labelPicker: true };
    mount(slices);
    expect(text(".picker-title")).toEqual(["Label 2 threads"]);
    expect(text(".label-picker .picker-row.on .picker-name")).toEqual(["Work/Clients"]);
    const input = container.querySelector<HTMLInputElement>(".label-picker input")!;
    expect(input.getAttribute("autocomplete")).toBe("off");
    expect(input.getAttribute("name")).toBe("veltrin-label-filter");
    press(input, "Enter");
    expect(sent).toEqual([{ t: "label.toggle", labelId: "Label_2" }]);

    show({ listCursor: { ...slices.listCursor, selection: ["t0", "t2"] } });
    expect(text(".label-picker .picker-row.on")).toEqual([]);

    type(input, "trav");
    expect(text(".label-picker .picker-name")).toEqual(["Travel", "Create “trav”"]);
    type(input, "Travel");
    expect(text(".label-picker .picker-name")).toEqual(["Travel"]);
    type(input, "Projects/Atlas");
    press(input, "Enter");
    expect(sent.at(-1)).toEqual({ t: "label.create", name: "Projects/Atlas", apply: true });
  });

  it("the snooze picker previews a typed time, refuses nonsense and picks presets by digit", () => {
    const slices = fixtureSlices(NOW, 5);
    slices.overlays = { ...slices.overlays, snoozePicker: true };
    mount(slices);
    expect(text(".snooze-picker .picker-name")).toEqual(["Later today", "Tomorrow morning", "This weekend", "Next week", "In a month", "If no reply in 3 days"]);
    expect(text(".snooze-picker .picker-footer")).toEqual(["↑ ↓ move · ↵ apply · 1–6 choose · esc close"]);
    const input = container.querySelector<HTMLInputElement>(".snooze-picker input")!;
    type(input, "31 feb");
    expect(text(".picker-preview")).toEqual(["Not a time I understand"]);
    press(input, "Enter");
    expect(sent).toEqual([]);
    type(input, "in 2 hours");
    expect(text(".picker-preview")[0]).toMatch(/ · ↵$/);
    press(input, "Enter");
    expect(sent).toHaveLength(1);
    expect(sent[0]!.t).toBe("snooze.until");
    type(input, "");
    press(input, "2");
    // The page fills in the chosen time and its label for the controller (in the user's time zone).
    const picked = sent.at(-1) as { t: string; index: number; until: number; label: string };
    expect(picked).toMatchObject({ t: "snooze.pick", index: 1 });
    expect(picked.until).toBeGreaterThan(Date.now());
    expect(picked.label).toMatch(/09:00/);
    press(input, "Escape");
    expect(sent.at(-1)).toEqual({ t: "picker.close" });
  });

  it("the move picker marks the current stream", () => {
    const slices = fixtureSlices(NOW, 5);
    slices.listCursor = { ...slices.listCursor, cursor: 3 };
    slices.overlays = { ...slices.overlays, movePicker: true };
    mount(slices);
    expect(text(".move-picker .picker-row.current .picker-name")).toEqual(["Waiting on them"]);
    // It takes digits and Escape only (the keyboard model), and its footer says so.
    expect(text(".move-picker .picker-footer")).toEqual(["1–9 choose · esc close"]);
  });
});

describe("thread view", () => {
  function openThread(slices: Slices, messageCount = 12): Slices {
    const { openRow, messages } = fixtureThread(NOW, messageCount);
    slices.nav = { ...slices.nav, screen: "thread" };
    slices.thread = { openRow, messages, reply: null, expandAll: null, opened: [], imagesShown: false, unsubscribed: null };
    return slices;
  }

  it("opens the newest message, previews the rest, and shows the body as text", () => {
    mount(openThread(fixtureSlices(NOW, 20)));
    expect(container.querySelectorAll(".card")).toHaveLength(12);
    expect(container.querySelectorAll(".card.open")).toHaveLength(1);
    expect(text(".card.open .attachment-name")).toEqual(["Q3-contract-redlines.pdf", "pricing.xlsx"]);
    expect(text(".attachments-title")).toEqual(["2 attachments"]);
    expect(container.querySelector(".card.open .body-text")?.textContent).toContain("<script>alert('not markup')</script>");
    expect(container.querySelectorAll(".card-body script")).toHaveLength(0);
    expect(text(".expand-line button")).toEqual(["Expand all · ⇧O"]);
    expect(text(".thread-toolbar .tool").slice(0, 4)).toEqual(["ReplyR", "Reply all", "Forward", "Archive"]);
  });

  it("says why no reply is needed only for a thread judged so, and offers to write one anyway", () => {
    const slices = openThread(fixtureSlices(NOW, 20), 3);
    mount(slices);
    expect(text(".note-line")).toEqual([]);
    const judged = { ...slices.thread.openRow!, needs_reply: false, stream: 6 };
    show({ thread: { ...slices.thread, openRow: judged } });
    expect(text(".note-line span")).toEqual(["Cold outreach. Ignoring it is the reply."]);
    act(() => (container.querySelector(".note-line button") as HTMLElement).click());
    expect(sent.at(-1)).toEqual({ t: "reply" });
    show({ thread: { ...slices.thread, openRow: { ...judged, stream: null }, messages: slices.thread.messages.map((m) => ({ ...m, from_addr: "no-reply@github.com" })) } });
    expect(text(".note-line span")).toEqual(["Automated notification — the sender doesn't accept replies."]);
  });

  it("counts find matches in the subject and open bodies, and moves the active one", () => {
    const slices = openThread(fixtureSlices(NOW, 20));
    slices.overlays = { ...slices.overlays, find: true };
    mount(slices);
    const input = container.querySelector<HTMLInputElement>(".find-bar input")!;
    type(input, "budget");
    // Only the newest message is open: one match in its body.
    expect(text(".find-count")).toEqual(["1/1"]);
    type(input, "RE");
    const total = container.querySelectorAll("mark.find-hit").length;
    expect(text(".find-count")).toEqual([`1/${total}`]);
    press(input, "Enter");
    expect(text(".find-count")).toEqual([`2/${total}`]);
    press(input, "Enter", { shiftKey: true });
    press(input, "Enter", { shiftKey: true });
    expect(text(".find-count")).toEqual([`${total}/${total}`]);
    expect(container.querySelectorAll("mark.find-active")).toHaveLength(1);
    press(input, "Escape");
    expect(sent.at(-1)).toEqual({ t: "find.close" });
  });
});

describe("dialogs", () => {
  it("shows the error dialog above a confirmation, with its action", () => {
    const slices = fixtureSlices(NOW, 5);
    slices.dialogs = {
      confirm: { title: "Delete forever?", detail: "This cannot be undone.", action: "Delete" },
      errorDetail: { text: "invalid_grant", title: "Your sign-in has expired", calm: false, action: "Reconnect" },
      accountError: null,
    };
    mount(slices);
    expect(text(".dialog-title")).toEqual(["Your sign-in has expired"]);
    act(() => (container.querySelector(".dialog .primary-button") as HTMLElement).click());
    act(() => (container.querySelector(".dialog .quiet-button") as HTMLElement).click());
    expect(sent).toEqual([{ t: "reconnect" }, { t: "confirm.close" }]);
  });

  it("draws a confirmation's button in the danger style, never as the primary way forward", () => {
    const slices = fixtureSlices(NOW, 5);
    slices.dialogs = { confirm: { title: "Delete 3 threads forever?", detail: "This cannot be undone.", action: "Delete forever" }, errorDetail: null, accountError: null };
    mount(slices);
    expect(container.querySelector(".dialog .primary-button")).toBeNull();
    expect(text(".dialog .danger-button")).toEqual(["Delete forever"]);
    act(() => (container.querySelector(".dialog .danger-button") as HTMLElement).click());
    expect(sent).toEqual([{ t: "confirm.go" }]);
  });
});

describe("key hints in the views", () => {
  // The open thread judged as needing no reply (the "write one anyway" line), with its reply box.
  function threadWithReply(): Slices {
    const slices = fixtureSlices(NOW, 20);
    const { openRow, messages } = fixtureThread(NOW, 3);
    slices.nav = { ...slices.nav, screen: "thread" };
    slices.thread = { openRow: { ...openRow, needs_reply: false, stream: 6 }, messages, reply: null, expandAll: null, opened: [], imagesShown: false, unsubscribed: null };
    slices.reply = {
      reply: {
        threadId: openRow.id,
        body: "Sounds good.",
        html: null,
        to: null,
        cc: "",
        bcc: "",
        edits: 1,
        defaultTo: "maren@northwind.io",
        subject: openRow.subject,
        stale: false,
        header: "Reply to Maren",
        missing: [],
        sending: false,
        focus: 0,
      },
    };
    return slices;
  }

  function composing(): Slices {
    const slices = fixtureSlices(NOW, 5);
    slices.overlays = { ...slices.overlays, compose: true };
    slices.compose = { open: true, kind: "new", title: "New message", to: "", cc: "", bcc: "", subject: "", body: "", html: null, files: [], sendCheck: null, suggestions: [] };
    return slices;
  }

  // Everything the window shows: its text and the tooltips of its elements.
  function shown(): string {
    const titles = [...container.querySelectorAll("[title]")].map((element) => element.getAttribute("title"));
    return [container.textContent, ...titles].join("\n");
  }

  afterEach(() => configureKeys({ mac: false }));

  it.each([
    { mac: false, thread: ["Ctrl+K", "Write one anyway · Ctrl+J", "Ctrl+⌫ discard", "Send · Ctrl+↵", "Bold · Ctrl+B"], compose: ["esc saves to Drafts · Ctrl+↵ sends", "Ctrl+⌫ discard", "Send · Ctrl+↵"] },
    { mac: true, thread: ["⌘K", "Write one anyway · ⌘J", "⌘⌫ discard", "Send · ⌘↵", "Bold · ⌘B"], compose: ["esc saves to Drafts · ⌘↵ sends", "⌘⌫ discard", "Send · ⌘↵"] },
  ])("names the command modifier for the platform (mac: $mac)", ({ mac, thread, compose }) => {
    configureKeys({ mac });
    mount(threadWithReply());
    expect(container.querySelector(".reply-box")).not.toBeNull();
    const inThread = shown();
    for (const hint of thread) expect(inThread).toContain(hint);
    if (!mac) expect(inThread).not.toContain("⌘");
    expect(container.querySelector(".reply-header .link-button")?.getAttribute("title")).toBe(mac ? "Throw this reply away · ⌘⌫" : "Throw this reply away · Ctrl+⌫");

    act(() => render(null, container));
    mount(composing());
    expect(container.querySelector(".compose-hint")).not.toBeNull();
    const inCompose = shown();
    for (const hint of compose) expect(inCompose).toContain(hint);
    if (!mac) expect(inCompose).not.toContain("⌘");
    expect(container.querySelector(".primary-button")?.getAttribute("title")).toBe(mac ? "Send · ⌘↵" : "Send · Ctrl+↵");
  });
});

describe("what a list change redraws", () => {
  // Counts the rows whose content (sender, subject, chips, date) was drawn again during `change`.
  function contentDraws(change: () => void): number {
    let drawn = 0;
    const previous = options.diffed;
    options.diffed = (vnode: VNode) => {
      if (typeof vnode.type === "function" && vnode.type.name === "RowContent") drawn += 1;
      previous?.(vnode);
    };
    try {
      change();
    } finally {
      if (previous) options.diffed = previous;
      else delete options.diffed;
    }
    return drawn;
  }
  type Change = (slices: Slices) => Partial<Slices>;
  const rowsWhere = (slices: Slices, rows: Slices["list"]["rows"]): Partial<Slices> => ({ list: { ...slices.list, rows } });
  const cases: Array<[string, number, Change]> = [
    ["the cursor moves", 0, (slices) => ({ listCursor: { ...slices.listCursor, cursor: 1 } })],
    ["a row near the top leaves", 0, (slices) => rowsWhere(slices, slices.list.rows.filter((_, index) => index !== 2))],
    ["every row comes again in a new frame", 0, (slices) => rowsWhere(slices, JSON.parse(JSON.stringify(slices.list.rows)) as Slices["list"]["rows"])],
    ["one row's subject changes", 1, (slices) => rowsWhere(slices, slices.list.rows.map((row, index) => (index === 4 ? { ...row, subject: "Changed" } : row)))],
    ["a row is selected", 1, (slices) => ({ listCursor: { ...slices.listCursor, selection: ["t3"] } })],
  ];
  it.each(cases)("when %s, the content of %i rows is drawn again", (_, expected, change) => {
    const slices = fixtureSlices(NOW, 20);
    mount(slices);
    const next = { ...slices, ...change(slices) };
    expect(contentDraws(() => show(next))).toBe(expected);
    // The outer rows still tell the truth: indices in order, the cursor and the selection in place.
    const rows = [...container.querySelectorAll(".row")];
    expect(rows.map((row) => row.getAttribute("data-thread"))).toEqual(next.list.rows.map((row) => row.id));
    expect(rows.map((row) => row.getAttribute("data-index"))).toEqual(next.list.rows.map((_row, index) => String(index)));
    expect(container.querySelector(".row.cursor")?.getAttribute("data-index")).toBe(String(next.listCursor.cursor));
    expect([...container.querySelectorAll(".row.selected")].map((row) => row.getAttribute("data-thread"))).toEqual(next.listCursor.selection);
    expect(text(".row-check").filter((mark) => mark === "✓")).toHaveLength(next.listCursor.selection.length);
    expect(text(".row-subject")).toEqual(next.list.rows.map((row) => row.subject || "(no subject)"));
  });
});

describe("row content comparison for redraws", () => {
  const row = fixtureSlices(Date.UTC(2026, 0, 5), 1).list.rows[0]!;
  const copy = (change: Record<string, unknown> = {}) => ({ ...(JSON.parse(JSON.stringify(row)) as typeof row), ...change });
  it.each([
    ["a copy from a later frame", row, copy(), true],
    ["another subject", row, copy({ subject: `${row.subject} (2)` }), false],
    ["read instead of unread", row, copy({ unread: !row.unread }), false],
    ["one more label", row, copy({ labels: [...row.labels, "Label_9"] }), false],
    ["the same labels in another order", copy({ labels: ["Label_1", "Label_2"] }), copy({ labels: ["Label_2", "Label_1"] }), false],
    ["a field more", row, copy({ extra: 1 }), false],
  ])("%s", (_, first, second, same) => {
    expect(sameRow(first, second)).toBe(same);
  });
});
