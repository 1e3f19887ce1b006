// The command palette's commands in list order, the record each one runs, matching and the
// question test.
import type { ActionRecord } from "../state-types";
import { OWN_ACTION } from "./palette-records";

export interface PaletteCommand {
  label: string;
  hint: string; // the key hint, "⌘" for the command modifier; empty when the command has no key
  id: string;
}

export const PALETTE_COMMANDS: readonly PaletteCommand[] = [
  { label: "Archive thread", hint: "E", id: "archive" },
  { label: "Move to the inbox / not spam", hint: "⇧E", id: "inbox" },
  { label: "Mark as spam", hint: "!", id: "spam" },
  { label: "Expand every message", hint: "⇧O", id: "expandAll" },
  { label: "Star", hint: "S", id: "star" },
  { label: "Mark as unread", hint: "U", id: "unread" },
  { label: "Mark as read", hint: "⇧I", id: "read" },
  { label: "Summarize this thread", hint: "⇧S", id: "summarize" },
  { label: "Deep research this thread", hint: "⇧D", id: "deep" },
  { label: "Save the draft to Gmail", hint: "⌘S", id: "saveDraft" },
  { label: "Select this thread", hint: "X", id: "select" },
  { label: "Select everything here", hint: "⇧X", id: "selectAll" },
  { label: "Unsubscribe from this sender", hint: "⌘U", id: "unsubscribe" },
  { label: "Snooze…", hint: "H", id: "snooze" },
  { label: "Write a reply for me", hint: "⌘J", id: "draft" },
  { label: "Create event from this thread", hint: "B", id: "event" },
  { label: "Move to another stream", hint: "V", id: "move" },
  { label: "Label this thread", hint: "L", id: "label" },
  { label: "Compose a new message", hint: "C", id: "compose" },
  { label: "Reply to everyone", hint: "A", id: "replyAll" },
  { label: "Forward this thread", hint: "F", id: "forward" },
  { label: "Mute this conversation", hint: "M", id: "muteThread" },
  { label: "Mute this sender", hint: "", id: "mute" },
  { label: "Print this thread", hint: "P", id: "print" },
  { label: "Show remote images here", hint: "⌘⇧I", id: "images" },
  { label: "Open day view", hint: "0", id: "day" },
  { label: "Open week view", hint: "W", id: "week" },
  { label: "Toggle dark mode", hint: "⌘⇧D", id: "theme" },
  { label: "Open this thread in Gmail", hint: "⌘O", id: "gmail" },
  { label: "Find in this email", hint: "⌘F", id: "find" },
  { label: "Sender details", hint: "I", id: "senderPane" },
  { label: "Settings", hint: "⌘,", id: "settings" },
  { label: "Delete thread", hint: "#", id: "trash" },
  { label: "Snooze until tomorrow 09:00", hint: "⇧H", id: "snoozeTomorrow" },
  { label: "Share my free times…", hint: "T", id: "slots" },
  { label: "Insert my free times without asking", hint: "⇧T", id: "freeTimes" },
  { label: "Today's agenda", hint: "⇧C", id: "agenda" },
  { label: "Ask Veltrin about this", hint: "⌘/", id: "chat" },
  { label: "Keyboard shortcuts", hint: "?", id: "help" },
  { label: "Show snoozed threads", hint: "", id: "snoozedFolder" },
  { label: "Sync now", hint: "", id: "sync" },
  { label: "Check for updates", hint: "", id: "update" },
  { label: "Restart to finish updating", hint: "", id: "restart" },
  { label: "Show recent errors", hint: "", id: "log" },
  { label: "Re-sort this stream", hint: "", id: "triage" },
  { label: "Disconnect this account", hint: "", id: "disconnect" },
];

export function commandAction(id: string): ActionRecord | null {
  return OWN_ACTION[id] ?? null;
}

// The commands the palette lists: those whose own record the controller carries out (run through
// `palette.run` when it has that, which dispatches the same record), and the few without a record of
// their own once `palette.run` exists. "Check for updates" and "Restart to finish updating" wait
// for the update service.
const LATER: ReadonlySet<string> = new Set(["update", "restart"]);

export function availableCommands(supported: ReadonlySet<string>): PaletteCommand[] {
  return PALETTE_COMMANDS.filter((command) => {
    const own = OWN_ACTION[command.id];
    if (own !== undefined) return supported.has(own.t);
    return supported.has("palette.run") && !LATER.has(command.id);
  });
}

// The commands whose label contains the query, case-insensitively, in list order.
export function matchCommands<C extends PaletteCommand>(commands: readonly C[], query: string): C[] {
  const needle = query.trim().toLowerCase();
  return commands.filter((command) => command.label.toLowerCase().includes(needle));
}

// A question starts with "?"; otherwise a query that matches a command is not one; otherwise it is
// when it ends with "?" or has at least three words.
export function isQuestion(query: string, commands: readonly PaletteCommand[] = PALETTE_COMMANDS): boolean {
  const text = query.trim();
  if (text === "") return false;
  if (text.startsWith("?")) return true;
  if (matchCommands(commands, text).length > 0) return false;
  return text.endsWith("?") || text.split(/\s+/).length >= 3;
}
