// Theme and zoom as the page reads them before the settings load: both come from the web view's
// local storage (keys `theme` and `textScale`), so the first paint already has the user's choice.

export type Theme = "light" | "dark";

export const THEME_KEY = "theme";
export const TEXT_SCALE_KEY = "textScale";

// The stored theme when it is one we know, otherwise the system's dark-mode preference.
export function chooseTheme(stored: string | null, systemPrefersDark: boolean): Theme {
  if (stored === "light" || stored === "dark") return stored;
  return systemPrefersDark ? "dark" : "light";
}

export function flipTheme(theme: Theme): Theme {
  return theme === "dark" ? "light" : "dark";
}

// The stored zoom factor; anything that is not a positive number counts as absent (1).
export function parseTextScale(stored: string | null): number {
  if (stored === null || stored.trim() === "") return 1;
  const scale = Number(stored);
  return Number.isFinite(scale) && scale > 0 ? scale : 1;
}

// Local storage can be unavailable (a locked-down profile); the page then runs with defaults.
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Not persisted; the choice still holds for this page.
  }
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
}

export function applyTheme(root: HTMLElement, theme: Theme): void {
  root.setAttribute("data-theme", theme);
}

export function applyTextScale(root: HTMLElement, scale: number): void {
  root.style.setProperty("zoom", scale === 1 ? "" : String(scale));
}

export function currentTheme(root: HTMLElement): Theme {
  return root.getAttribute("data-theme") === "dark" ? "dark" : "light";
}
