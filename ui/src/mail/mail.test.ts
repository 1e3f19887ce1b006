import { describe, expect, it } from "vitest";

import { greeting, homeLine, openButton } from "./home-text";
import { chipColour, fnv1a, isUserLabel, labelDisplayName, labelPickerRows, labelTree, type LabelRecord } from "./labels";
import { addSample, rateLine, segmentsLit, sortingRate } from "./progress";
import { dueChip, formatRowDate, formatWaited, meetingTime, snoozeReturn } from "./row-format";
import { STREAMS } from "./streams";
import { followsCursor, listWindow, nearEnd, scrollToShow } from "./windowing";

const user = (id: string, name: string): LabelRecord => ({ id, name, type: "user" });

describe("user labels", () => {
  it.each([
    [{ id: "Label_1", name: "Work", type: "user" }, true],
    [{ id: "Label_2", name: "Work", type: null }, true],
    [{ id: "INBOX", name: "INBOX", type: null }, false],
    [{ id: "CATEGORY_SOCIAL", name: "Social", type: "user" }, false],
    [{ id: "Label_3", name: "[Imap]/Sent", type: "user" }, false],
    [{ id: "Label_4", name: "Receipts", type: "system" }, false],
  ])("%j is the user's: %s", (label, expected) => {
    expect(isUserLabel(label)).toBe(expected);
  });

  it("display names use the last segment unless another label shares it", () => {
    const labels = [user("Label_1", "Work/Clients"), user("Label_2", "Work"), user("Label_3", "Travel/Tickets")];
    expect(labelDisplayName("Label_1", labels)).toBe("Clients");
    expect(labelDisplayName("Label_2", labels)).toBe("Work");
    expect(labelDisplayName("Label_9", labels)).toBe("Label");
    const clash = [...labels, user("Label_4", "Home/Clients")];
    expect(labelDisplayName("Label_1", clash)).toBe("Work/Clients");
    expect(labelDisplayName("Label_4", clash)).toBe("Home/Clients");
    // A system label with the same last segment does not count as a clash.
    expect(labelDisplayName("Label_1", [...labels, { id: "X", name: "Clients", type: "system" }])).toBe("Clients");
  });

  it("chip colours follow FNV-1a of the part before the first slash, modulo 7", () => {
    expect(fnv1a("")).toBe(2166136261);
    expect(fnv1a("a")).toBe(0xe40c292c);
    expect(fnv1a("foobar")).toBe(0xbf9cf968);
    expect(chipColour("Work/Clients")).toBe(chipColour("Work"));
    const order = ["green", "amber", "teal", "violet", "blue", "lime", "plum"];
    for (const name of ["Work", "Travel", "Family", "Ünïcødé", "日本", "😀 fun"]) {
      expect(chipColour(name)).toBe(order[fnv1a(name) % 7]);
    }
  });

  it("the label tree groups by the first segment, sorts, folds, and hides empty labels", () => {
    const labels = [user("L1", "Work"), user("L2", "Work/Zeta"), user("L3", "Work/Alpha"), user("L4", "Home"), user("L5", "Empty"), user("L6", "Old/Child")];
    const counts = { L1: 3, L2: 1, L3: 0, L4: 2, L6: 4 };
    const tree = labelTree(labels, counts, null, new Set());
    expect(tree.map((group) => [group.name, group.id, group.children.map((child) => child.text), group.folded])).toEqual([
      ["Home", "L4", [], true],
      ["Old", null, ["Child"], true],
      ["Work", "L1", ["Zeta"], true],
    ]);
    const current = labelTree(labels, counts, "L3", new Set(["L5"]));
    expect(current.map((group) => [group.name, group.children.map((child) => child.text), group.folded])).toEqual([
      ["Empty", [], true],
      ["Home", [], true],
      ["Old", ["Child"], true],
      ["Work", ["Alpha", "Zeta"], false],
    ]);
  });

  it("the label picker marks 'on' only for labels on every target and offers to create", () => {
    const labels = [user("L1", "Work"), user("L2", "Travel"), user("L3", "Work/Clients"), { id: "INBOX", name: "INBOX", type: "system" }];
    const rows = labelPickerRows(labels, [["L1", "L2"], ["L1"]], "");
    expect(rows.map((row) => [row.name, row.on])).toEqual([
      ["Work", true],
      ["Travel", false],
      ["Work/Clients", false],
    ]);
    expect(labelPickerRows(labels, [["L1"]], "work").map((row) => [row.kind, row.name])).toEqual([
      ["label", "Work"],
      ["label", "Work/Clients"],
    ]);
    expect(labelPickerRows(labels, [["L1"]], "Wor").at(-1)).toEqual({ kind: "create", id: null, name: "Wor", on: false });
    expect(labelPickerRows(labels, [], "zzz")).toEqual([{ kind: "create", id: null, name: "zzz", on: false }]);
    expect(labelPickerRows(labels, [], "inbox").map((row) => row.kind)).toEqual(["create"]);
  });
});

