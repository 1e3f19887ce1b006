// Bounds on what one paste or drop puts into the rich text box, so that a huge copied page or a
// folder of images cannot stall the interface or swell the draft past what Gmail keeps. Each bound
// comes with the note the box shows when it applied.

// Cleaning parses the markup whole; past this size the page goes in as its plain text instead.
export const PASTE_HTML_LIMIT = 1024 * 1024;
// Plain text beyond this is cut: a reply does not need more, and the box stays quick to type in.
export const PASTE_TEXT_LIMIT = 100_000;
// Images go in as `data:` URLs inside the HTML; a few at a time, and not more than this in all.
export const PASTE_IMAGE_COUNT = 10;
export const PASTE_IMAGE_BYTES = 10 * 1024 * 1024;

export const NOTE_HTML_AS_TEXT = "The pasted page was too large to keep its formatting, so it went in as plain text.";

export function textCutNote(limit: number): string {
  return `Only the first ${limit.toLocaleString("en-US")} characters were pasted.`;
}

export function imagesLeftNote(taken: number, offered: number): string {
  return `Only ${taken} of ${offered} images went in; attach the others instead.`;
}

// Whether pasted markup is small enough to be cleaned and kept as formatting.
export function keepsFormatting(html: string): boolean {
  return html.length <= PASTE_HTML_LIMIT;
}

// The text to insert, cut to the limit (never inside a surrogate pair), and its note.
export function boundText(text: string, limit = PASTE_TEXT_LIMIT): { text: string; note: string | null } {
  if (text.length <= limit) return { text, note: null };
  let end = limit;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return { text: text.slice(0, end), note: textCutNote(limit) };
}

// The images to insert, in the order given, while they stay within the count and the total size.
export function chooseImages<T extends { size: number }>(files: readonly T[]): { taken: T[]; note: string | null } {
  const taken: T[] = [];
  let bytes = 0;
  for (const file of files) {
    if (taken.length === PASTE_IMAGE_COUNT || bytes + file.size > PASTE_IMAGE_BYTES) continue;
    taken.push(file);
    bytes += file.size;
  }
  return { taken, note: taken.length < files.length ? imagesLeftNote(taken.length, files.length) : null };
}
