// The shape of the interface state the controller publishes, and of the action records the page
// sends back. The process owns the state; the page keeps a read-only mirror of it (state.ts).
//
// The state travels in named slices. Each slice has a version that grows by one every time the
// controller changes it; after each turn of the core loop the changed slices go to the page in one
// `state` event: {"event": "state", "payload": {"slices": {"<name>": {"v": n, "value": …}}}}.
// A slice is always sent whole. `state.snapshot` answers every slice at once (a page that loads or
// reloads starts from it). docs/bridge.md describes the frames.

// ---- rows ----

export type FolderId = "inbox" | "starred" | "snoozed" | "sent" | "drafts" | "archive" | "spam" | "trash";
export const FOLDER_IDS: readonly FolderId[] = ["inbox", "starred", "snoozed", "sent", "drafts", "archive", "spam", "trash"];

// The nine streams, index 0 to 8 (`threads.stream`): the core's catalogue, written to mail/stream-catalogue.ts.
export { STREAM_NAMES } from "./mail/stream-catalogue";

// A thread row as lists show it: the columns of `threads` the views need, plus what the list query
// joins in. Times are epoch milliseconds; `labels` is the parsed list of Gmail label ids. The `list`
// slice sends each row short (a field at its default left out, the snippet cut to 100 characters);
// the mirror puts the defaults back (mail/list-row.ts), so views always read whole rows.
export interface ThreadRow {
  id: string;
  last_ts: number;
  subject: string;
  from_name: string;
  from_addr: string;
  snippet: string;
  msg_count: number;
  unread: boolean;
  starred: boolean;
  labels: string[];
  stream: number | null;
  needs_reply: boolean | null;
  due_ts: number | null;
  proposal_ts: number | null;
  awaiting_since: number | null;
  // The "Draft" chip: a Gmail draft (`draft_id`), a non-empty reply draft, or a message labelled DRAFT.
  has_draft: boolean;
  attach_count: number; // non-inline attachments
  snooze_until: number | null;
}

// The open thread's row is sent whole, with the columns a list row leaves out.
export interface OpenThreadRow extends ThreadRow {
  urgency: number;
  followup_ts: number | null;
  snooze_label: string | null; // the snooze's label text, when the thread is snoozed
  woken: boolean; // woke from a snooze and stands first until opened
  ai_reason: string | null;
  no_reply_needed: boolean | null;
  draft_id: string | null;
}

export interface AttachmentRow {
  part_id: string;
  filename: string;
  mime: string;
  size: number;
  content_id: string;
  inline: boolean;
}

// A message of the open thread, oldest first. `body_html` has `cid:` references of loaded inline
// images replaced by `data:` URLs. Ids beginning `local:` are placeholders of messages being sent.
export interface MessageRow {
  id: string;
  thread_id: string;
  ts: number;
  from_name: string;
  from_addr: string;
  to_addrs: string;
  cc_addrs: string;
  reply_to: string;
  subject: string;
  snippet: string;
  body_text: string;
  body_html: string;
  labels: string[];
  message_id: string;
  ical_uid: string | null;
  ical_method: string | null;
  list_unsub: string | null;
  list_unsub_post: string | null;
  attachments: AttachmentRow[]; // non-inline ones, for the attachment chips
}

// The reply box's stored draft of the open thread (`threads.draft_*`).
export interface ReplyDraft {
  draft_body: string;
  draft_html: string;
  draft_to: string;
  draft_cc: string;
  draft_bcc: string;
  draft_auto: boolean;
}

// ---- records ----

export interface BulkStepRef {
  step: number; // index of the bulk step
  id: number; // the op id it queued
}

// The single toast line. `until` (epoch ms) makes it show a seconds countdown; `canUndo` says
// whether Z/Undo has something to act on. The undo statements themselves stay in the process.
export interface Toast {
  id: number; // grows with every toast; a new id is a new toast
  text: string;
  opId: number | null;
  steps: BulkStepRef[];
  sent: boolean;
  until: number | null;
  threadId: string | null;
  canUndo: boolean;
}

