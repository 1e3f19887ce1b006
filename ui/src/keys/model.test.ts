// The keyboard model as tables: (key, snapshot) → action, one table per group of rules.
import { describe, expect, it } from "vitest";

import type { ActionRecord } from "../state-types";
import { PALETTE_COMMANDS } from "./commands";
import { EMPTY_SNAPSHOT, mapKey, type KeySnapshot } from "./model";
import { normaliseKey, type NormKey, type RawKey } from "./normalise";

// "⌘⇧D", "e", "Escape", "⇧Enter", "#": modifiers as prefixes, then the key as typed on a US layout.
function key(chord: string): NormKey {
  let rest = chord;
  const mods = { meta: false, shift: false, ctrl: false, alt: false };
  for (;;) {
    if (rest.startsWith("⌘") && rest.length > 1) mods.meta = true;
    else if (rest.startsWith("⇧") && rest.length > 1) mods.shift = true;
    else if (rest.startsWith("⌃") && rest.length > 1) mods.ctrl = true;
    else if (rest.startsWith("⌥") && rest.length > 1) mods.alt = true;
    else break;
    rest = rest.slice(1);
  }
  const letter = /^[a-z]$/i.test(rest);
  const name = letter ? (mods.shift ? rest.toUpperCase() : rest.toLowerCase()) : rest;
  const code = letter ? `Key${rest.toUpperCase()}` : /^[0-9]$/.test(rest) ? `Digit${rest}` : rest;
  return { key: name, code, ...mods };
}

const snap = (over: Partial<KeySnapshot> = {}): KeySnapshot => ({ ...EMPTY_SNAPSHOT, rowCount: 10, cursor: 3, ...over });

type Row = [chord: string, over: Partial<KeySnapshot>, expected: ActionRecord | null];

function table(rows: Row[]) {
  it.each(rows.map(([chord, over, expected]) => ({ chord, over, expected, name: `${chord} ${JSON.stringify(over)}` })))(
    "$name",
    ({ chord, over, expected }) => {
      expect(mapKey(key(chord), snap(over))).toEqual(expected);
    },
  );
}

const raw = (over: Partial<RawKey>): RawKey => ({ key: "", code: "", shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...over });

describe("the normalised key", () => {
  it.each([
    ["Russian у on the E key is e", raw({ key: "у", code: "KeyE" }), false, { key: "e", meta: false, alt: false }],
    ["Hebrew ק on the E key is e", raw({ key: "ק", code: "KeyE" }), true, { key: "e" }],
    ["a Latin letter keeps its case", raw({ key: "E", code: "KeyE", shiftKey: true }), false, { key: "E", shift: true }],
    ["# typed with Shift on Digit3 stays #", raw({ key: "#", code: "Digit3", shiftKey: true }), false, { key: "#" }],
    ["⌘ is the Command key on macOS", raw({ key: "k", code: "KeyK", metaKey: true }), true, { meta: true, ctrl: false }],
    ["Control on macOS is the other modifier", raw({ key: "k", code: "KeyK", ctrlKey: true }), true, { meta: false, ctrl: true }],
    ["⌘ is Ctrl off macOS", raw({ key: "k", code: "KeyK", ctrlKey: true }), false, { meta: true, ctrl: false }],
    ["the Windows key off macOS is the other modifier", raw({ key: "k", code: "KeyK", metaKey: true }), false, { meta: false, ctrl: true }],
    ["AltGr off macOS is no modifier at all", raw({ key: "@", code: "KeyQ", ctrlKey: true, altKey: true }), false, { key: "@", meta: false, ctrl: false, alt: false }],
    ["a character typed with AltGr keeps its name", raw({ key: "€", code: "KeyE", ctrlKey: true, altKey: true }), false, { key: "€" }],
    ["Ctrl+Option on macOS stays two modifiers", raw({ key: "q", code: "KeyQ", ctrlKey: true, altKey: true }), true, { meta: false, ctrl: true, alt: true }],
  ] as const)("%s", (_name, input, mac, expected) => {
    expect(normaliseKey(input, mac)).toMatchObject(expected);
  });

  it.each([
    ["Russian у on KeyE archives", raw({ key: "у", code: "KeyE" }), false, { t: "archive" }],
    ["Russian У (Shift) on KeyE moves back to the inbox", raw({ key: "У", code: "KeyE", shiftKey: true }), false, { t: "inbox" }],
    ["Option+E on macOS types a character and does nothing", raw({ key: "´", code: "KeyE", altKey: true }), true, null],
    ["Option+E as a dead key does nothing", raw({ key: "Dead", code: "KeyE", altKey: true }), true, null],
    ["AltGr+E typing € does not archive", raw({ key: "€", code: "KeyE", ctrlKey: true, altKey: true }), false, null],
    ["# with Shift deletes", raw({ key: "#", code: "Digit3", shiftKey: true }), false, { t: "trash" }],
    ["# without Shift (UK layout) deletes", raw({ key: "#", code: "Backslash" }), false, { t: "trash" }],
    ["! with Shift marks spam", raw({ key: "!", code: "Digit1", shiftKey: true }), false, { t: "spam" }],
    ["! without Shift (French layout) marks spam", raw({ key: "!", code: "Slash" }), false, { t: "spam" }],
  ] as const)("%s", (_name, input, mac, expected) => {
    expect(mapKey(normaliseKey(input, mac), snap())).toEqual(expected);
  });

  it("AltGr+Q in a text field triggers nothing", () => {
    const altGrQ = normaliseKey(raw({ key: "@", code: "KeyQ", ctrlKey: true, altKey: true }), false);
    expect(mapKey(altGrQ, snap({ typing: true, typingLetters: true }))).toBeNull();
    expect(mapKey(altGrQ, snap({ composeOpen: true, typing: true, typingLetters: true }))).toBeNull();
  });
});

