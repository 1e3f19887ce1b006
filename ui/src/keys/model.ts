// The keyboard model: from one normalised key and one snapshot of the interface state, at most one
// action record. Pure: it reads nothing else and never waits. Two global filters wrap an ordered
// table of rules; the first rule that decides wins, and a rule that yields nothing also decides.
import type { ActionRecord, FolderId } from "../state-types";
import { isQuestion, matchCommands, PALETTE_COMMANDS, type PaletteCommand } from "./commands";
import type { NormKey } from "./normalise";

export interface KeySnapshot {
  switching: boolean;
  screen: "list" | "thread" | "cal";
  calView: "day" | "week" | null; // the calendar view showing, if any
  settingsOpen: boolean;
  palette: boolean;
  findOpen: boolean;
  alertsOpen: boolean;
  accountOpen: boolean;
  chatOpen: boolean;
  home: boolean;
  eventOpen: boolean;
  eventDeletable: boolean;
  eventIsInvite: boolean;
  eventDeleteArmed: boolean;
  snoozeOpen: boolean;
  moveOpen: boolean;
  labelOpen: boolean;
  composeOpen: boolean;
  createOpen: boolean;
  confirmOpen: boolean; // a confirmation, error or account dialog
  typing: boolean; // focus in an input, a text area or an editable element
  typingLetters: boolean; // focus where letters type: text area, editable, or a text-like input
  editing: boolean; // focus in an editable element
  rowCount: number;
  cursor: number;
  query: string; // the palette's text
  hasInvite: boolean; // the open thread shows an invite card
  goto: boolean; // the go-to prefix is armed
  helpOpen: boolean;
  agendaOpen: boolean;
  slotsOpen: boolean;
  palCursor: number;
  selected: number; // selected rows
  commands: readonly PaletteCommand[]; // the commands the palette lists, in list order
}

export const EMPTY_SNAPSHOT: KeySnapshot = {
  switching: false,
  screen: "list",
  calView: null,
  settingsOpen: false,
  palette: false,
  findOpen: false,
  alertsOpen: false,
  accountOpen: false,
  chatOpen: false,
  home: false,
  eventOpen: false,
  eventDeletable: false,
  eventIsInvite: false,
  eventDeleteArmed: false,
  snoozeOpen: false,
  moveOpen: false,
  labelOpen: false,
  composeOpen: false,
  createOpen: false,
  confirmOpen: false,
  typing: false,
  typingLetters: false,
  editing: false,
  rowCount: 0,
  cursor: 0,
  query: "",
  hasInvite: false,
  goto: false,
  helpOpen: false,
  agendaOpen: false,
  slotsOpen: false,
  palCursor: 0,
  selected: 0,
  commands: PALETTE_COMMANDS,
};

// Format chords while editing rich text: matched with Shift in the stated state, by key or by code.
export interface FormatChord {
  cmd: string;
  title: string;
  key: string;
  code: string;
  shift: boolean;
  chord: string;
}

export const FORMAT_CHORDS: readonly FormatChord[] = [
  { cmd: "bold", title: "Bold", key: "b", code: "KeyB", shift: false, chord: "⌘B" },
  { cmd: "italic", title: "Italic", key: "i", code: "KeyI", shift: false, chord: "⌘I" },
  { cmd: "underline", title: "Underline", key: "u", code: "KeyU", shift: false, chord: "⌘U" },
  { cmd: "strikeThrough", title: "Strikethrough", key: "x", code: "KeyX", shift: true, chord: "⌘⇧X" },
  { cmd: "insertUnorderedList", title: "Bulleted list", key: "8", code: "Digit8", shift: true, chord: "⌘⇧8" },
  { cmd: "insertOrderedList", title: "Numbered list", key: "7", code: "Digit7", shift: true, chord: "⌘⇧7" },
  { cmd: "quote", title: "Blockquote", key: "9", code: "Digit9", shift: true, chord: "⌘⇧9" },
  { cmd: "code", title: "Code", key: "e", code: "KeyE", shift: false, chord: "⌘E" },
  { cmd: "link", title: "Link", key: "k", code: "KeyK", shift: true, chord: "⌘⇧K" },
  { cmd: "clear", title: "Clear formatting", key: "\\", code: "Backslash", shift: false, chord: "⌘\\" },
];