// The pending confirmation dialog. Confirming sends {t: "confirm.go"}; Escape sends {t: "confirm.close"}.
export interface Confirm {
  title: string;
  detail: string;
  action: string; // the confirm button's label
}

// The error dialog: its text, title, style and action ("Reconnect" or "Try again").
export interface ErrorDialog {
  text: string;
  title: "What has gone wrong recently" | "Your sign-in has expired" | "Sync failed";
  calm: boolean;
  action: "Reconnect" | "Try again" | null;
}

export interface AccountError {
  detail: string;
  calm: boolean;
}

export interface Label {
  id: string;
  name: string;
  type: string; // "system" or "user"
}

export interface AccountRecord {
  id: string;
  address: string;
}

// Part of the alerts panel; the alerts feature fills it in.
export interface AlertRecord {
  id: string;
  kind: string;
  title: string;
  body: string;
  when: number | null;
  threadId: string | null;
  opId: number | null;
  canRetry: boolean;
  urgent: boolean;
}

// The sync engine's state, as the status chip reads it.
export interface SyncState {
  lastOk: number | null;
  error: string | null;
  indexing: boolean;
  done: number;
  total: number;
  note: string | null;
}

export type ChipKind = "offline" | "triage" | "indexing" | "status" | "updated";

// The status chip as the controller composed it (texts in their order of precedence).
export interface StatusChip {
  kind: ChipKind;
  text: string;
  tooltip: string; // "Sync now", or the error for "Offline"
  progress: number | null; // 0–100 while indexing with a known percentage
}

// The agent CLI of the chosen provider, for the sidebar's "<provider> not found" card; null until probed.
export interface AgentStatus {
  provider: "claude" | "codex";
  installed: boolean;
  otherUsable: boolean;
}

export interface Overlays {
  palette: boolean;
  search: boolean;
  answer: boolean;
  snoozePicker: boolean;
  movePicker: boolean;
  labelPicker: boolean;
  help: boolean;
  agenda: boolean;
  alerts: boolean;
  accountMenu: boolean;
  settings: boolean;
  chat: boolean;
  find: boolean;
  gotoArmed: boolean;
  eventDetail: boolean;
  eventDeleteArmed: boolean;
  createEvent: boolean;
  slotPicker: boolean;
  compose: boolean;
}

// The reply box of the open thread (null when no thread is open). `body` null: no box is shown.
// `to` null: the default recipient `defaultTo`. `focus` grows with every request to focus the box.
export interface ReplyBox {
  threadId: string;
  body: string | null;
  html: string | null;
  to: string | null;
  cc: string;
  bcc: string;
  edits: number;
  defaultTo: string;
  subject: string;
  stale: boolean;
  header: string;
  missing: { name: string; address: string }[]; // people on the thread missing from the reply
  sending: boolean;
  focus: number;
}

export interface ComposeFileRow {
  name: string;
  mime: string;
  size: number;
  sizeText: string;
}

export interface ForwardedBlock {
  count: number;
  text: string;
  html: string;
  hasRemote: boolean;
}

export interface AddressSuggestion {
  name: string;
  address: string;
}

// The compose window; only `open` while it is closed.
export interface ComposeWindow {
  open: boolean;
  kind?: "new" | "reply-all" | "forward";
  title?: string;
  composeId?: string;
  to?: string;
  cc?: string;
  bcc?: string;
  subject?: string;
  body?: string;
  html?: string | null;
  quoted?: ForwardedBlock | null;
  threadId?: string | null;
  files?: ComposeFileRow[];
  note?: string;
  sendCheck?: string | null; // the recipients check's text, also the Send button's tooltip
  imagesAllowed?: boolean;
  suggestions?: AddressSuggestion[];
}

// ---- slices ----

