// The state snapshot the keyboard model reads: the controller's published slices, where the focus
// is, and the palette's own text and highlight (page state, palette-state.ts).
import { state } from "../state";
import type { PaletteCommand } from "./commands";
import type { KeySnapshot } from "./model";

const TEXT_INPUT_TYPES = new Set(["text", "search", "email", "url", "tel", "password", ""]);

export interface FocusKind {
  typing: boolean;
  typingLetters: boolean;
  editing: boolean;
}

export function focusKind(element: Element | null): FocusKind {
  if (element === null) return { typing: false, typingLetters: false, editing: false };
  const editing = element instanceof HTMLElement && element.isContentEditable;
  if (editing) return { typing: true, typingLetters: true, editing: true };
  if (element instanceof HTMLTextAreaElement) return { typing: true, typingLetters: true, editing: false };
  if (element instanceof HTMLInputElement) {
    const type = (element.getAttribute("type") ?? "").toLowerCase();
    return { typing: true, typingLetters: TEXT_INPUT_TYPES.has(type), editing: false };
  }
  return { typing: false, typingLetters: false, editing: false };
}

// Fields the controller may publish later; read when present.
function optional<T>(record: object, name: string, fallback: T): T {
  const value = (record as Record<string, unknown>)[name];
  return value === undefined || value === null ? fallback : (value as T);
}

export interface PagePalette {
  query: string;
  cursor: number;
  commands: readonly PaletteCommand[];
}

export function takeSnapshot(focus: FocusKind, palette: PagePalette): KeySnapshot {
  const nav = state.nav.value;
  const overlays = state.overlays.value;
  const list = state.list.value;
  const at = state.listCursor.value;
  const dialogs = state.dialogs.value;
  const thread = state.thread.value;
  const event = optional<object>(overlays, "event", {});
  const calView = optional<string | null>(nav, "calView", null);
  return {
    switching: state.boot.value.switching,
    screen: nav.screen,
    calView: calView === "day" || calView === "week" ? calView : null,
    settingsOpen: overlays.settings,
    palette: overlays.palette,
    findOpen: overlays.find,
    alertsOpen: overlays.alerts,
    accountOpen: overlays.accountMenu,
    chatOpen: overlays.chat,
    home: nav.home && nav.screen === "list",
    eventOpen: overlays.eventDetail,
    eventDeletable: optional(overlays, "eventDeletable", optional(event, "deletable", false)),
    eventIsInvite: optional(overlays, "eventIsInvite", optional(event, "isInvite", false)),
    eventDeleteArmed: overlays.eventDeleteArmed,
    snoozeOpen: overlays.snoozePicker,
    moveOpen: overlays.movePicker,
    labelOpen: overlays.labelPicker,
    composeOpen: overlays.compose,
    createOpen: overlays.createEvent,
    confirmOpen: dialogs.confirm !== null || dialogs.errorDetail !== null || dialogs.accountError !== null,
    typing: focus.typing,
    typingLetters: focus.typingLetters,
    editing: focus.editing,
    rowCount: list.rows.length,
    cursor: at.cursor,
    query: palette.query,
    hasInvite: nav.screen === "thread" && optional(thread, "hasInvite", false),
    goto: overlays.gotoArmed,
    helpOpen: overlays.help,
    agendaOpen: overlays.agenda,
    slotsOpen: overlays.slotPicker,
    palCursor: palette.cursor,
    selected: at.selection.length,
    commands: palette.commands,
  };
}
