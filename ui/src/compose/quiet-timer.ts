// Runs an action once a burst of events has been quiet for a while. Each event only moves the due
// time: the one timer set for the burst re-arms itself for what is left when it fires early. Typing
// pokes it on every key, so a poke must cost a clock read, not clearing and setting a timer.
export class QuietTimer {
  private handle: ReturnType<typeof setTimeout> | null = null;
  private due = 0;

  constructor(
    private readonly delayMs: number,
    private readonly action: () => void,
  ) {}

  poke(): void {
    this.due = Date.now() + this.delayMs;
    if (this.handle === null) this.arm(this.delayMs);
  }

  cancel(): void {
    if (this.handle !== null) clearTimeout(this.handle);
    this.handle = null;
  }

  private arm(delayMs: number): void {
    this.handle = setTimeout(() => {
      const left = this.due - Date.now();
      if (left > 0) return this.arm(left);
      this.handle = null;
      this.action();
    }, delayMs);
  }
}
