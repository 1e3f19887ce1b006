import { describe, expect, it } from "vitest";

import { cardPreview, findRanges, noReplyReason, openMessageIds, visibleMessages } from "./thread-rules";

const message = (id: string, ...labels: string[]) => ({ id, labels, from_addr: "a@x.org" });

describe("which messages are open", () => {
  const thread = [message("m1"), message("m2"), message("m3"), message("d1", "DRAFT")];

  it("with newestOnly, the newest non-draft and the drafts, even when the newest is a draft", () => {
    expect([...openMessageIds(thread, [], null, true)]).toEqual(["m3", "d1"]);
  });

  it("with every message a draft, the newest", () => {
    expect([...openMessageIds([message("d1", "DRAFT"), message("d2", "DRAFT")], [], null, true)]).toEqual(["d1", "d2"]);
  });

  it("without newestOnly all are open; a per-message choice flips one; expand/collapse all keep drafts open", () => {
    expect([...openMessageIds(thread, [], null, false)]).toEqual(["m1", "m2", "m3", "d1"]);
    expect([...openMessageIds(thread, ["m1"], null, true)]).toEqual(["m1", "m3", "d1"]);
    expect([...openMessageIds(thread, [], false, true)]).toEqual(["d1"]);
    expect([...openMessageIds(thread, [], true, true)]).toEqual(["m1", "m2", "m3", "d1"]);
    expect([...openMessageIds(thread, ["m2"], false, true)]).toEqual(["m2", "d1"]);
  });

  it("hides Gmail's draft copies while a placeholder is being sent", () => {
    expect(visibleMessages(thread).map((m) => m.id)).toEqual(["m1", "m2", "m3", "d1"]);
    expect(visibleMessages([...thread, message("local:1")]).map((m) => m.id)).toEqual(["m1", "m2", "m3", "local:1"]);
  });
});

describe("why no reply is needed", () => {
  it.each([
    ["x@y.com", null, null, true, "You discarded the draft."],
    ["no-reply@github.com", "FYI", null, false, "Automated notification — the sender doesn't accept replies."],
    ["alerts.noreply@bank.com", null, null, false, "Automated notification — the sender doesn't accept replies."],
    ["calendar-notification@google.com", null, null, false, "Automated notification — the sender doesn't accept replies."],
    ["receipts@shop.com", null, null, false, "Receipt, filed for your records."],
    ["shop.receipts@shop.com", null, null, false, "The classifier saw nothing here waiting on an answer."],
    ["hello@startup.io", null, null, false, "Newsletter. Nothing to answer."],
    ["ana@corp.com", "Cold", null, false, "Cold outreach. Ignoring it is the reply."],
    ["ana@corp.com", "Waiting on them", null, false, "You already answered — this one is on them."],
    ["ana@corp.com", "Calendar", null, false, "Handled from the invite above, not by writing back."],
    ["ana@corp.com", "FYI", "just a status update", false, "just a status update."],
    ["ana@corp.com", "FYI", "Shared for reference!", false, "Shared for reference!"],
  ])("%s in %s", (address, stream, reason, dropped, expected) => {
    expect(noReplyReason(address, stream, reason, dropped)).toBe(expected);
  });
});

describe("find in the thread", () => {
  it("counts case-insensitive, non-overlapping matches", () => {
    expect(findRanges("Budget, budget and BUDGET", "budget")).toEqual([[0, 6], [8, 14], [19, 25]]);
    expect(findRanges("aaaa", "aa")).toEqual([[0, 2], [2, 4]]);
    expect(findRanges("anything", "")).toEqual([]);
  });

  it("closed cards preview 140 characters on one line, whole characters only", () => {
    expect(cardPreview("a\n\n  b")).toBe("a b");
    expect(Array.from(cardPreview("😀".repeat(200))).length).toBe(140);
  });
});
