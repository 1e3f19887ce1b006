// The shortcut list's groups: keys as shown, what they do, and where they apply.
import { FORMAT_CHORDS } from "./model";

export interface ShortcutRow {
  keys: string;
  what: string;
  where?: string;
}

export interface ShortcutGroup {
  title: string;
  rows: ShortcutRow[];
}

export const SHORTCUT_GROUPS: readonly ShortcutGroup[] = [
  {
    title: "Move",
    rows: [
      { keys: "K J", what: "next / previous" },
      { keys: "⌘↑ ⌘↓", what: "first / last in the list" },
      { keys: "↵ O", what: "open" },
      { keys: "⇧O", what: "expand every message" },
      { keys: "esc", what: "back" },
      { keys: "1–9", what: "stream" },
      { keys: "G then I S B T D E", what: "folder" },
      { keys: "↑ ↓ PgUp PgDn Home End ⌘↑ ⌘↓", what: "scroll the message", where: "in a thread" },
    ],
  },
  {
    title: "Triage",
    rows: [
      { keys: "E", what: "archive" },
      { keys: "⇧E", what: "back to the inbox", where: "not spam" },
      { keys: "S", what: "star" },
      { keys: "⇧S", what: "summarize", where: "in a thread" },
      { keys: "U", what: "mark unread" },
      { keys: "⇧I", what: "mark read" },
      { keys: "X", what: "select" },
      { keys: "⇧X", what: "select all" },
      { keys: "⇧J ⇧K", what: "extend selection" },
      { keys: "H", what: "snooze" },
      { keys: "⇧H", what: "snooze to tomorrow" },
      { keys: "#", what: "delete" },
      { keys: "V", what: "move to a stream" },
      { keys: "M", what: "mute this conversation" },
      { keys: "Z", what: "undo" },
    ],
  },
  {
    title: "Write",
    rows: [
      { keys: "R", what: "reply" },
      { keys: "A", what: "reply to everyone" },
      { keys: "F", what: "forward" },
      { keys: "C ⌘N", what: "compose" },
      { keys: "L", what: "label this thread" },
      { keys: "⌘J", what: "write one for me" },
      { keys: "⌘S", what: "save to Gmail drafts" },
      { keys: "⌘↵", what: "send", where: "in a thread" },
      { keys: "⌘⌫", what: "discard the draft", where: "in a thread" },
      { keys: "T", what: "share my free times", where: "in a thread" },
      { keys: "⇧T", what: "insert them without asking", where: "in a thread" },
      { keys: "⇧D", what: "deep research", where: "in a thread" },
      { keys: "⌘U", what: "unsubscribe", where: "not while writing" },
      { keys: "!", what: "mark as spam" },
      { keys: "P", what: "print" },
      { keys: "⌘⇧I", what: "load this message's images" },
    ],
  },
  {
    title: "Calendar",
    rows: [
      { keys: "0", what: "day" },
      { keys: "W", what: "week" },
      { keys: "J K ← →", what: "move a day", where: "a week in week view" },
      { keys: "T", what: "today", where: "in the calendar" },
      { keys: "B", what: "create from this thread" },
      { keys: "⇧B", what: "book it", where: "in a thread" },
      { keys: "Y N M", what: "RSVP", where: "on an invite" },
      { keys: "#", what: "delete the open event", where: "on an event" },
      { keys: "⇧↵", what: "confirm that delete" },
      { keys: "⇧C", what: "today's agenda" },
    ],
  },
  {
    title: "Find",
    rows: [
      { keys: "⌘F", what: "find in the open email", where: "in a thread" },
      { keys: "↵ ⇧↵", what: "next and previous match" },
      { keys: "/", what: "search and ask" },
      { keys: "⌘K", what: "commands" },
      { keys: "↑ ↓ ⌘N ⌘P", what: "move the highlight" },
      { keys: "↵", what: "run or ask" },
    ],
  },
  {
    title: "Format",
    rows: FORMAT_CHORDS.map((chord) => ({ keys: chord.chord, what: chord.title.toLowerCase(), where: "while writing" })),
  },
  {
    title: "Home",
    rows: [
      { keys: "↵", what: "open the stream it names", where: "on the home screen" },
      { keys: "esc", what: "go to all mail", where: "on the home screen" },
      { keys: "1–9", what: "open a stream without leaving the overview", where: "on the home screen" },
    ],
  },
  {
    title: "App",
    rows: [
      { keys: "⌘, or ,", what: "settings" },
      { keys: "I", what: "sender details" },
      { keys: "⌘O", what: "open in Gmail" },
      { keys: "⌘/", what: "ask about your mail" },
      { keys: "⌘⇧D", what: "dark mode" },
      { keys: "?", what: "this list" },
    ],
  },
];
