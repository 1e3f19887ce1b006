// Which Gmail labels are the user's own, how a label is named on screen, the colour of its chip,
// and the sidebar's two-level label tree.

export interface LabelRecord {
  id: string;
  name: string;
  type: string | null;
}

const SYSTEM_IDS = new Set(["INBOX", "SENT", "DRAFT", "SPAM", "TRASH", "UNREAD", "STARRED", "IMPORTANT", "CHAT"]);

export function isUserLabel(label: LabelRecord): boolean {
  if (label.type === "system") return false;
  if (SYSTEM_IDS.has(label.id) || label.id.startsWith("CATEGORY_")) return false;
  return !/^\[[^\]]*\]/.test(label.name);
}

function lastSegment(name: string): string {
  const cut = name.lastIndexOf("/");
  return cut >= 0 ? name.slice(cut + 1) : name;
}

// The last segment after "/", or the whole name when another user label ends in the same segment.
export function labelDisplayName(id: string, labels: readonly LabelRecord[]): string {
  const label = labels.find((candidate) => candidate.id === id);
  if (!label) return "Label";
  const segment = lastSegment(label.name);
  const shared = labels.some((other) => other.id !== id && isUserLabel(other) && lastSegment(other.name) === segment);
  return shared ? label.name : segment;
}

export const CHIP_COLOURS = ["green", "amber", "teal", "violet", "blue", "lime", "plum"] as const;
export type ChipColour = (typeof CHIP_COLOURS)[number];

// 32-bit FNV-1a over the code points of the text.
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (const character of text) {
    hash ^= character.codePointAt(0)!;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

// A label and its children share a colour: the hash covers the part of the name before the first "/".
export function chipColour(name: string): ChipColour {
  const slash = name.indexOf("/");
  const head = slash >= 0 ? name.slice(0, slash) : name;
  return CHIP_COLOURS[fnv1a(head) % CHIP_COLOURS.length]!;
}

// The user labels among a thread's label ids, in the thread's order.
export function userLabelIds(ids: readonly string[], labels: readonly LabelRecord[]): string[] {
  const byId = new Map(labels.map((label) => [label.id, label]));
  return ids.filter((id) => {
    const label = byId.get(id);
    return label ? isUserLabel(label) : id.startsWith("Label_");
  });
}

export interface LabelTreeChild {
  id: string;
  text: string; // the remainder of the name after the group's part
  count: number;
}

export interface LabelTreeGroup {
  name: string; // the part before the first "/"
  id: string | null; // the group's own label, when one exists
  count: number;
  children: LabelTreeChild[];
  folded: boolean; // folded unless a child is current or kept visible (before the user's toggle)
}

const byName = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

// The sidebar's tree: user labels with a count above zero, the current label and those kept visible.
export function labelTree(
  labels: readonly LabelRecord[],
  counts: Readonly<Record<string, number>>,
  current: string | null,
  keptVisible: ReadonlySet<string>,
): LabelTreeGroup[] {
  const shown = labels.filter((label) => isUserLabel(label) && ((counts[label.id] ?? 0) > 0 || label.id === current || keptVisible.has(label.id)));
  const groups = new Map<string, LabelTreeGroup>();
  for (const label of shown) {
    const slash = label.name.indexOf("/");
    const head = slash >= 0 ? label.name.slice(0, slash) : label.name;
    let group = groups.get(head);
    if (!group) {
      group = { name: head, id: null, count: 0, children: [], folded: true };
      groups.set(head, group);
    }
    if (slash < 0) {
      group.id = label.id;
      group.count = counts[label.id] ?? 0;
    } else {
      group.children.push({ id: label.id, text: label.name.slice(slash + 1), count: counts[label.id] ?? 0 });
      if (label.id === current || keptVisible.has(label.id)) group.folded = false;
    }
  }
  const sorted = [...groups.values()].sort((a, b) => byName.compare(a.name, b.name));
  for (const group of sorted) group.children.sort((a, b) => byName.compare(a.text, b.text));
  return sorted;
}

// Whether a label appears in the sidebar at all.
export function anyLabelShown(labels: readonly LabelRecord[], counts: Readonly<Record<string, number>>, keptVisible: ReadonlySet<string>): boolean {
  return labels.some((label) => isUserLabel(label) && ((counts[label.id] ?? 0) > 0 || keptVisible.has(label.id)));
}

export interface LabelPickerRow {
  kind: "label" | "create";
  id: string | null;
  name: string;
  on: boolean;
}

// The label picker's rows: user labels whose name contains the filter (case-insensitive), those on
// every target first, each group by name; then "Create" when no label has exactly that name.
export function labelPickerRows(labels: readonly LabelRecord[], targets: readonly (readonly string[])[], filter: string): LabelPickerRow[] {
  const needle = filter.trim().toLowerCase();
  const matching = labels.filter((label) => isUserLabel(label) && label.name.toLowerCase().includes(needle));
  const onEvery = (id: string) => targets.length > 0 && targets.every((labelIds) => labelIds.includes(id));
  const rows = matching.map((label) => ({ kind: "label" as const, id: label.id, name: label.name, on: onEvery(label.id) }));
  rows.sort((a, b) => Number(b.on) - Number(a.on) || byName.compare(a.name, b.name));
  const result: LabelPickerRow[] = rows;
  const text = filter.trim();
  if (text !== "" && !labels.some((label) => isUserLabel(label) && label.name.toLowerCase() === text.toLowerCase())) {
    result.push({ kind: "create", id: null, name: text, on: false });
  }
  return result;
}
