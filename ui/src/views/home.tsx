// The home screen, shown over the list after start-up until the first navigation.
import { greeting, homeLine, openButton } from "../mail/home-text";
import { formatRowDate } from "../mail/row-format";
import { STREAM_ICON, STREAMS } from "../mail/streams";
import { state } from "../state";
import { Icon, Key } from "./icons";
import { send } from "./send";

export function Home() {
  const counts = state.counts.value;
  const identity = state.identity.value;
  const alerts = state.alerts.value.alerts;
  const urgent = alerts.filter((alert) => alert.urgent).length;
  const sorted = counts.streamCounts.reduce((sum, count) => sum + count, 0);
  const largest = Math.max(1, ...counts.streamCounts);
  const open = openButton(STREAMS, counts.streamCounts);
  return (
    <section class={`home${sorted === 0 && counts.unsorted > 0 ? " first-sort" : ""}`} aria-label="Home" aria-busy={sorted === 0 && counts.unsorted > 0}>
      <div class="home-inner">
        <h2 class="home-greeting" dir="auto">{greeting(new Date(), identity.name)}</h2>
        <p class="home-line">{homeLine(sorted, counts.unsorted, urgent)}</p>

        <h3 class="home-heading">Your streams</h3>
        <div class="home-streams">
          {STREAMS.map((name, index) => {
            const count = counts.streamCounts[index] ?? 0;
            return (
              <button type="button" key={name} class="home-stream" onClick={() => send({ t: "stream", index })}>
                <span class="home-key">{index + 1}</span>
                <Icon path={STREAM_ICON[index]!} class="side-icon" />
                <span class="home-stream-name">{name}</span>
                <span class="home-bar">
                  <span style={{ width: `${(count / largest) * 100}%` }} />
                </span>
                <span class="home-stream-count">{count}</span>
              </button>
            );
          })}
        </div>

        <h3 class="home-heading">
          Needs you
          {alerts.length > 0 && (
            <span class="home-heading-count">
              {alerts.length}
              {urgent > 0 && ` · ${urgent} today`}
            </span>
          )}
        </h3>
        {alerts.length === 0 ? (
          <p class="home-quiet">Nothing needs you today.</p>
        ) : (
          <ul class="home-alerts">
            {alerts.slice(0, 4).map((alert) => (
              <li key={alert.id}>
                <button
                  type="button"
                  class="home-alert"
                  onClick={() => {
                    if (alert.threadId !== null) send({ t: "thread.goto", threadId: alert.threadId });
                    else if (alert.when !== null) send({ t: "cal.open", view: "day" });
                  }}
                >
                  <span class="alert-kind">
                    {alert.kind}
                    {alert.when !== null && <span class="alert-when">{formatRowDate(alert.when, new Date())}</span>}
                  </span>
                  <span class="alert-title" dir="auto">{alert.title}</span>
                  <span class="alert-body" dir="auto">{alert.body}</span>
                </button>
              </li>
            ))}
          </ul>
        )}

        <div class="home-buttons">
          <button type="button" class="primary-button" onClick={() => send({ t: "home.open" })}>
            {open.label} <Key>↵</Key>
          </button>
          <button type="button" class="quiet-button" onClick={() => send({ t: "home.close" })}>
            All mail · esc
          </button>
        </div>
      </div>
    </section>
  );
}
