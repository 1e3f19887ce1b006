// The root view: the "…" placeholder until booted, then the main window (the first-run screen is
// the settings views' own).
import { state } from "./state";
import { Window } from "./views/window";

export function App() {
  const boot = state.boot.value;
  if (!boot.booted) return <div class="placeholder">…</div>;
  if (!boot.signedIn)
    return (
      <div class="shell first-run" dir="auto">
        {boot.firstRunNote}
      </div>
    );
  return <Window />;
}
