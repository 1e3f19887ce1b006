import { beforeEach, describe, expect, it } from "vitest";

import { applyState, resetState, state } from "./state";

describe("the state mirror", () => {
  beforeEach(() => resetState());

  it("takes newer slices, keeps the rest, and never moves a slice back to an older version", () => {
    applyState({ slices: { boot: { v: 2, value: { booted: true, signedIn: true, firstRunNote: "", switching: false, demo: false } } } });
    expect(state.boot.value.booted).toBe(true);
    expect(state.nav.value.folder).toBe("inbox");

    // A snapshot answered after a later event carries an older version of the slice: it is skipped.
    applyState({ slices: { boot: { v: 1, value: { booted: false, signedIn: false, firstRunNote: "", switching: false, demo: false } } } });
    expect(state.boot.value.booted).toBe(true);

    applyState({ slices: { unknown: { v: 9, value: 1 }, listCursor: { v: 3, value: { cursor: 2, selection: ["t1"] } } } });
    expect(state.listCursor.value).toEqual({ cursor: 2, selection: ["t1"] });
    expect(state.list.value.rows).toEqual([]);
  });

  it("puts back the defaults a short list row leaves out, and keeps every value that was sent", () => {
    const short = [
      { id: "t1", last_ts: 5, subject: "Lunch", from_addr: "a@x.example", msg_count: 2, stream: 0, needs_reply: false, labels: ["INBOX"] },
      { id: "t2", last_ts: 4 },
    ];
    applyState({ slices: { list: { v: 2, value: { rows: short, canFetchOlder: true, loadingMore: false } } } });
    const [first, second] = state.list.value.rows;
    expect(first).toEqual({
      id: "t1",
      last_ts: 5,
      subject: "Lunch",
      from_name: "",
      from_addr: "a@x.example",
      snippet: "",
      msg_count: 2,
      unread: false,
      starred: false,
      labels: ["INBOX"],
      stream: 0,
      needs_reply: false,
      due_ts: null,
      proposal_ts: null,
      awaiting_since: null,
      has_draft: false,
      attach_count: 0,
      snooze_until: null,
    });
    expect(second).toMatchObject({ id: "t2", subject: "", labels: [], stream: null, needs_reply: null, unread: false });
    expect(second!.labels).not.toBe(first!.labels);
    expect(state.list.value.canFetchOlder).toBe(true);
  });

  it("ignores payloads that are not state", () => {
    for (const payload of [null, 3, "x", { slices: null }, { slices: { boot: { value: {} } } }]) applyState(payload);
    expect(state.boot.value.booted).toBe(false);
  });
});
