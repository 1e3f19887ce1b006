// The sidebar footer's sorting progress: the 16-segment bar and the rate line.

export const SEGMENTS = 16;
export const RATE_WINDOW_MS = 120_000;

// Segments lit: 16 × sorted ÷ (sorted + unsorted), rounded; at least one when anything is sorted,
// at most 15 while anything is still unsorted.
export function segmentsLit(sorted: number, unsorted: number): number {
  const total = sorted + unsorted;
  if (total <= 0) return 0;
  let lit = Math.round((SEGMENTS * sorted) / total);
  if (sorted > 0) lit = Math.max(1, lit);
  if (unsorted > 0) lit = Math.min(SEGMENTS - 1, lit);
  return lit;
}

export interface UnsortedSample {
  at: number; // ms
  unsorted: number;
}

// Keeps the samples of the last two minutes, adding the new one when the count changed.
export function addSample(samples: readonly UnsortedSample[], sample: UnsortedSample): UnsortedSample[] {
  const kept = samples.filter((earlier) => sample.at - earlier.at <= RATE_WINDOW_MS);
  const last = kept[kept.length - 1];
  if (!last || last.unsorted !== sample.unsorted) kept.push(sample);
  return kept;
}

// Threads sorted per second over the samples of the last 120 seconds, or null.
export function sortingRate(samples: readonly UnsortedSample[], now: number): number | null {
  const recent = samples.filter((sample) => now - sample.at <= RATE_WINDOW_MS);
  if (recent.length < 2) return null;
  let decrease = 0;
  for (let index = 1; index < recent.length; index++) {
    const drop = recent[index - 1]!.unsorted - recent[index]!.unsorted;
    if (drop > 0) decrease += drop;
  }
  const seconds = (recent[recent.length - 1]!.at - recent[0]!.at) / 1000;
  if (decrease === 0 || seconds <= 0) return null;
  return decrease / seconds;
}

export function rateLine(ratePerSecond: number | null): string {
  const readable = "mail is readable now";
  if (ratePerSecond === null) return readable;
  let amount: string;
  if (ratePerSecond >= 1) amount = `about ${Math.round(ratePerSecond)} a second`;
  else if (ratePerSecond * 60 >= 1) amount = `about ${Math.round(ratePerSecond * 60)} a minute`;
  else amount = `about ${Math.max(1, Math.round(ratePerSecond * 3600))} an hour`;
  return `${amount} · ${readable}`;
}
