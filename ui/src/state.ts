// The page's read-only mirror of the interface state. The controller in the process owns the state
// and publishes it in named, versioned slices (state-types.ts); `applyState` takes a `state` event
// or a `state.snapshot` answer and replaces each slice whose version is newer than the one held.
// Views render from these signals and never write them; they send action records instead.
import { batch, computed, signal, type Signal } from "@preact/signals";

import { withFullRows } from "./mail/list-row";
import type { Theme } from "./theme";
import type { SliceName, Slices, StatePayload } from "./state-types";

export type * from "./state-types";

const NO_OVERLAYS: Slices["overlays"] = {
  palette: false,
  search: false,
  answer: false,
  snoozePicker: false,
  movePicker: false,
  labelPicker: false,
  help: false,
  agenda: false,
  alerts: false,
  accountMenu: false,
  settings: false,
  chat: false,
  find: false,
  gotoArmed: false,
  eventDetail: false,
  eventDeleteArmed: false,
  createEvent: false,
  slotPicker: false,
  compose: false,
};

// What the page shows before the first slice arrives.
export function initialSlices(): Slices {
  return {
    boot: { booted: false, signedIn: false, firstRunNote: "", switching: false, demo: false, connecting: false, connectError: "" },
    appearance: { theme: "light", textScale: 1 },
    nav: {
      screen: "list",
      folder: "inbox",
      stream: null,
      label: null,
      results: null,
      resultsTitle: "",
      home: true,
      pageSize: 200,
    },
    list: { rows: [], canFetchOlder: false, loadingMore: false },
    listCursor: { cursor: 0, selection: [] },
    thread: { openRow: null, messages: [], reply: null, expandAll: null, opened: [], imagesShown: false, unsubscribed: null },
    counts: {
      streamCounts: [0, 0, 0, 0, 0, 0, 0, 0, 0],
      folderCounts: { inbox: 0, starred: 0, snoozed: 0, sent: 0, drafts: 0, archive: 0, spam: 0, trash: 0 },
      unsorted: 0,
      unread: 0,
      labelCounts: {},
      sortRate: null,
      handledToday: 0,
    },
    toast: { toast: null },
    dialogs: { confirm: null, errorDetail: null, accountError: null },
    overlays: { ...NO_OVERLAYS },
    labels: { labels: [], kept: [] },
    identity: { address: "", name: "", initials: "", picture: "", signature: "" },
    accounts: { accounts: [], activeId: "", unread: {} },
    alerts: { alerts: [] },
    status: {
      statusLine: "",
      sync: { lastOk: null, error: null, indexing: false, done: 0, total: 0, note: null },
      chip: { kind: "updated", text: "Checking for new mail", tooltip: "Sync now", progress: null },
      agent: null,
    },
    settings: { prefs: {} },
    actions: { supported: [] },
    reply: { reply: null },
    compose: { open: false },
  };
}

type Mirror = { [K in SliceName]: Signal<Slices[K]> };

function makeMirror(): Mirror {
  const initial = initialSlices();
  const mirror = {} as Record<SliceName, Signal<unknown>>;
  for (const name of Object.keys(initial) as SliceName[]) mirror[name] = signal(initial[name]);
  return mirror as Mirror;
}

export const state: Mirror = makeMirror();
const versions = new Map<SliceName, number>();

// Applies a `state` payload. Unknown slice names and versions not newer than the held one are
// skipped, so a snapshot answered after a later event cannot move the mirror backwards.
export function applyState(payload: unknown): void {
  if (typeof payload !== "object" || payload === null) return;
  const slices = (payload as StatePayload).slices;
  if (typeof slices !== "object" || slices === null) return;
  batch(() => {
    for (const [name, frame] of Object.entries(slices)) {
      if (!(name in state) || typeof frame !== "object" || frame === null) continue;
      const key = name as SliceName;
      if (typeof frame.v !== "number" || frame.v <= (versions.get(key) ?? 0)) continue;
      versions.set(key, frame.v);
      (state[key] as Signal<unknown>).value = key === "list" ? withFullRows(frame.value) : frame.value;
    }
  });
}

// Forgets the held versions (a reload of the process starts its versions again).
export function resetState(): void {
  versions.clear();
  const initial = initialSlices();
  batch(() => {
    for (const name of Object.keys(initial) as SliceName[]) (state[name] as Signal<unknown>).value = initial[name];
  });
}

// Kept for the views written before the slices: the boot flag and the resolved theme.
export const booted = computed(() => state.boot.value.booted);
export const theme = signal<Theme>("light");
