// Dialogs: a title, a detail text, "Cancel · esc" and the action; clicking outside cancels. The
// account error stacks above the error dialog, which stacks above a confirmation.
import { useEffect, useRef } from "preact/hooks";

import { state } from "../state";
import { send, type ViewAction } from "./send";

// `danger` marks the confirmation of a step that cannot be undone: its button is drawn in the alert
// colour rather than the accent, so it never reads as the ordinary way forward.
function Dialog({ title, detail, action, go, calm, danger }: { title: string; detail: string; action: string | null; go: ViewAction | null; calm: boolean; danger: boolean }) {
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => button.current?.focus(), [title]);
  const cancel = () => send({ t: "confirm.close" });
  return (
    <div class="scrim dialog-scrim" onMouseDown={(event) => event.target === event.currentTarget && cancel()}>
      <div
        class={`dialog${calm ? " calm" : ""}`}
        role="alertdialog"
        aria-modal="true"
        aria-label={title}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.stopPropagation();
            cancel();
          }
        }}
      >
        <h2 class="dialog-title">{title}</h2>
        <div class="dialog-detail" dir="auto">
          {detail}
        </div>
        <div class="dialog-buttons">
          <button type="button" class="quiet-button" onClick={cancel}>
            Cancel · esc
          </button>
          {action && go && (
            <button type="button" ref={button} class={danger ? "danger-button" : "primary-button"} onClick={() => send(go)}>
              {action}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function Dialogs() {
  const { confirm, errorDetail, accountError } = state.dialogs.value;
  if (accountError) return <Dialog title="Could not add the account" detail={accountError.detail} action={null} go={null} calm={accountError.calm} danger={false} />;
  if (errorDetail) {
    const go: ViewAction | null = errorDetail.action === "Reconnect" ? { t: "reconnect" } : errorDetail.action === "Try again" ? { t: "sync" } : null;
    return <Dialog title={errorDetail.title} detail={errorDetail.text} action={errorDetail.action} go={go} calm={errorDetail.calm} danger={false} />;
  }
  if (confirm) return <Dialog title={confirm.title} detail={confirm.detail} action={confirm.action} go={{ t: "confirm.go" }} calm={false} danger />;
  return null;
}
