// Values the views derive from the state mirror: the list's title, the settings they read.
import { labelDisplayName } from "../mail/labels";
import { folderName, streamName } from "../mail/streams";
import type { Label, Slices } from "../state-types";

export function listTitle(nav: Slices["nav"], labels: readonly Label[]): string {
  if (nav.results !== null) return "Search";
  if (nav.label !== null) return labelDisplayName(nav.label, labels);
  if (nav.folder === "inbox") return streamName(nav.stream) ?? "Inbox";
  return folderName(nav.folder);
}

export function prefText(prefs: Record<string, unknown>, key: string, fallback: string): string {
  const value = prefs[key];
  return typeof value === "string" ? value : fallback;
}

export function prefFlag(prefs: Record<string, unknown>, key: string, fallback: boolean): boolean {
  const value = prefs[key];
  return typeof value === "boolean" ? value : fallback;
}

// The rows an operation acts on: the selection, or else the cursor row.
export function targetRows(list: Slices["list"], at: Slices["listCursor"]): Slices["list"]["rows"] {
  if (at.selection.length > 0) {
    const chosen = new Set(at.selection);
    return list.rows.filter((row) => chosen.has(row.id));
  }
  const row = list.rows[at.cursor];
  return row ? [row] : [];
}
