// The main window: the top bar over the main row (sidebar and one main area), the hints bar, and
// the overlays above. During an account switch the whole window is inert.
import { state } from "../state";
import { prefFlag } from "./derive";
import { send } from "./send";
import { ComposeWindow } from "../compose/compose-window";
import { Dialogs } from "./dialogs";
import { HintsBar } from "./hints-bar";
import { Home } from "./home";
import { KeyPanels } from "../keys";
import { Pickers } from "./pickers";
import { Sidebar } from "./sidebar";
import { ThreadList } from "./thread-list";
import { ThreadView } from "./thread-view";
import { TopBar } from "./top-bar";

function MainArea() {
  const nav = state.nav.value;
  const overlays = state.overlays.value;
  // The compose window and the calendar have views of their own; their places are kept here.
  if (overlays.compose && state.compose.value.open) return <ComposeWindow />;
  if (nav.home && nav.screen === "list") return <Home />;
  if (nav.screen === "cal") return <section class="main-area calendar-place" aria-label="Calendar" />;
  if (nav.screen === "thread") return <ThreadView />;
  return (
    <section class="list-column" aria-label="Threads">
      {nav.results !== null && (
        <div class="results-banner">
          <span class="results-title" dir="auto">
            {nav.resultsTitle ? `Results for “${nav.resultsTitle}”` : "Cited threads"}
          </span>
          <span class="results-count">
            {nav.results.length} {nav.results.length === 1 ? "thread" : "threads"}
          </span>
          <span class="gap" />
          <button type="button" class="link-button" onClick={() => send({ t: "back", exitSearch: true })}>
            Back to streams · esc
          </button>
        </div>
      )}
      <ThreadList />
    </section>
  );
}

export function Window() {
  const nav = state.nav.value;
  const switching = state.boot.value.switching;
  const hints = prefFlag(state.settings.value.prefs, "hints", true) && nav.screen !== "cal";
  return (
    <div class={`shell window${hints ? " with-hints" : ""}`} inert={switching}>
      <TopBar />
      <div class="main-row">
        {nav.screen !== "cal" && <Sidebar />}
        <MainArea />
      </div>
      {hints && <HintsBar />}
      <Pickers />
      <KeyPanels />
      <Dialogs />
    </div>
  );
}