// While the home screen is shown (and no compose window), only these actions get through.
export const HOME_ACTIONS: ReadonlySet<string> = new Set([
  "home.open",
  "home.close",
  "stream",
  "goto.arm",
  "goto.folder",
  "cal.open",
  "search.open",
  "palette.toggle",
  "palette.close",
  "palette.move",
  "palette.run",
  "palette.ask",
  "palette.cites",
  "chat.toggle",
  "chat.close",
  "help.toggle",
  "agenda.toggle",
  "alerts.close",
  "account.close",
  "compose.new",
  "settings.open",
  "settings.close",
  "theme",
]);

const GOTO_FOLDERS: Record<string, FolderId> = { i: "inbox", s: "starred", b: "snoozed", t: "sent", d: "drafts", e: "archive" };
const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "OS", "CapsLock", "Fn", "FnLock"]);

// A rule's verdict: an action, `NOTHING` (decided: no action), or `undefined` (the rule does not apply).
const NOTHING = null;
type Verdict = ActionRecord | null | undefined;

function digit(l: string, low: number, high: number): number | null {
  if (!/^[0-9]$/.test(l)) return null;
  const n = Number(l);
  return n >= low && n <= high ? n : null;
}

function rules(k: NormKey, s: KeySnapshot): Verdict {
  const l = k.key.toLowerCase();
  const letter = /^[a-z]$/.test(l);
  const m = k.meta;
  const thread = s.screen === "thread";
  const esc = k.key === "Escape";
  const enter = k.key === "Enter";
  const is = (name: string, shift = false) => l === name && k.shift === shift;

  // 1
  if (k.ctrl || (k.alt && letter)) return NOTHING;
  // 2
  if (s.confirmOpen) return esc ? { t: "confirm.close" } : NOTHING;
  // 3
  if (s.accountOpen) return esc ? { t: "account.close" } : NOTHING;
  // 4
  if (s.settingsOpen) {
    if (esc && s.chatOpen) return { t: "chat.close" };
    if (esc) return { t: "settings.close" };
    if (m && l === ",") return { t: "settings.close" };
    if (!(m && (l === "k" || l === "/"))) return NOTHING;
  }
  // 5
  if (s.home && !(s.helpOpen || s.palette || s.chatOpen || s.agendaOpen || s.composeOpen || s.alertsOpen || s.accountOpen)) {
    if (enter && !m) return { t: "home.open" };
    if (esc) return { t: "home.close" };
  }
  // 6
  if (m && l === "/") return { t: "chat.toggle" };
  // 7
  if (s.chatOpen) return esc ? { t: "chat.close" } : NOTHING;
  // 8
  if (s.editing && m) {
    const chord = FORMAT_CHORDS.find((c) => c.shift === k.shift && (c.key === l || c.code === k.code));
    if (chord) return { t: "format", cmd: chord.cmd };
  }
  // 9
  if (s.composeOpen && m) {
    if (enter) return { t: "send" };
    if (k.key === "Backspace") return { t: "compose.discard" };
    if (l === ",") return { t: "settings.open" };
    return NOTHING;
  }
  // 10
  if (m && l === ",") return { t: "settings.open" };
  if (m && l === "k" && !k.shift) return { t: "palette.toggle" };
  if (m && l === "j" && !k.shift) return { t: "draft" };
  if (m && l === "o" && !k.shift) return { t: "openInGmail" };
  // 11
  if (m && l === "f" && !k.shift) return thread ? { t: "find.open" } : NOTHING;
  if (m && enter) return thread ? { t: "send" } : NOTHING;
  // 12
  if (m && k.key === "Backspace") {
    const blocked =
      s.createOpen || s.snoozeOpen || s.moveOpen || s.labelOpen || s.eventOpen || s.alertsOpen || s.accountOpen || s.helpOpen || s.slotsOpen || s.confirmOpen;
    return thread && !blocked ? { t: "discardDraft" } : NOTHING;
  }
  // 13
  if (m && is("s")) return { t: "saveDraft" };
  if (m && is("u")) return { t: "unsubscribe" };
  if (m && is("i", true) && thread) return { t: "images.show" };
  if (m && is("d", true)) return { t: "theme" };
  // 14
  const toEnd = k.key === "PageDown" || k.key === "End" || (m && k.key === "ArrowDown");
  const toStart = k.key === "PageUp" || k.key === "Home" || (m && k.key === "ArrowUp");
  if (toEnd || toStart) {
    if (thread || s.typing) return NOTHING;
    return { t: "cursor.end", to: toEnd ? "end" : "start" };
  }
  // 15
  if (m && is("n") && !s.palette) return { t: "compose.new" };
  // 16
  if (s.alertsOpen) return esc ? { t: "alerts.close" } : NOTHING;
  // 17
  if (s.eventOpen) {
    if (m) return NOTHING;
    if (s.eventDeleteArmed) {
      if (esc) return { t: "event.delete.cancel" };
      if (enter && k.shift) return { t: "event.delete.confirm" };
      return NOTHING;
    }
    if (esc) return { t: "event.close" };
    if (k.key === "#" || k.key === "Backspace" || k.key === "Delete") return s.eventDeletable ? { t: "event.delete.arm" } : NOTHING;
    if (s.eventIsInvite) {
      if (l === "y") return { t: "rsvp", response: "accepted" };
      if (l === "n") return { t: "rsvp", response: "declined" };
      if (l === "m") return { t: "rsvp", response: "tentative" };
    }
    return NOTHING;
  }
  // 18
  if (s.palette) {
    if (esc) return { t: "palette.close" };
    const matches = matchCommands(s.commands, s.query);
    if (k.key === "ArrowDown" || (m && is("n"))) return { t: "palette.move", to: Math.max(0, Math.min(s.palCursor + 1, matches.length - 1)) };
    if (k.key === "ArrowUp" || (m && is("p"))) return { t: "palette.move", to: Math.max(s.palCursor - 1, 0) };
    if (enter) {
      const chosen = matches[s.palCursor] ?? matches[0];
      if (chosen) return { t: "palette.run", id: chosen.id };
      return isQuestion(s.query, s.commands) ? { t: "palette.ask" } : NOTHING;
    }
    return NOTHING;
  }
  // 19
  if (m) return NOTHING;
  // 20
  if (s.composeOpen) return esc ? { t: "compose.close" } : NOTHING;
  // 21
  if (s.createOpen && s.typing) {
    if (esc) return { t: "create.close" };
    if (is("b", true) && !s.typingLetters) return { t: "create.book" };
    return NOTHING;
  }
  // 22
  if (s.typing) return NOTHING;
  // 23: a bare modifier (Shift on its way to ⇧I, say) leaves the prefix armed.
  if (s.goto) {
    if (MODIFIER_KEYS.has(k.key)) return NOTHING;
    const folder = GOTO_FOLDERS[l];
    return folder ? { t: "goto.folder", folder } : { t: "goto.arm" };
  }
  // 24
  if (s.slotsOpen) {
    if (esc) return { t: "slots.close" };
    const n = digit(l, 1, 6);
    if (n !== null) return { t: "slots.pick", index: n - 1 };
    if (enter) return { t: "slots.insert" };
    return NOTHING;
  }
  // 25
  if (s.helpOpen) {
    if (esc || k.key === "?") return { t: "help.toggle" };
    if (is("c", true)) return { t: "agenda.toggle" };
    if (l === "i") return { t: "senderPane.show" };
    return NOTHING;
  }
  // 26
  if (s.agendaOpen) {
    if (esc || is("c", true)) return { t: "agenda.toggle" };
    if (is("i")) return { t: "senderPane.show" };
    return NOTHING;
  }
  // 27
  if (s.snoozeOpen || s.moveOpen || s.labelOpen) {
    if (esc) return { t: "picker.close" };
    const n = digit(l, 1, 9);
    if (n !== null && s.snoozeOpen) return { t: "snooze.pick", index: n - 1 };
    if (n !== null && s.moveOpen) return { t: "move.pick", index: n - 1 };
    return NOTHING;
  }
  // 28
  if (s.createOpen) {
    if (esc) return { t: "create.close" };
    const n = digit(l, 1, 3);
    if (n !== null) return { t: "create.pick", index: n - 1 };
    if (is("b", true)) return { t: "create.book" };
    return NOTHING;
  }
  // 29
  if (k.key === "?") return { t: "help.toggle" };
  // 30
  const cal = s.screen === "cal";
  if (l === "0") return cal && s.calView === "day" ? { t: "cal.back" } : { t: "cal.open", view: "day" };
  if (l === "w") return cal && s.calView === "week" ? { t: "cal.back" } : { t: "cal.open", view: "week" };
  // 31
  if (cal) {
    const step = s.calView === "week" ? 7 : 1;
    if (esc) return { t: "cal.back" };
    if (is("z")) return { t: "undo" };
    if (k.key === "ArrowRight" || is("k")) return { t: "cal.step", days: step };
    if (k.key === "ArrowLeft" || is("j")) return { t: "cal.step", days: -step };
    if (is("t")) return { t: "cal.today" };
    return NOTHING;
  }
  // 32
  if (l === ",") return { t: "settings.open" };
  // 33
  const stream = k.shift ? null : digit(l, 1, 9);
  if (stream !== null) return { t: "stream", index: stream - 1 };
  // 34
  if (is("x")) return { t: "select.toggle" };
  if (is("x", true)) return { t: "select.all" };
  if (is("k", true)) return { t: "select.extend", by: 1 };
  if (is("j", true)) return { t: "select.extend", by: -1 };
  // 35
  const down = l === "k" || k.key === "ArrowDown";
  const up = l === "j" || k.key === "ArrowUp";
  if (thread && (k.key === "ArrowDown" || k.key === "ArrowUp")) return NOTHING;
  if (down) return { t: "cursor", to: Math.max(0, Math.min(s.cursor + 1, s.rowCount - 1)) };
  if (up) return { t: "cursor", to: Math.max(s.cursor - 1, 0) };
  // 36
  if (l === "/") return { t: "search.open" };
  if (is("o", true)) return { t: "expandAll" };
  if (enter || is("o")) return { t: "open" };
  if (is("i", true)) return { t: "markRead" };
  if (l === "u") return thread ? { t: "markUnread", back: true } : { t: "markUnread" };
  // 37
  if (esc) {
    if (s.findOpen) return { t: "find.close" };
    if (s.selected > 0) return { t: "select.clear" };
    return { t: "back", exitSearch: !thread };
  }
  // 38
  if (is("e", true)) return { t: "inbox" };
  if (is("e")) return { t: "archive" };
  // 39
  if (is("s", true)) return thread ? { t: "summarize" } : NOTHING;
  if (is("d", true)) return thread ? { t: "deep" } : NOTHING;
  if (is("s")) return { t: "star" };
  // 40
  if (is("t", true)) return thread ? { t: "insertFreeTimes" } : NOTHING;
  if (is("t")) return thread ? { t: "slots.open" } : NOTHING;
  // 41
  if (is("z")) return { t: "undo" };
  if (is("h", true)) return { t: "snoozeTomorrow" };
  if (is("h")) return { t: "snooze.open" };
  if (k.key === "#") return { t: "trash" };
  if (k.key === "!") return { t: "spam" };
  if (l === "r") return { t: "reply" };
  if (l === "v") return { t: "move.open" };
  if (l === "l") return { t: "label.open" };
  // 42
  if (is("p") && thread) return { t: "print" };
  // 43
  if (is("b", true)) return thread ? { t: "create.book" } : NOTHING;
  if (is("b")) return { t: "event" };
  // 44
  if (is("c")) return { t: "compose.new" };
  if (l === "f" && thread) return { t: "compose.forward" };
  if (l === "g") return { t: "goto.arm" };
  if (is("i")) return { t: "senderPane.toggle" };
  if (is("c", true)) return { t: "agenda.toggle" };
  if (is("a") && thread) return { t: "compose.replyAll" };
  // 45
  if (thread && s.hasInvite) {
    if (l === "y") return { t: "rsvp", response: "accepted" };
    if (l === "n") return { t: "rsvp", response: "declined" };
    if (l === "m") return { t: "rsvp", response: "tentative" };
  }
  // 46
  if (is("m")) return { t: "mute.thread" };
  // 47
  return NOTHING;
}

export function mapKey(key: NormKey, snapshot: KeySnapshot): ActionRecord | null {
  if (snapshot.switching) return null;
  const action = rules(key, snapshot) ?? null;
  if (action && snapshot.home && !snapshot.composeOpen && !HOME_ACTIONS.has(action.t)) return null;
  return action;
}
