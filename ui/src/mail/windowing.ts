// The arithmetic of the thread list's window. Above 200 rows only the rows near the viewport are
// drawn, with spacers for the rest; the row height is fixed per density, so the window follows
// from the scroll offset alone.

export const WINDOW_THRESHOLD = 200;
export const ROWS_ABOVE = 20;
export const ROWS_BELOW = 40;

export interface ListWindow {
  start: number; // first drawn row
  end: number; // one past the last drawn row
  spacerAbove: number; // px
  spacerBelow: number; // px
}

export function listWindow(rowCount: number, rowHeight: number, scrollTop: number, viewportHeight: number): ListWindow {
  if (rowCount <= WINDOW_THRESHOLD) return { start: 0, end: rowCount, spacerAbove: 0, spacerBelow: 0 };
  const top = Math.max(0, scrollTop);
  const firstVisible = Math.min(rowCount - 1, Math.floor(top / rowHeight));
  const lastVisible = Math.min(rowCount - 1, Math.max(firstVisible, Math.ceil((top + viewportHeight) / rowHeight) - 1));
  const start = Math.max(0, firstVisible - ROWS_ABOVE);
  const end = Math.min(rowCount, lastVisible + 1 + ROWS_BELOW);
  return { start, end, spacerAbove: start * rowHeight, spacerBelow: (rowCount - end) * rowHeight };
}

// The scroll offset that shows the cursor row with the least movement (unchanged when it shows).
export function scrollToShow(cursor: number, rowHeight: number, scrollTop: number, viewportHeight: number): number {
  const rowTop = cursor * rowHeight;
  const rowBottom = rowTop + rowHeight;
  if (rowTop < scrollTop) return rowTop;
  if (rowBottom > scrollTop + viewportHeight) return Math.max(0, rowBottom - viewportHeight);
  return scrollTop;
}

// What the list follows the cursor on: the cursor's index, the list shown (its folder, stream,
// label or results) and the row height. Rows arriving, changing or being appended are none of
// these, so a list scrolled away with the mouse stays where the user put it.
export interface FollowKey {
  cursor: number;
  list: string;
  rowHeight: number;
}

// True when the cursor row should be brought into view: on the first draw, when the cursor moved,
// when another list replaced this one, or when the density changed the rows' height.
export function followsCursor(previous: FollowKey | null, next: FollowKey): boolean {
  return previous === null || previous.cursor !== next.cursor || previous.list !== next.list || previous.rowHeight !== next.rowHeight;
}

// The list reports its end when less than one viewport height is left below.
export function nearEnd(scrollTop: number, viewportHeight: number, scrollHeight: number): boolean {
  return scrollHeight - (scrollTop + viewportHeight) < viewportHeight;
}

export const ROW_HEIGHT = { Comfy: 48, Compact: 32, Bars: 38 } as const;
export type Density = keyof typeof ROW_HEIGHT;

export function rowHeightOf(density: string | undefined): number {
  return density === "Compact" || density === "Bars" ? ROW_HEIGHT[density] : ROW_HEIGHT.Comfy;
}
