// Entry point of the interface: connects the bridge, renders the root view, reports `ready` once
// the first render is on screen, then mirrors the controller's state (the `state` event, after a
// first `state.snapshot`) and keeps the theme and zoom the controller resolved.
import type { CommandName } from "./bridge-commands";
import { effect } from "@preact/signals";
import { render } from "preact";

import { setActionSender, dispatch } from "./actions";
import { App } from "./app";
import { connectBridge, type Json } from "./bridge";
import { installKeys } from "./keys";
import { setHostCaller } from "./host-calls";
import { formatLogLine } from "./log";
import { applyState, state, theme } from "./state";
import { applyTextScale, applyTheme, currentTheme, systemPrefersDark, TEXT_SCALE_KEY, THEME_KEY, writeStored } from "./theme";
import "./style.css";

const root = document.documentElement;
const bridge = connectBridge();

// boot.js already chose the theme before the first paint; the mirror starts from its choice.
theme.value = currentTheme(root);
effect(() => applyTheme(root, theme.value));
bridge.on("state", applyState);
setActionSender((action) => bridge.call("dispatch", { action: action as unknown as Json }));
// callHost has checked the name and its arguments against the command table's types already.
const callByName = bridge.call.bind(bridge) as (name: CommandName, args: unknown) => Promise<unknown>;
setHostCaller((name, args) => callByName(name, args));
// Once the controller has booted, its resolved theme and zoom win, and are kept for the next start's
// first paint. (The menu's `toggle-theme` and `sync-now` events are handled by the controller.)
effect(() => {
  if (!state.boot.value.booted) return;
  const { theme: resolved, textScale } = state.appearance.value;
  theme.value = resolved;
  writeStored(THEME_KEY, resolved);
  applyTextScale(root, textScale);
  writeStored(TEXT_SCALE_KEY, String(textScale));
});

function log(scope: string, message: string): void {
  // The log is best effort: a failing write has nowhere better to be reported.
  bridge.call("log_write", { line: formatLogLine(new Date(), scope, message) }).catch(() => {});
}

function reportSystemTheme(): Promise<void> {
  return dispatch({ t: "system.dark", dark: systemPrefersDark() }).catch(() => {});
}

// Resolves after the next frame has been painted.
function afterPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

const container = document.getElementById("app");
if (container) {
  container.textContent = "";
  render(<App />, container);
}
installKeys();
afterPaint()
  .then(() => bridge.call("ready"))
  .then(() => {
    log("boot", "interface ready");
    // The "System" theme follows the desktop's preference live, and only the page can see it; the
    // controller hears it before the page takes its first snapshot.
    if (typeof window.matchMedia === "function")
      window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", reportSystemTheme);
    return reportSystemTheme();
  })
  .then(() => bridge.call("state.snapshot"))
  .then(applyState)
  .catch((error: unknown) => console.error("the interface could not reach the process", error));
