// Rules of the thread view that need no screen: which messages show and which are open, why a
// thread needs no reply, whether it offers a way to unsubscribe, and find-in-thread matching.

export interface MessageLike {
  id: string;
  labels: readonly string[];
  from_addr: string;
}

export function isDraft(message: MessageLike): boolean {
  return message.labels.includes("DRAFT");
}

export function isPlaceholder(message: MessageLike): boolean {
  return message.id.startsWith("local:");
}

// While a message being sent stands in the thread as a placeholder, Gmail's draft copies are hidden.
export function visibleMessages<M extends MessageLike>(messages: readonly M[]): M[] {
  if (!messages.some(isPlaceholder)) return [...messages];
  return messages.filter((message) => !isDraft(message));
}

// The ids of the open messages. A per-message choice (`toggled`: flipped from what it would be
// otherwise) wins; then "Expand all"/"Collapse all" (drafts stay open); then, with `newestOnly`, the
// newest non-draft message (the newest of all when all are drafts) and the drafts; else all.
export function openMessageIds(messages: readonly MessageLike[], toggled: readonly string[], expandAll: boolean | null, newestOnly: boolean): Set<string> {
  const nonDrafts = messages.filter((message) => !isDraft(message));
  const newest = (nonDrafts.length > 0 ? nonDrafts : messages).at(-1);
  const flipped = new Set(toggled);
  const open = new Set<string>();
  for (const message of messages) {
    let isOpen: boolean;
    if (expandAll !== null) isOpen = expandAll || isDraft(message);
    else if (newestOnly) isOpen = isDraft(message) || message.id === newest?.id;
    else isOpen = true;
    if (flipped.has(message.id)) isOpen = !isOpen;
    if (isOpen) open.add(message.id);
  }
  return open;
}

const AUTOMATED = new Set(["no-reply", "noreply", "do-not-reply", "donotreply", "notification", "notifications", "notify", "calendar-notification"]);
const RECEIPTS = new Set(["receipt", "receipts", "billing", "invoice", "invoices", "payment", "payments", "order", "orders"]);
const NEWSLETTERS = new Set(["newsletter", "news", "hello", "marketing", "update", "updates"]);

function localPartMatches(address: string, words: ReadonlySet<string>, splitPieces: boolean): boolean {
  const local = address.toLowerCase().split("@")[0] ?? "";
  if (words.has(local)) return true;
  return splitPieces && local.split(/[.\-_]/).some((piece) => words.has(piece));
}

// Why a thread needs no reply, first that applies.
export function noReplyReason(senderAddress: string, stream: string | null, aiReason: string | null, draftDropped: boolean): string {
  if (draftDropped) return "You discarded the draft.";
  if (localPartMatches(senderAddress, AUTOMATED, true)) return "Automated notification — the sender doesn't accept replies.";
  if (localPartMatches(senderAddress, RECEIPTS, false)) return "Receipt, filed for your records.";
  if (localPartMatches(senderAddress, NEWSLETTERS, false)) return "Newsletter. Nothing to answer.";
  if (stream === "Cold") return "Cold outreach. Ignoring it is the reply.";
  if (stream === "Newsletter") return "Newsletter. Nothing to answer.";
  if (stream === "Waiting on them") return "You already answered — this one is on them.";
  if (stream === "Calendar") return "Handled from the invite above, not by writing back.";
  const reason = (aiReason ?? "").trim();
  if (reason) return /[.!?]$/.test(reason) ? reason : `${reason}.`;
  return "The classifier saw nothing here waiting on an answer.";
}

// The ranges of `query` in `text`, case-insensitive, not overlapping.
export function findRanges(text: string, query: string): Array<[number, number]> {
  const needle = query.toLowerCase();
  if (!needle) return [];
  const haystack = text.toLowerCase();
  const ranges: Array<[number, number]> = [];
  // Lower-casing can change lengths (İ → i̇); positions are only trusted when it did not.
  if (haystack.length !== text.length) return ranges;
  let from = 0;
  for (;;) {
    const at = haystack.indexOf(needle, from);
    if (at < 0) return ranges;
    ranges.push([at, at + needle.length]);
    from = at + needle.length;
  }
}

// The first 140 characters of a closed card's text, on one line.
export function cardPreview(text: string): string {
  return Array.from(text.replace(/\s+/g, " ").trim()).slice(0, 140).join("");
}
