// The key as the keyboard model sees it: the event's key name with a physical-code fallback, so that
// letter shortcuts work on Cyrillic, Greek, Hebrew and other layouts, and the modifiers named by
// their role: `meta` is the command modifier (⌘ on macOS, Ctrl elsewhere), `ctrl` the other one.

export interface NormKey {
  key: string;
  code: string;
  shift: boolean;
  meta: boolean;
  ctrl: boolean;
  alt: boolean;
}

// The raw fields of a keydown (a KeyboardEvent, or a key forwarded from a message frame).
export interface RawKey {
  key: string;
  code: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export function isMacUserAgent(userAgent: string): boolean {
  return /Macintosh|Mac OS X|iPhone|iPad/.test(userAgent);
}

const LATIN_LETTER = /^[A-Za-z]$/;
const LETTER_CODE = /^Key([A-Z])$/;

export function normaliseKey(raw: RawKey, mac: boolean): NormKey {
  // Off macOS, Ctrl together with Alt is AltGr: the user is typing a character, not a shortcut.
  const altGr = !mac && raw.ctrlKey && raw.altKey;
  let key = raw.key;
  const letterCode = LETTER_CODE.exec(raw.code);
  // A character typed through AltGr keeps its own name: "€" on the E key is not E.
  if (!altGr && key.length === 1 && !LATIN_LETTER.test(key) && letterCode) key = letterCode[1]!.toLowerCase();
  if (altGr) return { key, code: raw.code, shift: raw.shiftKey, meta: false, ctrl: false, alt: false };
  return {
    key,
    code: raw.code,
    shift: raw.shiftKey,
    meta: mac ? raw.metaKey : raw.ctrlKey,
    ctrl: mac ? raw.ctrlKey : raw.metaKey,
    alt: raw.altKey,
  };
}

// "⌘" in a displayed hint or text reads "Ctrl+" off macOS.
export function showModifier(text: string, mac: boolean): string {
  return mac ? text : text.replaceAll("⌘", "Ctrl+");
}