describe("global filters, dialogs, menus, settings, home and chat", () => {
  table([
    ["e", { switching: true }, null],
    ["Escape", { switching: true, confirmOpen: true }, null],
    ["⌃e", {}, null],
    ["⌃⌘k", {}, null],
    ["⌥x", {}, null],
    ["Escape", { confirmOpen: true }, { t: "confirm.close" }],
    ["e", { confirmOpen: true }, null],
    ["⌘k", { confirmOpen: true }, null],
    ["Escape", { accountOpen: true }, { t: "account.close" }],
    ["k", { accountOpen: true }, null],
    ["Escape", { settingsOpen: true }, { t: "settings.close" }],
    ["Escape", { settingsOpen: true, chatOpen: true }, { t: "chat.close" }],
    ["⌘,", { settingsOpen: true }, { t: "settings.close" }],
    ["⌘k", { settingsOpen: true }, { t: "palette.toggle" }],
    ["⌘/", { settingsOpen: true }, { t: "chat.toggle" }],
    ["e", { settingsOpen: true }, null],
    ["Enter", { home: true }, { t: "home.open" }],
    ["Escape", { home: true }, { t: "home.close" }],
    ["3", { home: true }, { t: "stream", index: 2 }],
    ["e", { home: true }, null],
    ["k", { home: true }, null],
    ["?", { home: true }, { t: "help.toggle" }],
    ["g", { home: true }, { t: "goto.arm" }],
    ["c", { home: true }, { t: "compose.new" }],
    ["⌘⇧d", { home: true }, { t: "theme" }],
    ["Escape", { home: true, helpOpen: true }, { t: "help.toggle" }],
    ["Enter", { home: true, palette: true, query: "star" }, { t: "palette.run", id: "star" }],
    ["Escape", { home: true, composeOpen: true }, { t: "compose.close" }],
    ["⌘/", {}, { t: "chat.toggle" }],
    ["Escape", { chatOpen: true }, { t: "chat.close" }],
    ["e", { chatOpen: true }, null],
  ]);
});

