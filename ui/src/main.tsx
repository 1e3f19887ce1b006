// Entry point of the interface: connects the bridge, renders the root view, reports `ready` once
// the first render is on screen, and keeps the theme in step with the menu's toggle.
import { effect } from "@preact/signals";
import { render } from "preact";

import { App } from "./app";
import { connectBridge } from "./bridge";
import { formatLogLine } from "./log";
import { booted, theme } from "./state";
import { applyTheme, currentTheme, flipTheme, THEME_KEY, writeStored } from "./theme";
import "./style.css";

const root = document.documentElement;
const bridge = connectBridge();

// boot.js already chose the theme before the first paint; the mirror starts from its choice.
theme.value = currentTheme(root);
effect(() => applyTheme(root, theme.value));
bridge.on("toggle-theme", () => {
  theme.value = flipTheme(theme.value);
  writeStored(THEME_KEY, theme.value);
});

function log(scope: string, message: string): void {
  // The log is best effort: a failing write has nowhere better to be reported.
  bridge.call("log_write", { line: formatLogLine(new Date(), scope, message) }).catch(() => {});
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
afterPaint()
  .then(() => bridge.call("ready"))
  .then(() => {
    booted.value = true;
    log("boot", "interface ready");
  })
  .catch((error: unknown) => console.error("the interface could not reach the process", error));
