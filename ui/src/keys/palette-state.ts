// The palette's text and highlight belong to the page (the input is here); the open flag is the
// controller's. Opening the palette starts from an empty query and the first row.
import { computed, effect, signal } from "@preact/signals";

import { state } from "../state";
import { availableCommands, matchCommands } from "./commands";

export const paletteQuery = signal("");
export const paletteCursor = signal(0);

export const supportedActions = computed(() => new Set(state.actions.value.supported));
export const paletteCommands = computed(() => availableCommands(supportedActions.value));
export const paletteMatches = computed(() => matchCommands(paletteCommands.value, paletteQuery.value));

let wasOpen = false;
effect(() => {
  const open = state.overlays.value.palette;
  if (open && !wasOpen) {
    paletteQuery.value = "";
    paletteCursor.value = 0;
  }
  wasOpen = open;
});

export function setPaletteQuery(text: string): void {
  paletteQuery.value = text;
  paletteCursor.value = 0;
}
