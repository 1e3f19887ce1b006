import { STREAM_NAMES } from "../state-types";

// The nine streams in index order: `threads.stream` stores the index, the sidebar lists them in this
// order and the keys 1 to 9 pick them. The order is part of the store's file format.

export const STREAMS = STREAM_NAMES;

export type StreamName = (typeof STREAMS)[number];

// One line drawing per stream, in a 16 × 16 box, stroked (never filled).
export const STREAM_ICON: readonly string[] = [
  "M9.5 4 L5 8 L9.5 12 M5 8 h5.5 a3 3 0 0 1 3 3 v1.6",
  "M3.4 4.4 h9.2 v9.2 h-9.2 z M5.9 8.3 L7.4 9.9 L10.4 6.5",
  "M8 2.6 a5.4 5.4 0 1 0 0.01 0 M8 7.3 V11.3 M8 4.7 v0.35",
  "M8 2.6 a5.4 5.4 0 1 0 0.01 0 M8 5.3 V8.3 L10.4 9.8",
  "M3.5 4.8 h9 v8.3 h-9 z M3.5 7.7 h9 M5.9 4.8 V2.9 M10.1 4.8 V2.9",
  "M3.2 4.6 h9.6 M3.2 8 h9.6 M3.2 11.4 h5.8",
  "M8 2.6 V13.4 M3.9 5.2 L12.1 10.8 M12.1 5.2 L3.9 10.8",
  "M3.6 6.4 h8.8 M9.9 3.9 L12.4 6.4 M12.4 9.6 H3.6 M6.1 12.1 L3.6 9.6",
  "M2.8 6.2 h10.4 v6.6 H2.8 z M6.2 6.2 V4.4 h3.6 v1.8 M8 6.2 V12.8",
];

export function streamName(index: number | null | undefined): string | null {
  if (index === null || index === undefined) return null;
  return STREAMS[index] ?? null;
}

// The folders in sidebar order.
export const FOLDERS = [
  { id: "inbox", name: "Inbox" },
  { id: "starred", name: "Starred" },
  { id: "snoozed", name: "Snoozed" },
  { id: "sent", name: "Sent" },
  { id: "drafts", name: "Drafts" },
  { id: "archive", name: "Archive" },
  { id: "spam", name: "Spam" },
  { id: "trash", name: "Trash" },
] as const;

export type FolderId = (typeof FOLDERS)[number]["id"];

export function folderName(id: string): string {
  return FOLDERS.find((folder) => folder.id === id)?.name ?? "Inbox";
}
