// Address lists as the To, Cc and Bcc fields hold them, and the suggestions of the To field.
import type { AddressSuggestion } from "../state-types";

// Where the last comma-separated part begins. Commas inside double quotes do not count, and inside
// quotes a backslash escapes the next character, as the controller splits the list when it sends.
function lastPartStart(text: string): number {
  let start = 0;
  let quoted = false;
  for (let index = 0; index < text.length; index++) {
    const character = text[index];
    if (quoted && character === "\\") index++;
    else if (character === '"') quoted = !quoted;
    else if (character === "," && !quoted) start = index + 1;
  }
  return start;
}

// The last part being typed, trimmed and lower-cased.
function lastPart(text: string): string {
  return text.slice(lastPartStart(text)).trim().toLowerCase();
}

// The first five entries whose address or name contains the part being typed (two characters at least).
export function matchSuggestions(entries: readonly AddressSuggestion[], text: string): AddressSuggestion[] {
  const part = lastPart(text);
  if (part.length < 2) return [];
  const found: AddressSuggestion[] = [];
  for (const entry of entries) {
    if (entry.address.toLowerCase().includes(part) || entry.name.toLowerCase().includes(part)) found.push(entry);
    if (found.length === 5) break;
  }
  return found;
}

// The text with its last part replaced by the chosen address and ", ".
export function acceptSuggestion(text: string, address: string): string {
  const start = lastPartStart(text);
  const kept = start === 0 ? "" : `${text.slice(0, start)} `;
  return `${kept}${address}, `;
}

// The size budget of one message's files (18 MiB).
export const ATTACHMENT_CAP = 18 * 1024 * 1024;

