// The colour tokens of both themes, read from the token sheet: text tokens keep a readable contrast
// on the surfaces they are drawn on, and the toast follows the theme (a dark window gets a dark toast).
import { readFileSync } from "node:fs";
import path from "node:path";

import { describe, expect, it } from "vitest";

const sheet = readFileSync(path.resolve(__dirname, "tokens.css"), "utf8");

function tokens(block: string): Record<string, string> {
  return Object.fromEntries([...block.matchAll(/--([\w-]+):\s*(#[0-9a-f]{6})\s*;/gi)].map((match) => [match[1]!, match[2]!.toLowerCase()]));
}

const light = tokens(sheet.slice(0, sheet.indexOf("@media screen")));
const dark = { ...light, ...tokens(sheet.slice(sheet.indexOf('[data-theme="dark"]'))) };

function luminance(hex: string): number {
  const channel = (at: number) => {
    const value = parseInt(hex.slice(at, at + 2), 16) / 255;
    return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

function contrast(foreground: string, background: string): number {
  const [high, low] = [luminance(foreground), luminance(background)].sort((a, b) => b - a);
  return (high! + 0.05) / (low! + 0.05);
}

// Text token, the surface it sits on, the least contrast (4.5 for text, 3 for large or bold marks).
const PAIRS: [string, string, number][] = [
  ["ink", "canvas", 4.5],
  ["body", "canvas", 4.5],
  ["mid", "surface", 4.5],
  ["lo", "chrome", 4.5],
  ["dim", "canvas", 4.5],
  ["accent", "canvas", 4.5],
  ["on-accent", "accent", 4.5],
  ["toast-ink", "toast", 4.5],
  ["toast-accent", "toast", 4.5],
  ["alert", "alert-tint", 4.5],
];

describe.each([
  ["light", light],
  ["dark", dark],
])("the %s theme", (_name, set) => {
  it.each(PAIRS)("--%s on --%s is readable", (text, surface, least) => {
    expect(set[text], `--${text}`).toBeDefined();
    expect(set[surface], `--${surface}`).toBeDefined();
    expect(contrast(set[text]!, set[surface]!)).toBeGreaterThanOrEqual(least);
  });
});

describe("the toast", () => {
  it("is dark in the dark theme, close to its canvas rather than a light patch on it", () => {
    expect(luminance(dark.toast!)).toBeLessThan(0.1);
    expect(contrast(dark.toast!, dark.canvas!)).toBeLessThan(2);
  });
});