// Wednesday 16 December 2026, 14:30 local time.
const NOW = new Date(2026, 11, 16, 14, 30);
const at = (...parts: [number, number, number, number?, number?]) => new Date(parts[0], parts[1], parts[2], parts[3] ?? 0, parts[4] ?? 0).getTime();

describe("row texts", () => {
  it.each([
    [at(2026, 11, 16, 9, 5), "09:05"],
    [at(2026, 11, 15, 23, 59), "15 Dec"],
    [at(2026, 0, 1), "1 Jan"],
    [at(2025, 11, 31, 23, 0), "Dec 2025"],
  ])("date %s is %j", (ms, expected) => {
    expect(formatRowDate(ms, NOW)).toBe(expected);
  });

  it.each([
    [at(2026, 11, 16, 1), "today"],
    [at(2026, 11, 15, 23), "1 day"],
    [at(2026, 11, 3), "13 days"],
    [at(2026, 11, 2), "2 weeks"],
    [at(2026, 10, 1), "6 weeks"],
  ])("waited since %s is %j", (ms, expected) => {
    expect(formatWaited(ms, NOW)).toBe(expected);
  });

  it.each([
    [at(2026, 11, 15, 18), { text: "Due overdue", urgent: true }],
    [at(2026, 11, 16, 8), { text: "Due today", urgent: true }],
    [at(2026, 11, 17, 23), { text: "Due tomorrow", urgent: true }],
    [at(2026, 11, 18), { text: "Due 2 days", urgent: false }],
    [at(2027, 0, 15), { text: "Due 30 days", urgent: false }],
    [at(2027, 0, 16), null],
  ])("due %s", (ms, expected) => {
    expect(dueChip(ms, NOW)).toEqual(expected);
  });

  it("snooze returns and meeting times", () => {
    expect(snoozeReturn(at(2026, 11, 16, 17), NOW)).toBe("Later today · 17:00");
    expect(snoozeReturn(at(2026, 11, 17, 9), NOW)).toBe("Tomorrow · 09:00");
    expect(snoozeReturn(at(2026, 11, 21, 9), NOW)).toBe("Mon 21 Dec · 09:00");
    expect(meetingTime(at(2026, 11, 18, 15, 30))).toBe("Fri 15:30");
  });
});

describe("list window", () => {
  it("draws every row up to 200", () => {
    expect(listWindow(200, 48, 4000, 600)).toEqual({ start: 0, end: 200, spacerAbove: 0, spacerBelow: 0 });
  });

  it.each([
    // rows, height, scrollTop, viewport → start, end
    [5000, 48, 0, 600, 0, 53],
    [5000, 48, 4800, 600, 80, 153],
    [5000, 32, 4810, 600, 130, 210],
    [5000, 48, 48 * 4990, 480, 4970, 5000],
    [201, 38, 0, 380, 0, 50],
  ])("%i rows of %i px at %i in %i px: rows %i to %i", (rows, height, top, viewport, start, end) => {
    const window = listWindow(rows, height, top, viewport);
    expect([window.start, window.end]).toEqual([start, end]);
    expect(window.spacerAbove).toBe(start * height);
    expect(window.spacerBelow).toBe((rows - end) * height);
  });

  it.each([
    // cursor, scrollTop → new scrollTop (48 px rows, 480 px viewport)
    [5, 0, 0],
    [9, 0, 0],
    [10, 0, 48],
    [30, 0, 1008],
    [3, 480, 144],
    [12, 480, 480],
  ])("cursor %i from %i scrolls to %i", (cursor, top, expected) => {
    expect(scrollToShow(cursor, 48, top, 480)).toBe(expected);
  });

  it.each([
    // what changed since the last draw → whether the cursor row is brought into view
    ["first draw", null, { cursor: 0, list: "inbox|0", rowHeight: 48 }, true],
    ["rows arrived or changed", { cursor: 4, list: "inbox|0", rowHeight: 48 }, { cursor: 4, list: "inbox|0", rowHeight: 48 }, false],
    ["the cursor moved", { cursor: 4, list: "inbox|0", rowHeight: 48 }, { cursor: 5, list: "inbox|0", rowHeight: 48 }, true],
    ["another list replaced this one", { cursor: 0, list: "inbox|0", rowHeight: 48 }, { cursor: 0, list: "inbox|2", rowHeight: 48 }, true],
    ["the density changed", { cursor: 4, list: "inbox|0", rowHeight: 48 }, { cursor: 4, list: "inbox|0", rowHeight: 32 }, true],
  ])("follows the cursor: %s", (_name, previous, next, expected) => {
    expect(followsCursor(previous, next)).toBe(expected);
  });

  it("reports the end within one viewport of the bottom", () => {
    expect(nearEnd(0, 500, 1200)).toBe(false);
    expect(nearEnd(201, 500, 1200)).toBe(true);
    expect(nearEnd(0, 500, 500)).toBe(true);
  });
});

