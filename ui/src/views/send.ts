// How views send intents: action records to the controller. A refused record leaves the state as
// it was; the controller reports what the user needs to know, so the view only notes it.
import { dispatch } from "../actions";
import type { ActionRecord } from "../state-types";

export type ViewAction = ActionRecord;

export function send(action: ActionRecord): void {
  dispatch(action).catch((error: unknown) => {
    console.warn(`action ${action.t} was not taken:`, error instanceof Error ? error.message : String(error));
  });
}
