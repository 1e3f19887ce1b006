// The pending cursor: quick list moves build on the last index sent until the mirror catches up,
// and the controller's word holds once it has answered.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ANSWER_GRACE_MS, PendingCursor } from "./pending-cursor";

interface Answer {
  promise: Promise<boolean>;
  settle: (taken: boolean) => void;
}

function answer(): Answer {
  let settle: (taken: boolean) => void = () => {};
  const promise = new Promise<boolean>((resolve) => (settle = resolve));
  return { promise, settle };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the pending cursor", () => {
  it("bases each quick move on the last index sent, not on the mirror", () => {
    const pending = new PendingCursor();
    expect(pending.base(4)).toBe(4);
    pending.sent(5, 4, answer().promise);
    expect(pending.base(4)).toBe(5);
    pending.sent(6, 4, answer().promise);
    pending.observed(5); // the first move's state arrives: not caught up yet
    expect(pending.base(5)).toBe(6);
    pending.observed(6);
    expect(pending.pending()).toBeNull();
    expect(pending.base(6)).toBe(6);
  });

  it("takes the controller's cursor once every move is answered, whichever arrives first", async () => {
    // The answer, then a state event with a cursor the controller chose.
    const first = new PendingCursor();
    const reply = answer();
    first.sent(3, 2, reply.promise);
    reply.settle(true);
    await flush();
    expect(first.base(2)).toBe(3);
    first.observed(0);
    expect(first.base(0)).toBe(0);

    // A cursor arriving while a move is still unanswered does not end the wait.
    const second = new PendingCursor();
    second.sent(3, 2, answer().promise);
    second.observed(7);
    expect(second.base(7)).toBe(3);
  });

  it("ends the wait when no cursor arrives after the last answer", async () => {
    const pending = new PendingCursor();
    const reply = answer();
    pending.sent(3, 2, reply.promise);
    await vi.advanceTimersByTimeAsync(ANSWER_GRACE_MS * 4);
    expect(pending.base(2)).toBe(3); // unanswered: still pending however long it takes
    reply.settle(true);
    await vi.advanceTimersByTimeAsync(ANSWER_GRACE_MS - 1);
    expect(pending.base(2)).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(pending.base(2)).toBe(2);
  });

  it.each([
    ["a refused move", (pending: PendingCursor) => pending.sent(3, 2, Promise.resolve(false))],
    ["a call that failed", (pending: PendingCursor) => pending.sent(3, 2, Promise.reject(new Error("closed")))],
    [
      "another list",
      (pending: PendingCursor) => {
        pending.sent(3, 2, answer().promise);
        pending.listShown("40:t9");
      },
    ],
  ])("forgets the pending index on %s", async (_name, happen) => {
    const pending = new PendingCursor();
    pending.listShown("50:t1");
    happen(pending);
    await flush();
    expect(pending.pending()).toBeNull();
    expect(pending.base(2)).toBe(2);
  });

  it("keeps the pending index while the same list only changes in place", () => {
    const pending = new PendingCursor();
    pending.listShown("50:t1");
    pending.sent(3, 2, answer().promise);
    pending.listShown("50:t1");
    expect(pending.base(2)).toBe(3);
  });

  it("holds nothing for a move onto the cursor the mirror already shows", () => {
    const pending = new PendingCursor();
    pending.sent(9, 9, answer().promise);
    expect(pending.pending()).toBeNull();
  });
});
