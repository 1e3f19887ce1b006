// Reads the time phrases of the snooze picker ("tomorrow 9am", "next tuesday", "in 3 days",
// "31 dec at 5") into a moment, relative to a given now, in the local time zone. The one reader
// behind the picker's input, its presets and the `snoozeTomorrow` action.
//
// A phrase names at most one day (an offset, a date, a weekday or one of the day words) and at most
// one time of day. Words it does not know make the whole phrase unreadable, so a typo never snoozes
// to a surprising time. A result that is not in the future reads as nothing, except a bare time of
// day, which moves to the next day.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const WEEKDAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];
const SHORT_WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// Small words that carry no meaning of their own in a phrase ("next friday", "on the 3 may").
const FILLER = new Set(["on", "at", "next", "this", "the", "by", "until", "till", "for"]);

type Offset = { amount: number; unit: "minute" | "hour" | "day" | "week" };

const OFFSET_UNITS: Record<string, Offset["unit"]> = {
  m: "minute", min: "minute", mins: "minute", minute: "minute", minutes: "minute",
  h: "hour", hr: "hour", hrs: "hour", hour: "hour", hours: "hour",
  d: "day", day: "day", days: "day",
  w: "week", week: "week", weeks: "week",
};

// The day words, longest first so that "next week" is not read as a filler and "week".
const DAY_WORDS = ["later today", "this evening", "next week", "next month", "tomorrow", "tonight", "weekend", "tmr"] as const;
const PART_OF_DAY = ["morning", "afternoon", "evening"] as const;

type DayWord = (typeof DAY_WORDS)[number];
type PartOfDay = (typeof PART_OF_DAY)[number];

function weekdayOf(word: string): number | null {
  if (word === "tues" || word === "thur" || word === "thurs") return word.startsWith("tu") ? 2 : 4;
  if (word.length < 3) return null;
  const index = WEEKDAYS.findIndex((name) => name.startsWith(word));
  return index >= 0 ? index : null;
}

function monthOf(word: string): number | null {
  if (word.length < 3) return null;
  const index = MONTHS.indexOf(word.slice(0, 3));
  return index >= 0 ? index : null;
}

function atTime(day: Date, hour: number, minute: number): Date {
  const result = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, 0, 0, 0);
  result.setHours(hour, minute, 0, 0);
  return result;
}

function addDays(day: Date, days: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + days, day.getHours(), day.getMinutes(), day.getSeconds(), day.getMilliseconds());
}

interface Parts {
  offset: Offset | null;
  date: { day: number; month: number } | null;
  weekday: number | null;
  dayWords: Set<DayWord>;
  partOfDay: PartOfDay | null;
  time: { hour: number; minute: number } | null;
}

// Takes the first match of `pattern` out of `text`; returns the match and what is left.
function take(text: string, pattern: RegExp): [RegExpExecArray | null, string] {
  const match = pattern.exec(text);
  if (!match) return [null, text];
  return [match, `${text.slice(0, match.index)} ${text.slice(match.index + match[0].length)}`];
}

function readParts(phrase: string): Parts | null {
  let rest = ` ${phrase.toLowerCase().replace(/\s+/g, " ").trim()} `;
  const parts: Parts = { offset: null, date: null, weekday: null, dayWords: new Set(), partOfDay: null, time: null };

  const [offset, afterOffset] = take(rest, / in (\d{1,4}) ?([a-z]+) /);
  if (offset && OFFSET_UNITS[offset[2]!]) {
    parts.offset = { amount: Number(offset[1]), unit: OFFSET_UNITS[offset[2]!]! };
    rest = afterOffset;
  } else {
    const [dayFirst, afterDayFirst] = take(rest, / (\d{1,2}) ([a-z]{3,}) /);
    const [monthFirst, afterMonthFirst] = take(rest, / ([a-z]{3,}) (\d{1,2})(?!\d|:| ?[ap]m\b) /);
    if (dayFirst && monthOf(dayFirst[2]!) !== null) {
      parts.date = { day: Number(dayFirst[1]), month: monthOf(dayFirst[2]!)! };
      rest = afterDayFirst;
    } else if (monthFirst && monthOf(monthFirst[1]!) !== null) {
      parts.date = { day: Number(monthFirst[2]), month: monthOf(monthFirst[1]!)! };
      rest = afterMonthFirst;
    } else {
      for (const word of rest.trim().split(" ")) {
        const weekday = weekdayOf(word);
        if (weekday !== null) {
          parts.weekday = weekday;
          [, rest] = take(rest, new RegExp(` ${word} `));
          break;
        }
      }
    }
  }

  for (const word of DAY_WORDS) {
    const [found, after] = take(rest, new RegExp(` ${word} `));
    if (found) {
      parts.dayWords.add(word);
      rest = after;
    }
  }
  for (const word of PART_OF_DAY) {
    const [found, after] = take(rest, new RegExp(` ${word} `));
    if (found) {
      parts.partOfDay ??= word;
      rest = after;
    }
  }

  const timePatterns = [/ at (\d{1,2})(?::(\d{2}))? ?(am|pm)? /, / (\d{1,2}):(\d{2}) ?(am|pm)? /, / (\d{1,2})()(?: ?)(am|pm) /];
  for (const pattern of timePatterns) {
    const [found, after] = take(rest, pattern);
    if (!found) continue;
    let hour = Number(found[1]);
    const minute = found[2] ? Number(found[2]) : 0;
    const meridiem = found[3];
    if (hour > 24 || minute > 59) return null;
    if (meridiem === "pm" && hour < 12) hour += 12;
    else if (meridiem === "am" && hour === 12) hour = 0;
    else if (!meridiem && hour <= 7) hour += 12;
    parts.time = { hour, minute };
    rest = after;
    break;
  }

  const leftover = rest.trim().split(" ").filter((word) => word !== "" && !FILLER.has(word));
  return leftover.length === 0 ? parts : null;
}

