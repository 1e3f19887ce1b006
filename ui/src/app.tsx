// The root view: the "…" placeholder until booted, then the first-run screen while no Google
// sign-in is stored, else the main window.
import { state } from "./state";
import { FirstRun } from "./views/first-run";
import { Window } from "./views/window";

export function App() {
  const boot = state.boot.value;
  if (!boot.booted) return <div class="placeholder">…</div>;
  if (!boot.signedIn) return <FirstRun />;
  return <Window />;
}
