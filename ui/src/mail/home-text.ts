// The home screen's greeting and its one-line account of the inbox.

export function greeting(now: Date, displayName: string | null | undefined): string {
  const hour = now.getHours();
  const base = hour < 12 ? "Good morning" : hour < 18 ? "Good afternoon" : "Good evening";
  const first = (displayName ?? "").trim().split(/\s+/)[0] ?? "";
  return first ? `${base}, ${first}` : base;
}

export function homeLine(sorted: number, unsorted: number, urgent: number): string {
  if (sorted === 0 && unsorted === 0) {
    return urgent > 0 ? `Nothing in your inbox, but ${urgent} needs you today.` : "Your inbox is clear.";
  }
  let line = `${sorted} ${sorted === 1 ? "conversation" : "conversations"} sorted`;
  if (unsorted > 0) line += `, ${unsorted} still sorting`;
  if (urgent > 0) line += ` · ${urgent} ${urgent === 1 ? "thing needs" : "things need"} you today`;
  return `${line}.`;
}

// The open button: the first stream in order with threads, or the inbox.
export function openButton(streams: readonly string[], counts: readonly number[]): { label: string; index: number | null } {
  const index = counts.findIndex((count) => count > 0);
  if (index < 0 || streams[index] === undefined) return { label: "Open the inbox", index: null };
  return { label: `Open ${streams[index]} · ${counts[index]}`, index };
}
