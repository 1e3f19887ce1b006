// The `list` slice sends its rows short: a field at its default is left out, so that a list of 200
// rows stays a small event (docs/bridge.md). The mirror puts the defaults back here, and views read
// whole `ThreadRow`s.
import type { ThreadRow } from "../state-types";

// Every field of a row but `id` and `last_ts`, with the value a short row means by leaving it out.
const ROW_DEFAULTS: Omit<ThreadRow, "id" | "last_ts"> = {
  subject: "",
  from_name: "",
  from_addr: "",
  snippet: "",
  msg_count: 0,
  unread: false,
  starred: false,
  labels: [],
  stream: null,
  needs_reply: null,
  due_ts: null,
  proposal_ts: null,
  awaiting_since: null,
  has_draft: false,
  attach_count: 0,
  snooze_until: null,
};

export type ShortThreadRow = Pick<ThreadRow, "id" | "last_ts"> & Partial<ThreadRow>;

export function fullRow(row: ShortThreadRow): ThreadRow {
  // A fresh label list per row: views never write the mirror, but rows must not share one array.
  return { ...ROW_DEFAULTS, labels: [], ...row };
}

// The `list` slice's value with whole rows; anything that is not a list of rows is left alone.
export function withFullRows(value: unknown): unknown {
  if (typeof value !== "object" || value === null) return value;
  const rows = (value as { rows?: unknown }).rows;
  if (!Array.isArray(rows)) return value;
  return { ...value, rows: rows.map((row) => fullRow(row as ShortThreadRow)) };
}