export interface Slices {
  // start-up: `booted` false shows "…"; booted without `signedIn` shows the first-run screen.
  // `demo`: the program runs the demo mailbox (`veltrin --demo`).
  // `connecting`: the first-run screen's Google sign-in runs; `connectError`: why the last one failed.
  boot: { booted: boolean; signedIn: boolean; firstRunNote: string; switching: boolean; demo: boolean; connecting: boolean; connectError: string };
  // `theme` is the resolved theme; `textScale` the page zoom to apply and keep in local storage.
  appearance: { theme: "light" | "dark"; textScale: number };
  // where the main area is and which list it shows. `label` beats folder and stream; `results`
  // beats all three.
  nav: {
    screen: "list" | "thread" | "cal";
    folder: FolderId;
    stream: number | null;
    label: string | null;
    results: string[] | null;
    resultsTitle: string;
    home: boolean;
    pageSize: number;
  };
  // the current list, newest `last_ts` first (woken threads first).
  list: {
    rows: ThreadRow[];
    canFetchOlder: boolean; // older mail may still be fetched from Gmail
    loadingMore: boolean;
  };
  // the cursor (an index into `list.rows`) and the selected thread ids; a slice of their own so a
  // cursor move does not send the rows again.
  listCursor: { cursor: number; selection: string[] };
  // the thread on the `thread` screen.
  thread: {
    openRow: OpenThreadRow | null;
    messages: MessageRow[];
    reply: ReplyDraft | null;
    expandAll: boolean | null; // null: no "Expand all"/"Collapse all" choice yet
    opened: string[]; // message ids toggled open or closed by the user: the per-message choice
    imagesShown: boolean;
    // after an unsubscribe from this thread: the sender and how many of its threads are still in the inbox
    unsubscribed: { addr: string; name: string; rest: number } | null;
  };
  counts: {
    streamCounts: number[]; // nine entries
    folderCounts: Record<FolderId, number>;
    unsorted: number;
    unread: number; // the active account's unread count
    labelCounts: Record<string, number>;
    sortRate: number | null; // threads sorted per second over the recent samples, if known
    handledToday: number; // ops created since local midnight
  };
  toast: { toast: Toast | null };
  dialogs: { confirm: Confirm | null; errorDetail: ErrorDialog | null; accountError: AccountError | null };
  overlays: Overlays;
  labels: { labels: Label[]; kept: string[] }; // kept: ids of labels created this run
  identity: { address: string; name: string; initials: string; picture: string; signature: string };
  accounts: { accounts: AccountRecord[]; activeId: string; unread: Record<string, number> };
  alerts: { alerts: AlertRecord[] };
  status: { statusLine: string; sync: SyncState; chip: StatusChip; agent: AgentStatus | null };
  // the settings record (every key with its value; see the settings view).
  settings: { prefs: Record<string, unknown> };
  // which action ids this build carries out; any other is refused with an error.
  actions: { supported: string[] };
  reply: { reply: ReplyBox | null };
  compose: ComposeWindow;
}

export type SliceName = keyof Slices;

export interface SliceFrame<K extends SliceName = SliceName> {
  v: number;
  value: Slices[K];
}

// Payload of the `state` event and answer of `state.snapshot`.
export interface StatePayload {
  slices: { [K in SliceName]?: SliceFrame<K> };
}

// ---- action records ----

