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

  it("ignores payloads that are not state", () => {
    for (const payload of [null, 3, "x", { slices: null }, { slices: { boot: { value: {} } } }]) applyState(payload);
    expect(state.boot.value.booted).toBe(false);
  });
});