describe("sorting progress", () => {
  it.each([
    [0, 0, 0],
    [1, 999, 1],
    [999, 1, 15],
    [50, 50, 8],
    [10, 0, 16],
    [0, 10, 0],
  ])("%i sorted, %i unsorted light %i segments", (sorted, unsorted, lit) => {
    expect(segmentsLit(sorted, unsorted)).toBe(lit);
  });

  it("the rate counts decreases over the last two minutes", () => {
    let samples = addSample([], { at: 0, unsorted: 100 });
    expect(sortingRate(samples, 0)).toBeNull();
    samples = addSample(samples, { at: 10_000, unsorted: 80 });
    samples = addSample(samples, { at: 15_000, unsorted: 85 }); // new mail arrived: not a decrease
    samples = addSample(samples, { at: 20_000, unsorted: 60 });
    expect(sortingRate(samples, 20_000)).toBe(45 / 20);
    expect(rateLine(sortingRate(samples, 20_000))).toBe("about 2 a second · mail is readable now");
    const old = addSample(samples, { at: 200_000, unsorted: 59 });
    expect(old).toEqual([{ at: 200_000, unsorted: 59 }]);
    expect(sortingRate(old, 200_000)).toBeNull();
  });

  it.each([
    [null, "mail is readable now"],
    [0.5, "about 30 a minute · mail is readable now"],
    [1 / 600, "about 6 an hour · mail is readable now"],
    [1 / 100000, "about 1 an hour · mail is readable now"],
  ])("rate %s reads %j", (rate, line) => {
    expect(rateLine(rate)).toBe(line);
  });
});

describe("home screen texts", () => {
  it.each([
    [new Date(2026, 0, 1, 11, 59), "Ada Lovelace", "Good morning, Ada"],
    [new Date(2026, 0, 1, 12, 0), null, "Good afternoon"],
    [new Date(2026, 0, 1, 18, 0), "  ", "Good evening"],
  ])("%s %j", (now, name, expected) => {
    expect(greeting(now, name)).toBe(expected);
  });

  it.each([
    [0, 0, 0, "Your inbox is clear."],
    [0, 0, 2, "Nothing in your inbox, but 2 needs you today."],
    [1, 0, 0, "1 conversation sorted."],
    [12, 3, 1, "12 conversations sorted, 3 still sorting · 1 thing needs you today."],
    [0, 5, 2, "0 conversations sorted, 5 still sorting · 2 things need you today."],
  ])("%i sorted, %i unsorted, %i urgent", (sorted, unsorted, urgent, expected) => {
    expect(homeLine(sorted, unsorted, urgent)).toBe(expected);
  });

  it("the open button names the first stream with threads", () => {
    expect(openButton(STREAMS, [0, 0, 4, 1, 0, 0, 0, 0, 0])).toEqual({ label: "Open FYI · 4", index: 2 });
    expect(openButton(STREAMS, [0, 0, 0, 0, 0, 0, 0, 0, 0])).toEqual({ label: "Open the inbox", index: null });
  });
});
