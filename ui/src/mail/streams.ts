import { STREAM_ICON, STREAM_NAMES } from "./stream-catalogue";

export { STREAM_ICON };

// The nine streams in index order: `threads.stream` stores the index, the sidebar lists them in this
// order and the keys 1 to 9 pick them. The order is part of the store's file format.

export const STREAMS = STREAM_NAMES;

export type StreamName = (typeof STREAMS)[number];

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
