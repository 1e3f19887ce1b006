// Written by the stream_catalogue program from core/assistant/streams.h; do not edit by hand.
// The nine streams, index 0 to 8 (`threads.stream`), in sidebar and key order.

export const STREAM_NAMES = [
  "Needs reply",
  "Action needed",
  "FYI",
  "Waiting on them",
  "Calendar",
  "Newsletter",
  "Cold",
  "Scheduling",
  "Travel",
] as const;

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
