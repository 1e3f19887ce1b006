// Plain-text bodies: where the quoted reply starts, where the signature starts, and which runs of
// the text are links. Pure functions over strings; the text body view turns their results into nodes.

// Cut before the quoted reply; a text that starts with ">" or would be left empty is kept whole.
export function cutQuote(text: string): string {
  if (text.startsWith(">")) return text;
  const patterns = [
    /(?:\r?\n)On (?:[^\n]|\n(?!\s*\n)){1,120}?wrote:/,
    /(?:\r?\n)> /,
    /(?:\r?\n)-{2,} ?Original Message/i,
  ];
  let cut = text.length;
  for (const pattern of patterns) {
    const match = pattern.exec(text);
    if (match && match.index < cut && (pattern !== patterns[0] || match[0].split("\n").length <= 4)) cut = match.index;
  }
  const kept = text.slice(0, cut);
  return kept.trim() === "" ? text : kept;
}

const DELIMITER = /^-{2,3}\s*$/;
const DEVICE = /^(sent from|get outlook for|typed from)\b.{0,40}$/i;
const SIGN_OFF = /^(best|best regards|regards|kind regards|warm regards|cheers|thanks|thank you|thanks again|many thanks|sincerely|yours|all the best|take care|talk soon|speak soon|br|rgds)[,.!\-–—\s]*$/i;
const PHONE = /^\+?\d[\d\s().-]{6,}\d$/;
const WEB = /^(https?:\/\/|www\.)\S+$|^[\w-]+(\.[\w-]+)+\.[a-z]{2,}(\/\S*)?$/i;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const LABELLED = /^(m|t|p|o|f|c|tel|mob|cell|fax|e|w)\b[:.]?\s*.{0,30}?[+\d(]/i;
const TITLE = /^([A-Z][\w'-]*\s+){0,4}(CEO|CTO|COO|CFO|VP|Director|Manager|Engineer|Founder|Co-founder|President|Partner|Counsel|Attorney|Analyst|Consultant|Lead|Head of \S+)\b.{0,40}$/;
const CARD = /^[^|]+(\s\|\s[^|]+){1,4}$/;
const SENTENCE_BREAK = /[.!?]\s+\S/;

export const isSignOff = (line: string) => SIGN_OFF.test(line.trim());
export const isContactLine = (line: string) => {
  const value = line.trim();
  return PHONE.test(value) || WEB.test(value) || EMAIL.test(value) || LABELLED.test(value) || TITLE.test(value);
};
export const isCardLine = (line: string) => CARD.test(line.trim());
const isDevice = (line: string) => DEVICE.test(line.trim());
const isDelimiter = (line: string) => DELIMITER.test(line);
const words = (line: string) => line.trim().split(/\s+/).filter(Boolean).length;

// Index of the line where the signature starts, or -1.
export function signatureStart(text: string): number {
  const lines: string[] = text.split("\n").map((line) => line.replace(/\r$/, ""));
  const at = (index: number) => lines[index] ?? "";
  while (lines.length > 0 && at(lines.length - 1).trim() === "") lines.pop();
  if (lines.length < 2) return -1;
  const blank = (index: number) => at(index).trim() === "";
  const realBefore = (index: number) =>
    lines.slice(0, index).some((line) => line.trim() !== "" && !isDelimiter(line) && !isDevice(line) && !isSignOff(line) && !isContactLine(line));
  const accept = (start: number) => {
    if (start <= 0) return false;
    const following = lines.slice(start).filter((line) => line.trim() !== "");
    if (following.length < 2 && !following.some((line) => isDelimiter(line) || isDevice(line))) return false;
    if (!realBefore(start)) return false;
    const previous = lines.slice(0, start).filter((line) => line.trim() !== "").at(-1) ?? "";
    return !/[:：]\s*$/.test(previous);
  };

  const delimiter = lines.findIndex((line, index) => isDelimiter(line) && realBefore(index));
  if (delimiter >= 0) return accept(delimiter) ? delimiter : -1;

  for (let index = Math.max(1, lines.length - 12); index < lines.length; index += 1) {
    if (isDevice(at(index))) return accept(index) ? index : -1;
    if (isSignOff(at(index))) {
      const rest = lines.slice(index + 1).filter((line) => line.trim() !== "" && !isContactLine(line) && !isDevice(line));
      const short = rest.every((line) => words(line) <= 6 && !SENTENCE_BREAK.test(line.trim()));
      if (short && rest.reduce((sum, line) => sum + words(line), 0) <= 24) return accept(index) ? index : -1;
    }
  }

  let top = -1;
  for (let index = lines.length - 1; index >= 0; index -= 1) {
    if (blank(index)) {
      if (index > 0 && !blank(index - 1) && !isContactLine(at(index - 1))) break;
      continue;
    }
    if (isContactLine(at(index)) || isDevice(at(index))) top = index;
    else break;
  }
  if (top > 0 && !blank(top - 1)) {
    const name = at(top - 1).trim();
    if (words(name) <= 5 && !/[.!?:]$/.test(name) && !SENTENCE_BREAK.test(name)) top -= 1;
  }
  return top >= 0 && accept(top) ? top : -1;
}

export interface TextRun {
  text: string;
  href?: string;
}

const LINK =
  /https?:\/\/[^\s<>"']+|www\.[^\s<>"']+|[\w.+-]+@[\w-]+(?:\.[\w-]+)+|\b(?:[\w-]+\.)+(?:com|org|net|edu|gov|io|co|dev|app|ai|me|us|uk|info|xyz)\b(?:\/[^\s<>"']*)?/gi;

// The text split into plain runs and links.
export function linkify(text: string): TextRun[] {
  const runs: TextRun[] = [];
  let from = 0;
  for (let match = LINK.exec(text); match; match = LINK.exec(text)) {
    let start = match.index;
    let value = match[0].replace(/[.,;:!?)\]]+$/, "");
    // A sentence glued to a web address ("Visit.www.site.com"): the link starts at "www.".
    const glued = /^(.*[A-Z].*?)\.(www\..*)$/.exec(value);
    if (glued && !/^https?:/i.test(value)) {
      start += glued[1]!.length + 1;
      value = glued[2]!;
    }
    if (value === "") continue;
    if (start > from) runs.push({ text: text.slice(from, start) });
    const href = /^https?:\/\//i.test(value) ? value : value.includes("@") && !value.includes("/") ? `mailto:${value}` : `https://${value}`;
    runs.push({ text: value, href });
    from = start + value.length;
    LINK.lastIndex = from;
  }
  if (from < text.length) runs.push({ text: text.slice(from) });
  return runs;
}