describe("formatting, the compose window and ⌘ commands", () => {
  table([
    ["⌘b", { editing: true, typing: true }, { t: "format", cmd: "bold" }],
    ["⌘i", { editing: true, typing: true }, { t: "format", cmd: "italic" }],
    ["⌘u", { editing: true, typing: true }, { t: "format", cmd: "underline" }],
    ["⌘⇧x", { editing: true, typing: true }, { t: "format", cmd: "strikeThrough" }],
    ["⌘⇧*", { editing: true, typing: true }, null], // "*" is not 8 by itself: only by code below
    ["⌘⇧7", { editing: true, typing: true }, { t: "format", cmd: "insertOrderedList" }],
    ["⌘⇧9", { editing: true, typing: true }, { t: "format", cmd: "quote" }],
    ["⌘e", { editing: true, typing: true }, { t: "format", cmd: "code" }],
    ["⌘⇧k", { editing: true, typing: true }, { t: "format", cmd: "link" }],
    ["⌘\\", { editing: true, typing: true }, { t: "format", cmd: "clear" }],
    ["⌘b", { typing: true }, null],
    ["⌘k", { composeOpen: true }, null],
    ["⌘,", { composeOpen: true }, { t: "settings.open" }],
    ["Escape", { composeOpen: true }, { t: "compose.close" }],
    ["Escape", { composeOpen: true, typing: true, typingLetters: true }, { t: "compose.close" }],
    ["⌘Enter", { composeOpen: true }, { t: "send" }],
    ["⌘Backspace", { composeOpen: true }, { t: "compose.discard" }],
    ["e", { composeOpen: true }, null],
    ["⌘,", {}, { t: "settings.open" }],
    ["⌘k", {}, { t: "palette.toggle" }],
    ["⌘j", {}, { t: "draft" }],
    ["⌘o", {}, { t: "openInGmail" }],
    ["⌘f", { screen: "thread" }, { t: "find.open" }],
    ["⌘f", {}, null],
    ["⌘Enter", { screen: "thread" }, { t: "send" }],
    ["⌘Enter", {}, null],
    ["⌘Backspace", { screen: "thread" }, { t: "discardDraft" }],
    ["⌘Backspace", { screen: "thread", helpOpen: true }, null],
    ["⌘Backspace", { screen: "thread", labelOpen: true }, null],
    ["⌘Backspace", {}, null],
    ["⌘s", {}, { t: "saveDraft" }],
    ["⌘u", {}, { t: "unsubscribe" }],
    ["⌘⇧i", { screen: "thread" }, { t: "images.show" }],
    ["⌘⇧i", {}, null],
    ["⌘⇧d", {}, { t: "theme" }],
    ["PageDown", {}, { t: "cursor.end", to: "end" }],
    ["End", {}, { t: "cursor.end", to: "end" }],
    ["⌘ArrowDown", {}, { t: "cursor.end", to: "end" }],
    ["PageUp", {}, { t: "cursor.end", to: "start" }],
    ["Home", {}, { t: "cursor.end", to: "start" }],
    ["⌘ArrowUp", {}, { t: "cursor.end", to: "start" }],
    ["PageDown", { screen: "thread" }, null],
    ["End", { typing: true }, null],
    ["⌘n", {}, { t: "compose.new" }],
    ["⌘q", {}, null],
  ]);

  it("⌘⇧8 matches the bulleted list by its physical key whatever the character", () => {
    const star: NormKey = { key: "*", code: "Digit8", shift: true, meta: true, ctrl: false, alt: false };
    expect(mapKey(star, snap({ editing: true, typing: true }))).toEqual({ t: "format", cmd: "insertUnorderedList" });
  });
});

