// Colours the frame decision reads from the sender's markup: the declared background's lightness
// and whether a body can be re-themed for the dark theme without fighting its own backgrounds.

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export function parseColour(text: string): Rgb | null {
  const value = text.trim().toLowerCase();
  const hex = /^#?([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})\b/.exec(value);
  if (hex && (value.startsWith("#") || hex[1]!.length !== 8)) {
    let digits = hex[1]!;
    if (digits.length === 3) digits = [...digits].map((digit) => digit + digit).join("");
    return { r: parseInt(digits.slice(0, 2), 16), g: parseInt(digits.slice(2, 4), 16), b: parseInt(digits.slice(4, 6), 16) };
  }
  const functional = /^rgba?\(\s*(\d+(?:\.\d+)?)\s*[, ]\s*(\d+(?:\.\d+)?)\s*[, ]\s*(\d+(?:\.\d+)?)/.exec(value);
  if (functional) {
    const [r = 0, g = 0, b = 0] = functional.slice(1, 4).map((channel) => Math.min(255, Number(channel)));
    return { r, g, b };
  }
  return null;
}

export function lightnessOf({ r, g, b }: Rgb): number {
  return (Math.max(r, g, b) + Math.min(r, g, b)) / 2 / 255;
}

// Colours declared in one tag: background declarations first, then bgcolor attributes.
function declaredColours(tag: string): string[] {
  const found: string[] = [];
  const declaration = /background(?:-color|-image)?\s*:\s*([^;"']+)/gi;
  for (let match = declaration.exec(tag); match; match = declaration.exec(tag)) {
    const colour = /#[0-9a-f]{3,8}\b|rgba?\([^)]*\)/i.exec(match[1]!);
    found.push(colour ? colour[0] : match[1]!);
  }
  const attribute = /bgcolor\s*=\s*["']?([^"'\s>]+)/gi;
  for (let match = attribute.exec(tag); match; match = attribute.exec(tag)) found.push(match[1]!);
  return found;
}

function firstLightness(tag: string): number | null {
  for (const text of declaredColours(tag)) {
    const colour = parseColour(text);
    if (colour) return lightnessOf(colour);
  }
  return null;
}

// The body tag's background, else a full-width first table's; null when none is declared.
export function declaredBackgroundLightness(html: string): number | null {
  const body = /<body\b[^>]*>/i.exec(html);
  const fromBody = body ? firstLightness(body[0]) : null;
  if (fromBody !== null) return fromBody;
  const table = /<table\b[^>]*>/i.exec(html);
  if (!table) return null;
  const tag = table[0];
  if (!/width\s*[:=]\s*["']?100%/i.test(tag)) return null;
  const height = /height\s*[:=]\s*["']?(\d+)/i.exec(tag);
  if (height && Number(height[1]) < 40) return null;
  return firstLightness(tag);
}

export const DARK_BACKGROUND_BELOW = 0.22;

export function canBeRethemed(html: string): boolean {
  if (/background-image\s*:|[\s/"']background\s*=/i.test(html)) return false;
  const declaration = /background(?:-color)?\s*:\s*([^;"'}]+)/gi;
  for (let match = declaration.exec(html); match; match = declaration.exec(html)) {
    const text = /#[0-9a-f]{3,8}\b|rgba?\([^)]*\)/i.exec(match[1]!);
    const colour = text ? parseColour(text[0]) : null;
    if (colour && lightnessOf(colour) < 0.4) return false;
  }
  return true;
}

export interface FrameFlags {
  dark: boolean;
  frameDark: boolean;
  retheme: boolean;
}

export function frameFlags(html: string, theme: "light" | "dark", rethemeSetting: boolean): FrameFlags {
  if (theme !== "dark") return { dark: false, frameDark: false, retheme: false };
  const declaresDark = /prefers-color-scheme\s*:\s*dark/i.test(html);
  const background = declaredBackgroundLightness(html);
  const rethemable = canBeRethemed(html);
  return {
    dark: declaresDark,
    frameDark: declaresDark || (background !== null && background < DARK_BACKGROUND_BELOW) || (rethemeSetting && rethemable),
    retheme: rethemeSetting && !declaresDark && rethemable,
  };
}