function defaultTime(parts: Parts, hour: number, minute = 0): { hour: number; minute: number } {
  if (parts.time) return parts.time;
  if (parts.partOfDay === "morning") return { hour: 9, minute: 0 };
  if (parts.partOfDay === "afternoon") return { hour: 14, minute: 0 };
  if (parts.partOfDay === "evening" || parts.dayWords.has("tonight") || parts.dayWords.has("this evening")) return { hour: 19, minute: 0 };
  return { hour, minute };
}

// The moment a phrase names, or null when it names none (or one already past).
export function readSnoozePhrase(phrase: string, now: Date): Date | null {
  const parts = readParts(phrase);
  if (!parts) return null;
  const named = (day: Date, hour: number, minute = 0): Date => {
    const time = defaultTime(parts, hour, minute);
    return atTime(day, time.hour, time.minute);
  };

  let result: Date | null = null;
  let bareTime = false;
  const words = parts.dayWords;
  if (parts.offset) {
    const { amount, unit } = parts.offset;
    if (unit === "minute") result = new Date(now.getTime() + amount * MINUTE);
    else if (unit === "hour") result = new Date(now.getTime() + amount * HOUR);
    else result = named(addDays(now, unit === "week" ? amount * 7 : amount), 9);
  } else if (parts.date) {
    const { day, month } = parts.date;
    let year = now.getFullYear();
    const today = atTime(now, 0, 0);
    if (new Date(year, month, day) < today) year += 1;
    const candidate = new Date(year, month, day);
    if (candidate.getMonth() !== month || candidate.getDate() !== day) return null;
    result = named(candidate, 9);
  } else if (parts.weekday !== null) {
    const ahead = (parts.weekday - now.getDay() + 7) % 7 || 7;
    result = named(addDays(now, ahead), 9);
  } else if (words.has("tomorrow") || words.has("tmr")) {
    result = named(addDays(now, 1), 9);
  } else if (words.has("next week")) {
    const ahead = (1 - now.getDay() + 7) % 7 || 7;
    result = named(addDays(now, ahead), 9);
  } else if (words.has("next month")) {
    result = named(new Date(now.getFullYear(), now.getMonth() + 1, 1), 9);
  } else if (words.has("weekend")) {
    const ahead = (6 - now.getDay() + 7) % 7 || 7;
    result = named(addDays(now, ahead), 10);
  } else if (words.has("later today")) {
    result = named(now, 17);
  } else if (words.has("this evening") || words.has("tonight")) {
    result = named(now, 19);
  } else if (parts.time || parts.partOfDay) {
    bareTime = true;
    result = named(now, 9);
  }
  if (!result) return null;
  if (result.getTime() <= now.getTime()) {
    if (!bareTime) return null;
    result = addDays(result, 1);
  }
  return result;
}

function clock(time: Date): string {
  return `${String(time.getHours()).padStart(2, "0")}:${String(time.getMinutes()).padStart(2, "0")}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// "Later today · 17:00", "Tomorrow · 09:00" or "Fri 18 Dec · 09:00".
export function snoozeLabel(time: Date, now: Date): string {
  if (sameDay(time, now)) return `Later today · ${clock(time)}`;
  if (sameDay(time, addDays(now, 1))) return `Tomorrow · ${clock(time)}`;
  return `${SHORT_WEEKDAYS[time.getDay()]} ${time.getDate()} ${SHORT_MONTHS[time.getMonth()]} · ${clock(time)}`;
}

// A preset's hint: its time as hour and minute, with the short weekday when it is not today.
export function presetHint(time: Date, now: Date): string {
  return sameDay(time, now) ? clock(time) : `${SHORT_WEEKDAYS[time.getDay()]} ${clock(time)}`;
}

export const SNOOZE_PRESETS = [
  { name: "Later today", phrase: "later today" },
  { name: "Tomorrow morning", phrase: "tomorrow morning" },
  { name: "This weekend", phrase: "weekend" },
  { name: "Next week", phrase: "next week" },
  { name: "In a month", phrase: "in 30 days" },
  { name: "If no reply in 3 days", phrase: "in 3 days" },
] as const;

// The moment `snoozeTomorrow` snoozes to.
export function tomorrowMorning(now: Date): Date | null {
  return readSnoozePhrase("tomorrow morning", now);
}