describe("panels, cards, pickers, the palette and fields", () => {
  const invite = { eventOpen: true, eventIsInvite: true, eventDeletable: true };
  table([
    ["Escape", { alertsOpen: true }, { t: "alerts.close" }],
    ["e", { alertsOpen: true }, null],
    ["Escape", { eventOpen: true }, { t: "event.close" }],
    ["⌘n", { eventOpen: true, palette: true }, null],
    ["#", { eventOpen: true, eventDeletable: true }, { t: "event.delete.arm" }],
    ["Backspace", { eventOpen: true, eventDeletable: true }, { t: "event.delete.arm" }],
    ["Delete", { eventOpen: true }, null],
    ["y", invite, { t: "rsvp", response: "accepted" }],
    ["n", invite, { t: "rsvp", response: "declined" }],
    ["m", invite, { t: "rsvp", response: "tentative" }],
    ["y", { eventOpen: true }, null],
    ["Escape", { ...invite, eventDeleteArmed: true }, { t: "event.delete.cancel" }],
    ["⇧Enter", { ...invite, eventDeleteArmed: true }, { t: "event.delete.confirm" }],
    ["Enter", { ...invite, eventDeleteArmed: true }, null],
    ["Escape", { palette: true }, { t: "palette.close" }],
    ["ArrowDown", { palette: true, query: "mark", palCursor: 0 }, { t: "palette.move", to: 1 }],
    ["⌘n", { palette: true, query: "mark", palCursor: 1 }, { t: "palette.move", to: 2 }],
    ["ArrowDown", { palette: true, query: "mark", palCursor: 2 }, { t: "palette.move", to: 2 }], // three "mark" commands
    ["ArrowUp", { palette: true, query: "mark", palCursor: 2 }, { t: "palette.move", to: 1 }],
    ["⌘p", { palette: true, query: "mark", palCursor: 0 }, { t: "palette.move", to: 0 }],
    ["ArrowDown", { palette: true, query: "zzzz", palCursor: 0 }, { t: "palette.move", to: 0 }],
    ["Enter", { palette: true, query: "arch", typing: true }, { t: "palette.run", id: "archive" }],
    ["Enter", { palette: true, query: "mark", palCursor: 1 }, { t: "palette.run", id: "unread" }],
    ["Enter", { palette: true, query: "mark", palCursor: 7 }, { t: "palette.run", id: "spam" }],
    ["Enter", { palette: true, query: "who wrote about the lease" }, { t: "palette.ask" }],
    ["Enter", { palette: true, query: "lease" }, null],
    ["e", { palette: true, typing: true }, null],
    ["Enter", { palette: true, query: "arch", commands: PALETTE_COMMANDS.filter((c) => c.id !== "archive") }, { t: "palette.run", id: "deep" }],
    ["⌘x", {}, null],
    ["Escape", { createOpen: true, typing: true, typingLetters: true }, { t: "create.close" }],
    ["⇧b", { createOpen: true, typing: true, typingLetters: false }, { t: "create.book" }],
    ["⇧b", { createOpen: true, typing: true, typingLetters: true }, null],
    ["e", { typing: true, typingLetters: true }, null],
    ["Escape", { typing: true }, null],
    ["i", { goto: true }, { t: "goto.folder", folder: "inbox" }],
    ["s", { goto: true }, { t: "goto.folder", folder: "starred" }],
    ["b", { goto: true }, { t: "goto.folder", folder: "snoozed" }],
    ["t", { goto: true }, { t: "goto.folder", folder: "sent" }],
    ["d", { goto: true }, { t: "goto.folder", folder: "drafts" }],
    ["e", { goto: true }, { t: "goto.folder", folder: "archive" }],
    ["q", { goto: true }, { t: "goto.arm" }],
    ["Shift", { goto: true }, null],
    ["Escape", { slotsOpen: true }, { t: "slots.close" }],
    ["1", { slotsOpen: true }, { t: "slots.pick", index: 0 }],
    ["6", { slotsOpen: true }, { t: "slots.pick", index: 5 }],
    ["7", { slotsOpen: true }, null],
    ["Enter", { slotsOpen: true }, { t: "slots.insert" }],
    ["Escape", { helpOpen: true }, { t: "help.toggle" }],
    ["?", { helpOpen: true }, { t: "help.toggle" }],
    ["⇧c", { helpOpen: true }, { t: "agenda.toggle" }],
    ["i", { helpOpen: true }, { t: "senderPane.show" }],
    ["e", { helpOpen: true }, null],
    ["Escape", { agendaOpen: true }, { t: "agenda.toggle" }],
    ["⇧c", { agendaOpen: true }, { t: "agenda.toggle" }],
    ["i", { agendaOpen: true }, { t: "senderPane.show" }],
    ["⇧i", { agendaOpen: true }, null],
    ["Escape", { labelOpen: true }, { t: "picker.close" }],
    ["3", { snoozeOpen: true }, { t: "snooze.pick", index: 2 }],
    ["9", { moveOpen: true }, { t: "move.pick", index: 8 }],
    ["3", { labelOpen: true }, null],
    ["Escape", { createOpen: true }, { t: "create.close" }],
    ["2", { createOpen: true }, { t: "create.pick", index: 1 }],
    ["4", { createOpen: true }, null],
    ["⇧b", { createOpen: true }, { t: "create.book" }],
  ]);
});

