import { describe, expect, it } from "vitest";

import { presetHint, readSnoozePhrase, snoozeLabel, tomorrowMorning } from "./snooze-phrase";

// Friday 12 June 2026, 10:37:25 local time.
const FRIDAY = new Date(2026, 5, 12, 10, 37, 25);

function local(text: string): string {
  const [date, time] = text.split(" ") as [string, string];
  const [y, mo, d] = date.split("-").map(Number) as [number, number, number];
  const [h, mi] = time.split(":").map(Number) as [number, number];
  return new Date(y, mo - 1, d, h, mi).toString();
}

describe("snooze phrases, read on Friday 12 June 2026 at 10:37", () => {
  it.each([
    ["in 2 hours", new Date(2026, 5, 12, 12, 37, 25).toString()],
    ["in 45 min", new Date(2026, 5, 12, 11, 22, 25).toString()],
    ["in 3 days", local("2026-06-15 09:00")],
    ["in 1 week at 5", local("2026-06-19 17:00")],
    ["in 30 days", local("2026-07-12 09:00")],
    ["friday", local("2026-06-19 09:00")],
    ["fri", local("2026-06-19 09:00")],
    ["next tuesday", local("2026-06-16 09:00")],
    ["thurs 2:30pm", local("2026-06-18 14:30")],
    ["saturday", local("2026-06-13 09:00")],
    ["at 5", local("2026-06-12 17:00")],
    ["at 9", local("2026-06-13 09:00")],
    ["5pm", local("2026-06-12 17:00")],
    ["12am", local("2026-06-13 00:00")],
    ["12pm", local("2026-06-12 12:00")],
    ["16:45", local("2026-06-12 16:45")],
    ["tomorrow", local("2026-06-13 09:00")],
    ["Tomorrow 9am", local("2026-06-13 09:00")],
    ["tmr at 3", local("2026-06-13 15:00")],
    ["tomorrow morning", local("2026-06-13 09:00")],
    ["tomorrow afternoon", local("2026-06-13 14:00")],
    ["tomorrow evening", local("2026-06-13 19:00")],
    ["next week", local("2026-06-15 09:00")],
    ["next month", local("2026-07-01 09:00")],
    ["weekend", local("2026-06-13 10:00")],
    ["later today", local("2026-06-12 17:00")],
    ["this evening", local("2026-06-12 19:00")],
    ["tonight", local("2026-06-12 19:00")],
    ["afternoon", local("2026-06-12 14:00")],
    ["morning", local("2026-06-13 09:00")],
    ["3 jul", local("2026-07-03 09:00")],
    ["july 3 at 11am", local("2026-07-03 11:00")],
    ["1 jun", local("2027-06-01 09:00")],
    ["12 june", null], // today at 9:00 has passed, and a named day does not move
  ] as const)("%j", (phrase, expected) => {
    const result = readSnoozePhrase(phrase, FRIDAY);
    expect(result === null ? null : result.toString()).toBe(expected);
  });

  it.each(["31 feb", "29 feb", "31 apr", "", "soon", "tomorrow blah", "at 25", "at 9:75", "in 3 fortnights", "yesterday"])(
    "%j reads as nothing",
    (phrase) => {
      expect(readSnoozePhrase(phrase, FRIDAY)).toBeNull();
    },
  );

  it("29 feb reads in a leap year", () => {
    expect(readSnoozePhrase("29 feb", new Date(2027, 5, 1, 8, 0))?.toString()).toBe(local("2028-02-29 09:00"));
  });

  it("next week on a Monday is a week ahead, and the weekend on a Saturday is next Saturday", () => {
    const monday = new Date(2026, 5, 15, 8, 0);
    expect(readSnoozePhrase("next week", monday)?.toString()).toBe(local("2026-06-22 09:00"));
    const saturday = new Date(2026, 5, 13, 8, 0);
    expect(readSnoozePhrase("weekend", saturday)?.toString()).toBe(local("2026-06-20 10:00"));
  });

  it("a phrase naming a day already past reads as nothing; a bare time moves to tomorrow", () => {
    const evening = new Date(2026, 5, 12, 18, 0);
    expect(readSnoozePhrase("later today", evening)).toBeNull();
    expect(readSnoozePhrase("at 5", evening)?.toString()).toBe(local("2026-06-13 17:00"));
    expect(readSnoozePhrase("tonight", new Date(2026, 5, 12, 20, 0))).toBeNull();
  });

  it("snoozeTomorrow uses the same reader", () => {
    expect(tomorrowMorning(FRIDAY)?.toString()).toBe(local("2026-06-13 09:00"));
  });
});

describe("snooze labels", () => {
  it.each([
    [new Date(2026, 5, 12, 17, 0), "Later today · 17:00", "17:00"],
    [new Date(2026, 5, 13, 9, 5), "Tomorrow · 09:05", "Sat 09:05"],
    [new Date(2026, 5, 19, 9, 0), "Fri 19 Jun · 09:00", "Fri 09:00"],
    [new Date(2027, 0, 4, 23, 59), "Mon 4 Jan · 23:59", "Mon 23:59"],
  ])("%s", (time, label, hint) => {
    expect(snoozeLabel(time, FRIDAY)).toBe(label);
    expect(presetHint(time, FRIDAY)).toBe(hint);
  });
});
