// The window's keydown listener: each key goes through the keyboard model over a fresh snapshot.
// When an action comes back and the controller carries that action out, the key's default is
// cancelled (synchronously, inside the event) and the action is dispatched. An action the
// controller does not support yet is dropped and the key keeps its normal meaning.
import { effect } from "@preact/signals";

import { dispatch } from "../actions";
import { state } from "../state";
import type { ActionRecord } from "../state-types";
import { commandAction, isQuestion } from "./commands";
import { mapKey } from "./model";
import { PendingCursor } from "./pending-cursor";
import { isMacUserAgent, normaliseKey, showModifier, type RawKey } from "./normalise";
import { paletteCommands, paletteCursor, paletteQuery, supportedActions } from "./palette-state";
import { focusKind, takeSnapshot } from "./snapshot";

// A sender may answer with a promise of whether the controller took the record.
type Send = (action: ActionRecord) => unknown;

function sendAction(action: ActionRecord): Promise<boolean> {
  return dispatch(action).then(
    () => true,
    (error: unknown) => {
      console.warn(`action ${action.t} was not taken:`, error instanceof Error ? error.message : String(error));
      return false;
    },
  );
}

// List moves sent but not yet shown by the mirror (pending-cursor.ts).
const pendingCursor = new PendingCursor();
effect(() => {
  const rows = state.list.value.rows;
  pendingCursor.listShown(`${rows.length}:${rows[0]?.id ?? ""}`);
});
effect(() => pendingCursor.observed(state.listCursor.value.cursor));

let mac = typeof navigator !== "undefined" && isMacUserAgent(navigator.userAgent);
let send: Send = sendAction;

// Tests choose the platform and catch what is sent.
export function configureKeys(options: { mac?: boolean; send?: Send }): void {
  if (options.mac !== undefined) mac = options.mac;
  if (options.send !== undefined) send = options.send;
}

export function onMac(): boolean {
  return mac;
}

// A key hint or a text naming one, as shown on this platform: "⌘" reads "Ctrl+" off macOS.
export function keyText(text: string): string {
  return showModifier(text, mac);
}

// A record from the panels' buttons, sent when the controller carries it out.
export function sendSupported(action: ActionRecord): boolean {
  if (!supportedActions.value.has(action.t)) return false;
  send(action);
  return true;
}

// Runs a palette command: through `palette.run` when the controller has it, else by closing the
// palette and sending the command's own record. False when neither can run now.
export function runCommand(id: string): boolean {
  const supported = supportedActions.value;
  if (supported.has("palette.run")) {
    send({ t: "palette.run", id });
    return true;
  }
  const own = commandAction(id);
  if (own === null || !supported.has(own.t)) return false;
  if (supported.has("palette.close")) send({ t: "palette.close" });
  send(own);
  return true;
}

// Asks the palette's question. The controller needs the text, which lives in the page.
export function askPalette(): boolean {
  const query = paletteQuery.value.trim();
  if (!supportedActions.value.has("palette.ask") || !isQuestion(query, paletteCommands.value)) return false;
  send({ t: "palette.ask", query } as unknown as ActionRecord);
  return true;
}

// Carries out what the model chose; true when the key was taken.
function carryOut(action: ActionRecord): boolean {
  switch (action.t) {
    case "palette.move":
      paletteCursor.value = action.to;
      return true;
    case "palette.run":
      return runCommand(action.id);
    case "palette.ask":
      return askPalette();
    case "cursor": {
      if (!supportedActions.value.has(action.t)) return false;
      pendingCursor.sent(action.to, state.listCursor.value.cursor, send(action));
      return true;
    }
    default:
      if (!supportedActions.value.has(action.t)) return false;
      send(action);
      return true;
  }
}

// One key, from the window or replayed from a message frame. Returns true when it was taken.
export function handleKey(raw: RawKey, focused: Element | null): boolean {
  const snapshot = takeSnapshot(focusKind(focused), {
    query: paletteQuery.value,
    cursor: paletteCursor.value,
    commands: paletteCommands.value,
  });
  snapshot.cursor = pendingCursor.base(snapshot.cursor);
  const action = mapKey(normaliseKey(raw, mac), snapshot);
  return action !== null && carryOut(action);
}

function onKeyDown(event: KeyboardEvent): void {
  // A view that handled the key itself, or a key that is part of an input method's composition.
  if (event.defaultPrevented || event.isComposing) return;
  if (handleKey(event, document.activeElement)) event.preventDefault();
}

// Listens to the window's keydowns; returns the way to stop.
export function installKeys(target: Window = window): () => void {
  target.addEventListener("keydown", onKeyDown);
  return () => target.removeEventListener("keydown", onKeyDown);
}

// A key forwarded from a message frame: it passes through the same model. The frame holds the
// focus, so nothing counts as typing in the window.
export function replayKey(raw: RawKey): boolean {
  return handleKey(raw, null);
}