describe("calendar, lists and threads", () => {
  const thread = { screen: "thread" as const };
  const day = { screen: "cal" as const, calView: "day" as const };
  const week = { screen: "cal" as const, calView: "week" as const };
  table([
    ["?", {}, { t: "help.toggle" }],
    ["0", {}, { t: "cal.open", view: "day" }],
    ["0", day, { t: "cal.back" }],
    ["0", week, { t: "cal.open", view: "day" }],
    ["w", {}, { t: "cal.open", view: "week" }],
    ["w", week, { t: "cal.back" }],
    ["Escape", day, { t: "cal.back" }],
    ["z", day, { t: "undo" }],
    ["e", day, null],
    ["k", day, { t: "cal.step", days: 1 }],
    ["ArrowRight", week, { t: "cal.step", days: 7 }],
    ["j", week, { t: "cal.step", days: -7 }],
    ["ArrowLeft", day, { t: "cal.step", days: -1 }],
    ["t", day, { t: "cal.today" }],
    ["⇧k", day, null],
    [",", {}, { t: "settings.open" }],
    ["1", {}, { t: "stream", index: 0 }],
    ["9", {}, { t: "stream", index: 8 }],
    ["x", {}, { t: "select.toggle" }],
    ["⇧x", {}, { t: "select.all" }],
    ["⇧k", {}, { t: "select.extend", by: 1 }],
    ["⇧j", {}, { t: "select.extend", by: -1 }],
    ["k", {}, { t: "cursor", to: 4 }],
    ["ArrowDown", {}, { t: "cursor", to: 4 }],
    ["k", { cursor: 9 }, { t: "cursor", to: 9 }],
    ["j", {}, { t: "cursor", to: 2 }],
    ["ArrowUp", { cursor: 0 }, { t: "cursor", to: 0 }],
    ["k", { rowCount: 0, cursor: 0 }, { t: "cursor", to: 0 }],
    ["k", thread, { t: "cursor", to: 4 }],
    ["ArrowDown", thread, null],
    ["ArrowUp", thread, null],
    ["/", {}, { t: "search.open" }],
    ["⇧o", {}, { t: "expandAll" }],
    ["Enter", {}, { t: "open" }],
    ["o", {}, { t: "open" }],
    ["⇧i", {}, { t: "markRead" }],
    ["u", {}, { t: "markUnread" }],
    ["⇧u", thread, { t: "markUnread", back: true }],
    ["Escape", { findOpen: true, selected: 2, ...thread }, { t: "find.close" }],
    ["Escape", { selected: 2 }, { t: "select.clear" }],
    ["Escape", {}, { t: "back", exitSearch: true }],
    ["Escape", thread, { t: "back", exitSearch: false }],
    ["⇧e", {}, { t: "inbox" }],
    ["e", {}, { t: "archive" }],
    ["⇧s", thread, { t: "summarize" }],
    ["⇧s", {}, null],
    ["⇧d", thread, { t: "deep" }],
    ["⇧d", {}, null],
    ["s", {}, { t: "star" }],
    ["⇧t", thread, { t: "insertFreeTimes" }],
    ["⇧t", {}, null],
    ["t", thread, { t: "slots.open" }],
    ["t", {}, null],
    ["z", {}, { t: "undo" }],
    ["⇧h", {}, { t: "snoozeTomorrow" }],
    ["h", {}, { t: "snooze.open" }],
    ["r", {}, { t: "reply" }],
    ["v", {}, { t: "move.open" }],
    ["l", {}, { t: "label.open" }],
    ["p", thread, { t: "print" }],
    ["p", {}, null],
    ["⇧p", thread, null],
    ["⇧b", thread, { t: "create.book" }],
    ["⇧b", {}, null],
    ["b", {}, { t: "event" }],
    ["c", {}, { t: "compose.new" }],
    ["f", thread, { t: "compose.forward" }],
    ["f", {}, null],
    ["g", {}, { t: "goto.arm" }],
    ["i", {}, { t: "senderPane.toggle" }],
    ["⇧c", {}, { t: "agenda.toggle" }],
    ["a", thread, { t: "compose.replyAll" }],
    ["a", {}, null],
    ["y", { ...thread, hasInvite: true }, { t: "rsvp", response: "accepted" }],
    ["n", { ...thread, hasInvite: true }, { t: "rsvp", response: "declined" }],
    ["m", { ...thread, hasInvite: true }, { t: "rsvp", response: "tentative" }],
    ["y", thread, null],
    ["m", {}, { t: "mute.thread" }],
    ["⇧m", {}, null],
    ["q", {}, null],
    ["F5", {}, null],
  ]);

  it("with rows selected, Escape first clears the selection and the next one goes back", () => {
    const selected = snap({ selected: 3 });
    expect(mapKey(key("Escape"), selected)).toEqual({ t: "select.clear" });
    expect(mapKey(key("Escape"), { ...selected, selected: 0 })).toEqual({ t: "back", exitSearch: true });
  });
});
