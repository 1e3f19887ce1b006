// The 44 px bar across the top: mark and name, the list's title and count, the toast, the update
// chip's place, the status chip, the ask hint, calendar, alerts, settings and the account avatar.
import { useEffect, useState } from "preact/hooks";

import { state } from "../state";
import { listTitle } from "./derive";
import { Key, Named } from "./icons";
import { send } from "./send";

export function Mark() {
  return (
    <svg class="mark" width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">
      <rect x="1" y="1" width="18" height="18" rx="5" />
      <path d="M5.5 6.5 L10 13.5 L14.5 6.5" />
    </svg>
  );
}

// Seconds left of a delayed change, ticking once a second while the toast shows it.
function useCountdown(until: number | null): number | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (until === null) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [until]);
  return until === null ? null : Math.max(0, Math.ceil((until - now) / 1000));
}

function ToastLine() {
  const toast = state.toast.value.toast;
  const seconds = useCountdown(toast?.until ?? null);
  if (!toast) return <div class="toast-slot" />;
  return (
    <div class="toast-slot">
      <div class="toast" role="status" key={toast.id}>
        <span class="toast-text" dir="auto">{toast.text}</span>
        {toast.canUndo && (
          <button class="toast-undo" type="button" onClick={() => send({ t: "undo" })}>
            Undo
          </button>
        )}
        {seconds !== null ? <span class="toast-count">{seconds}s</span> : toast.canUndo && <Key>Z</Key>}
      </div>
    </div>
  );
}

function StatusChip() {
  const chip = state.status.value.chip;
  const offline = chip.kind === "offline";
  return (
    <button
      type="button"
      class={`status-chip status-${chip.kind}`}
      title={chip.tooltip}
      onClick={() => send(offline ? { t: "error.show" } : { t: "sync" })}
    >
      <span class="status-dot" />
      <span class="status-text">{chip.text}</span>
      {chip.progress !== null && (
        <span class="status-bar">
          <span style={{ width: `${chip.progress}%` }} />
        </span>
      )}
    </button>
  );
}

export function TopBar() {
  const nav = state.nav.value;
  const labels = state.labels.value.labels;
  const rows = state.list.value.rows;
  const alerts = state.alerts.value.alerts;
  const identity = state.identity.value;
  const [pictureFailed, setPictureFailed] = useState(false);
  const inCalendar = nav.screen === "cal";
  const title = inCalendar ? "Day" : `${listTitle(nav, labels)} · ${rows.length}`;
  return (
    <header class="top-bar chrome">
      <div class="brand">
        <Mark />
        <span class="brand-name">Veltrin</span>
      </div>
      <span class="divider" />
      <h1 class="top-title" dir="auto">{title}</h1>
      <span class="gap" />
      <ToastLine />
      <span class="update-slot" />
      {state.boot.value.demo && <span class="chip demo-chip">Demo mailbox</span>}
      <StatusChip />
      <span class="ask-hint">
        <Key>⌘K</Key> ask
      </span>
      <button
        type="button"
        class={`icon-button${inCalendar ? " on" : ""}`}
        title="Calendar · 0 day, W week"
        aria-label="Calendar"
        onClick={() => send(inCalendar ? { t: "cal.back" } : { t: "cal.open", view: "day" })}
      >
        <Named name="calendar" />
      </button>
      <button type="button" class="icon-button bell" title="Alerts" aria-label="Alerts" onClick={() => send({ t: "alerts.toggle" })}>
        <Named name="bell" />
        {alerts.length > 0 && <span class="badge">{alerts.length > 99 ? "99+" : alerts.length}</span>}
      </button>
      <button type="button" class="icon-button" title="Settings" aria-label="Settings" onClick={() => send({ t: "settings.open" })}>
        <Named name="gear" />
      </button>
      <button type="button" class="avatar" title={identity.address} aria-label="Account" onClick={() => send({ t: "account.toggle" })}>
        <span class="avatar-initials">{identity.initials || "·"}</span>
        {identity.picture && !pictureFailed && (
          <img src={identity.picture} alt="" referrerpolicy="no-referrer" onError={() => setPictureFailed(true)} />
        )}
      </button>
    </header>
  );
}
