// The short texts of a thread list row: its date, the time waited, the due chip, the snooze
// return and the agreed meeting time. All read the local calendar relative to a given now.

import { snoozeLabel } from "./snooze-phrase";

const DAY = 86_400_000;
const SHORT_WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function clock(time: Date): string {
  return `${String(time.getHours()).padStart(2, "0")}:${String(time.getMinutes()).padStart(2, "0")}`;
}

// Whole calendar days from `now`'s date to `time`'s date (negative when earlier). Counted on dates,
// not on 24-hour spans, so a daylight-saving change does not shift it.
export function calendarDaysBetween(now: Date, time: Date): number {
  const a = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  const b = Date.UTC(time.getFullYear(), time.getMonth(), time.getDate());
  return Math.round((b - a) / DAY);
}

// Today: the time; this year: day and month; else month and year.
export function formatRowDate(ms: number, now: Date): string {
  const time = new Date(ms);
  if (calendarDaysBetween(now, time) === 0) return clock(time);
  if (time.getFullYear() === now.getFullYear()) return `${time.getDate()} ${SHORT_MONTHS[time.getMonth()]}`;
  return `${SHORT_MONTHS[time.getMonth()]} ${time.getFullYear()}`;
}

// How long the other side has been silent: "today", "1 day", "<n> days" under 14, else weeks.
export function formatWaited(sinceMs: number, now: Date): string {
  const days = Math.max(0, -calendarDaysBetween(now, new Date(sinceMs)));
  if (days === 0) return "today";
  if (days === 1) return "1 day";
  if (days < 14) return `${days} days`;
  return `${Math.floor(days / 7)} weeks`;
}

export interface DueChip {
  text: string;
  urgent: boolean; // one day or less: drawn emphasised
}

// The due chip, only within 30 days.
export function dueChip(dueMs: number, now: Date): DueChip | null {
  const days = calendarDaysBetween(now, new Date(dueMs));
  if (days > 30) return null;
  if (days < 0) return { text: "Due overdue", urgent: true };
  if (days === 0) return { text: "Due today", urgent: true };
  if (days === 1) return { text: "Due tomorrow", urgent: true };
  return { text: `Due ${days} days`, urgent: false };
}

// When a snoozed thread comes back, in the snooze picker's words.
export function snoozeReturn(untilMs: number, now: Date): string {
  return snoozeLabel(new Date(untilMs), now);
}

// The agreed meeting time: weekday, hour and minute.
export function meetingTime(ms: number): string {
  const time = new Date(ms);
  return `${SHORT_WEEKDAYS[time.getDay()]} ${clock(time)}`;
}

// A details table's date: the full date and the short time.
export function fullDate(ms: number): string {
  const time = new Date(ms);
  return `${SHORT_WEEKDAYS[time.getDay()]} ${time.getDate()} ${SHORT_MONTHS[time.getMonth()]} ${time.getFullYear()}, ${clock(time)}`;
}

// A message card's date and time.
export function cardDate(ms: number, now: Date): string {
  const time = new Date(ms);
  if (calendarDaysBetween(now, time) === 0) return clock(time);
  if (time.getFullYear() === now.getFullYear()) return `${time.getDate()} ${SHORT_MONTHS[time.getMonth()]}, ${clock(time)}`;
  return `${time.getDate()} ${SHORT_MONTHS[time.getMonth()]} ${time.getFullYear()}`;
}

export function plural(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

// A size in bytes as a chip shows it.
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
