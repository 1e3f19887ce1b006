import { describe, expect, it } from "vitest";

import { chooseTheme, flipTheme, parseTextScale } from "./theme";
import { formatLogLine } from "./log";

describe("theme before the first paint", () => {
  it.each([
    ["dark", false, "dark"],
    ["light", true, "light"],
    [null, true, "dark"],
    [null, false, "light"],
    ["Dark", true, "dark"],
    ["Dark", false, "light"],
    ["", true, "dark"],
  ] as const)("stored %j with system dark %s gives %s", (stored, systemDark, expected) => {
    expect(chooseTheme(stored, systemDark)).toBe(expected);
  });

  it("flips between the two themes", () => {
    expect(flipTheme("dark")).toBe("light");
    expect(flipTheme("light")).toBe("dark");
  });

  it.each([
    [null, 1],
    ["1.1", 1.1],
    ["1.16", 1.16],
    ["", 1],
    ["large", 1],
    ["0", 1],
    ["-2", 1],
    ["Infinity", 1],
  ] as const)("text scale %j reads as %d", (stored, expected) => {
    expect(parseTextScale(stored)).toBe(expected);
  });
});

describe("log lines", () => {
  it("are the UTC time with milliseconds, the scope and the message, two spaces apart", () => {
    expect(formatLogLine(new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 6)), "boot", "interface ready")).toBe(
      "2024-01-02T03:04:05.006Z  boot  interface ready",
    );
  });

  it("cut the message to 500 characters without splitting a character", () => {
    const time = new Date(0);
    const prefix = "1970-01-01T00:00:00.000Z  boot  ";
    expect(formatLogLine(time, "boot", "x".repeat(500))).toBe(prefix + "x".repeat(500));
    expect(formatLogLine(time, "boot", "x".repeat(501))).toBe(prefix + "x".repeat(500));
    expect(formatLogLine(time, "boot", "😀".repeat(501))).toBe(prefix + "😀".repeat(500));
  });
});