export type ActionRecord =
  // navigation and lists
  | { t: "open" }
  | { t: "back"; exitSearch?: boolean }
  | { t: "cursor"; to: number }
  | { t: "cursor.end"; to: "start" | "end" }
  | { t: "stream"; index: number }
  | { t: "goto.arm" }
  | { t: "goto.folder"; folder: FolderId }
  | { t: "label.show"; label: string | null }
  | { t: "home.open" }
  | { t: "home.close" }
  | { t: "select.toggle" }
  | { t: "select.all" }
  | { t: "select.extend"; by: 1 | -1 }
  | { t: "select.clear" }
  | { t: "select.row"; threadId: string } // ⌘/Ctrl/Shift-click: toggle that row
  | { t: "row.star"; threadId: string } // the star of a list row
  | { t: "thread.open"; threadId: string }
  | { t: "thread.goto"; threadId: string }
  | { t: "list.more" }
  | { t: "message.toggle"; messageId: string }
  // thread operations
  | { t: "archive" | "inbox" | "spam" | "trash" | "star" | "markRead" | "mute" | "mute.thread" | "unsubscribe" }
  | { t: "markUnread"; back?: boolean }
  | { t: "snooze.open" | "move.open" | "label.open" | "picker.close" }
  | { t: "snooze.pick" | "move.pick"; index: number; until?: number; label?: string }
  | { t: "snoozeTomorrow"; until?: number; label?: string }
  | { t: "snooze.until"; until: number; label?: string } // a typed time, read by the page
  | { t: "unsubscribe.archiveRest" } // the unsubscribed note's "Archive the <n> already here"
  | { t: "label.toggle"; labelId: string }
  | { t: "label.create"; name: string; apply: boolean }
  | { t: "attachment.open"; messageId: string; partId: string }
  | { t: "attachment.save"; messageId: string; partId: string; saveAs: boolean }
  | { t: "undo" }
  | { t: "expandAll" | "images.show" | "print" | "find.open" | "find.close" }
  // composer and assistant
  | { t: "reply" }
  | { t: "compose.new" | "compose.replyAll" | "compose.forward" | "compose.close" | "compose.discard" }
  | { t: "send" | "draft" | "saveDraft" | "discardDraft" }
  | { t: "format"; cmd: string }
  | { t: "summarize" | "deep" | "openInGmail" }
  // calendar
  | { t: "event" | "create.close" | "create.book" | "event.close" | "event.delete.arm" | "event.delete.cancel" }
  | { t: "event.delete.confirm" | "cal.back" | "cal.today" | "agenda.toggle" | "slots.open" | "slots.close" }
  | { t: "slots.insert" | "insertFreeTimes" }
  | { t: "create.pick" | "slots.pick"; index: number }
  | { t: "rsvp"; response: string }
  | { t: "cal.open"; view: string }
  | { t: "cal.step"; days: number }
  // overlays, palette, settings
  | { t: "settings.open" | "settings.close" }
  | { t: "palette.toggle" | "palette.close" | "palette.ask" | "palette.cites" }
  | { t: "palette.move"; to: number }
  | { t: "palette.run"; id: string }
  | { t: "search.open" }
  | { t: "help.toggle" | "senderPane.toggle" | "senderPane.show" | "chat.toggle" | "chat.close" }
  | { t: "alerts.close" | "account.close" | "confirm.close" | "confirm.go" }
  | { t: "alerts.toggle" | "account.toggle" | "error.show" }
  | { t: "agent.use"; provider: "claude" | "codex" }
  | { t: "agent.check" }
  | { t: "theme" }
  | { t: "system.dark"; dark: boolean } // the page reports the desktop's dark-mode preference
  | { t: "sync" }
  | { t: "settings.change"; changes: Record<string, unknown> }
  // accounts and alerts
  | { t: "account.switch"; accountId: string }
  | { t: "account.add" | "reconnect" | "disconnect" }
  | { t: "connect" }
  | { t: "alert.dismiss"; id: string }
  | { t: "alerts.dismissAll" }
  | { t: "op.retry"; opId: number }
  // the reply box and the compose window
  | { t: "reply.type"; body: string; html: string | null }
  | { t: "reply.address"; to: string | null; cc: string; bcc: string }
  | { t: "reply.addCc" }
  | { t: "compose.change"; fields: { to?: string; cc?: string; bcc?: string; subject?: string; body?: string; html?: string | null } }
  | { t: "compose.attach"; files: ({ name: string; mime: string; size: number; data: string } | { error: string })[] }
  | { t: "compose.removeFile"; index: number }
  | { t: "mailto"; url: string };

export type ActionId = ActionRecord["t"];
