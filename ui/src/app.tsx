// The root view: the "…" placeholder until booted, then the window's frame.
import { booted } from "./state";

export function App() {
  if (!booted.value) return <div class="placeholder">…</div>;
  return (
    <div class="shell">
      <header class="shell-bar">Veltrin Mail</header>
      <main class="shell-main" />
    </div>
  );
}
