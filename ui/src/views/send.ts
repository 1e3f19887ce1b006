// How views send intents: action records to the controller. A refused record leaves the state as
// it was; the controller reports what the user needs to know, so the view only notes it.
import { dispatch } from "../actions";
import type { ActionRecord } from "../state-types";

// Records the views need that the controller's catalogue does not carry yet (asked for in the
// notes with the controller). Refused with "unknown action" until then.
export type ViewOnlyAction =
  | { t: "row.star"; threadId: string }
  | { t: "select.row"; threadId: string }
  | { t: "snooze.until"; until: number }
  | { t: "label.toggle"; labelId: string }
  | { t: "label.create"; name: string; apply: boolean }
  | { t: "attachment.open"; messageId: string; partId: string }
  | { t: "attachment.save"; messageId: string; partId: string; saveAs: boolean }
  | { t: "agent.use"; provider: string }
  | { t: "agent.check" }
  | { t: "alerts.toggle" | "account.toggle" | "error.show" };

export type ViewAction = ActionRecord | ViewOnlyAction;

export function send(action: ViewAction): void {
  dispatch(action as ActionRecord).catch((error: unknown) => {
    console.warn(`action ${action.t} was not taken:`, error instanceof Error ? error.message : String(error));
  });
}
