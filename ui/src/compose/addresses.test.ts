import { describe, expect, it } from "vitest";

import { acceptSuggestion, matchSuggestions } from "./addresses";

const ENTRIES = [
  { name: "Sam Okafor", address: "sam@example.org" },
  { name: "Samira Lund", address: "samira@lund.example" },
  { name: "kim@example.org", address: "kim@example.org" },
  { name: "Lee", address: "lee.sampson@example.com" },
  { name: "Ann", address: "ann@example.net" },
  { name: "Bo", address: "bo@sam.example" },
  { name: "Cy", address: "cy@sample.example" },
];

describe("address suggestions of the To field", () => {
  it.each([
    ["nothing under two characters", "s", []],
    ["the last part only, by address or name, five at most", "kim@example.org, SA", ["sam@example.org", "samira@lund.example", "lee.sampson@example.com", "bo@sam.example", "cy@sample.example"]],
    ["names count", "lund", ["samira@lund.example"]],
  ])("%s", (_name, typed, expected) => {
    expect(matchSuggestions(ENTRIES, typed).map((entry) => entry.address)).toEqual(expected);
  });

  it("accepting replaces the last part and leaves a separator", () => {
    expect(acceptSuggestion("kim@example.org, sa", "sam@example.org")).toBe("kim@example.org, sam@example.org, ");
    expect(acceptSuggestion("sa", "sam@example.org")).toBe("sam@example.org, ");
    expect(acceptSuggestion('"Okafor, Sam" <sam@example.org>, ki', "kim@example.org")).toBe('"Okafor, Sam" <sam@example.org>, kim@example.org, ');
    // An escaped quote inside a quoted name does not end the quotes.
    expect(acceptSuggestion('"Okafor \\", Sam" <sam@example.org>, ki', "kim@example.org")).toBe('"Okafor \\", Sam" <sam@example.org>, kim@example.org, ');
  });

  it("reads the last part after a thousand entries with quoted commas", () => {
    const many = Array.from({ length: 1000 }, (_, index) => `"Last${index}, First" <p${index}@example.org>`).join(", ");
    expect(matchSuggestions(ENTRIES, `${many}, Lund`).map((entry) => entry.address)).toEqual(["samira@lund.example"]);
    expect(acceptSuggestion(`${many}, ann`, "ann@example.net").endsWith('<p999@example.org>, ann@example.net, ')).toBe(true);
  });
});
