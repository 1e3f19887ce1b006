// The one way views send intents to the controller: an action record through the bridge's
// `dispatch` call. A refused record (unknown id, bad arguments, a feature not built) rejects with the
// controller's error text; the state is then unchanged.
import { withSnoozeTime } from "./mail/snooze-record";
import type { ActionRecord } from "./state-types";

type Sender = (action: ActionRecord) => Promise<unknown>;

let sender: Sender | null = null;

// main.tsx connects the bridge here once.
export function setActionSender(send: Sender): void {
  sender = send;
}

export function dispatch(action: ActionRecord): Promise<void> {
  if (sender === null) return Promise.reject(new Error("the bridge is not connected"));
  return sender(withSnoozeTime(action)).then(() => undefined);
}
