// The cursor the page has asked for but the mirror does not show yet. A list move is sent as the
// absolute index it goes to (`{t: "cursor", to}`), worked out from the cursor the page knows; keys
// pressed faster than the controller answers would all start from the same mirrored cursor and
// repeat one target. So the last index sent stays the base of the next move until the mirror has
// caught up with it.
//
// The mirror has caught up when its cursor equals the index sent, or when the controller has
// answered every move and a later cursor arrives (it put the cursor somewhere else: its word holds).
// A new list makes old indices meaningless, and a refused move leaves the mirror as the truth. The
// controller's state event may come just before or just after its answer, and a move that changes
// nothing publishes no cursor at all; so once every move is answered, a short grace period ends the
// wait even when no cursor arrives.

export const ANSWER_GRACE_MS = 250;

type Timer = ReturnType<typeof setTimeout>;

export class PendingCursor {
  private target: number | null = null;
  private unanswered = 0;
  private grace: Timer | null = null;
  private listIdentity = "";

  // The cursor a relative move starts from.
  base(mirrored: number): number {
    return this.target ?? mirrored;
  }

  // A move to `to` went out; `answer` settles with true when the controller took it, false when it
  // refused. A sender that gives no answer back counts as answered at once.
  sent(to: number, mirrored: number, answer: unknown): void {
    this.stopGrace();
    if (to === mirrored && this.unanswered === 0) {
      this.target = null;
      return;
    }
    this.target = to;
    if (!isThenable(answer)) return this.startGrace();
    this.unanswered += 1;
    answer.then(
      (taken) => this.answered(taken !== false),
      () => this.answered(false),
    );
  }

  // A published cursor arrived in the mirror.
  observed(cursor: number): void {
    if (this.target === null) return;
    if (cursor === this.target || this.unanswered === 0) this.clear();
  }

  // The list changed its length or its first row (another list, rows removed or added): indices
  // into the old one mean nothing now. A row that changes in place (read, starred) keeps them.
  listShown(identity: string): void {
    if (identity !== this.listIdentity) this.clear();
    this.listIdentity = identity;
  }

  pending(): number | null {
    return this.target;
  }

  clear(): void {
    this.stopGrace();
    this.target = null;
    this.unanswered = 0;
  }

  private answered(taken: boolean): void {
    if (this.unanswered === 0) return; // cleared while the answer was on its way
    this.unanswered -= 1;
    if (!taken) return this.clear();
    if (this.unanswered === 0 && this.target !== null) this.startGrace();
  }

  private startGrace(): void {
    this.stopGrace();
    this.grace = setTimeout(() => {
      this.grace = null;
      if (this.unanswered === 0) this.target = null;
    }, ANSWER_GRACE_MS);
  }

  private stopGrace(): void {
    if (this.grace !== null) clearTimeout(this.grace);
    this.grace = null;
  }
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return typeof value === "object" && value !== null && typeof (value as { then?: unknown }).then === "function";
}
