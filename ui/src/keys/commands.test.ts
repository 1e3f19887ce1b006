// Palette matching and the question test.
import { describe, expect, it } from "vitest";

import { availableCommands, isQuestion, matchCommands, PALETTE_COMMANDS } from "./commands";
import { showModifier } from "./normalise";

describe("palette matching", () => {
  it.each([
    ["arch", ["archive", "deep"]],
    ["MARK AS", ["spam", "unread", "read"]],
    ["  snooze ", ["snooze", "snoozeTomorrow", "snoozedFolder"]],
    ["lease", []],
  ] as const)("%j matches %j in list order", (query, ids) => {
    expect(matchCommands(PALETTE_COMMANDS, query).map((c) => c.id)).toEqual(ids);
  });

  it("an empty query lists every available command", () => {
    expect(matchCommands(PALETTE_COMMANDS, "")).toHaveLength(PALETTE_COMMANDS.length);
  });

  it("lists a command whose own record is supported, and those without one once palette.run is", () => {
    expect(availableCommands(new Set(["goto.folder", "cal.open"])).map((c) => c.id)).toEqual(["day", "week", "snoozedFolder"]);
    expect(availableCommands(new Set(["palette.run"])).map((c) => c.id)).toEqual(["log", "triage"]);
    expect(availableCommands(new Set(["palette.run", "archive", "summarize"])).map((c) => c.id)).toEqual([
      "archive",
      "summarize",
      "log",
      "triage",
    ]);
  });
});

describe("the question test", () => {
  it.each([
    ["?archive", true], // a leading "?" always asks
    ["archive", false],
    ["mark as read", false], // three words, but a command matches
    ["lease?", true],
    ["who wrote about the lease", true],
    ["the lease", false],
    ["  ", false],
  ] as const)("%j → %s", (query, expected) => {
    expect(isQuestion(query)).toBe(expected);
  });
});

describe("hints off macOS", () => {
  it.each([
    ["⌘⇧D", false, "Ctrl+⇧D"],
    ["⌘, or ,", false, "Ctrl+, or ,"],
    ["⌘⇧D", true, "⌘⇧D"],
  ] as const)("%s (mac %s) reads %s", (hint, mac, shown) => {
    expect(showModifier(hint, mac)).toBe(shown);
  });
});
