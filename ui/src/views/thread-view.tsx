// The thread view: find bar, header line, subject, summary block, the unsubscribe and no-reply
// lines, "Expand all", the message cards and the toolbar. Bodies are shown as text here; framed
// HTML bodies belong to the body renderer.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { formatSize, fullDate, cardDate, plural } from "../mail/row-format";
import { streamName } from "../mail/streams";
import { cardPreview, findRanges, isDraft, isPlaceholder, noReplyReason, openMessageIds, visibleMessages } from "../mail/thread-rules";
import { MessageBody } from "../body/message-body";
import { ReplyBox } from "../compose/reply-box";
import { state } from "../state";
import type { AttachmentRow, MessageRow, OpenThreadRow } from "../state-types";
import { prefFlag } from "./derive";
import { Key, Named } from "./icons";
import { send, type ViewAction } from "./send";
import { LabelChips } from "./thread-list";

// ---- find ----

interface FindState {
  query: string;
  active: number; // index over all matches in document order
}

// Draws text with the find matches marked; `first` is the document-order index of its first match.
function Marked({ text, find, first }: { text: string; find: FindState | null; first: number }) {
  if (!find || !find.query) return <>{text}</>;
  const ranges = findRanges(text, find.query);
  if (ranges.length === 0) return <>{text}</>;
  const parts = [];
  let at = 0;
  ranges.forEach(([start, end], index) => {
    if (start > at) parts.push(text.slice(at, start));
    const active = first + index === find.active;
    parts.push(
      <mark key={index} class={active ? "find-hit find-active" : "find-hit"}>
        {text.slice(start, end)}
      </mark>,
    );
    at = end;
  });
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}

function FindBar({ find, total, onChange, onMove }: { find: FindState; total: number; onChange: (query: string) => void; onMove: (by: 1 | -1) => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const position = total === 0 ? "0/0" : `${find.active + 1}/${total}`;
  return (
    <div class="find-bar chrome" role="search">
      <input
        ref={input}
        type="text"
        placeholder="Find in this email"
        value={find.query}
        autoComplete="off"
        spellcheck={false}
        onInput={(event) => onChange(event.currentTarget.value)}
        onKeyDown={(event) => {
          // Keys typed here never reach the keyboard model.
          event.stopPropagation();
          if (event.key === "Enter") {
            event.preventDefault();
            onMove(event.shiftKey ? -1 : 1);
          } else if (event.key === "Escape") send({ t: "find.close" });
        }}
      />
      <span class="find-count">{position}</span>
      <button type="button" class="mini-button" title="Previous · ⇧↵" aria-label="Previous" onClick={() => onMove(-1)}>
        <Named name="up" size={14} />
      </button>
      <button type="button" class="mini-button" title="Next · ↵" aria-label="Next" onClick={() => onMove(1)}>
        <Named name="down" size={14} />
      </button>
      <button type="button" class="mini-button esc" onClick={() => send({ t: "find.close" })}>
        esc
      </button>
    </div>
  );
}

// ---- cards ----

function Details({ message }: { message: MessageRow }) {
  const rows: Array<[string, string]> = [
    ["From", message.from_name ? `${message.from_name} <${message.from_addr}>` : message.from_addr],
    ["To", message.to_addrs],
    ["Cc", message.cc_addrs],
    ["Reply-To", message.reply_to || "— (replies go to From)"],
    ["Date", fullDate(message.ts)],
    ["Subject", message.subject],
    ["Labels", message.labels.length > 0 ? message.labels.join(", ") : "—"],
  ];
  if (message.ical_uid) rows.push(["Calendar", `${message.ical_method || "REQUEST"} · ${message.ical_uid}`]);
  return (
    <table class="details">
      <tbody>
        {rows
          .filter(([, value]) => value !== "")
          .map(([name, value]) => (
            <tr key={name}>
              <th scope="row">{name}</th>
              <td dir="auto">{value}</td>
            </tr>
          ))}
      </tbody>
    </table>
  );
}

function glyphOf(attachment: AttachmentRow): string {
  const mime = attachment.mime.toLowerCase();
  if (mime.startsWith("image/")) return "IMG";
  if (mime === "application/pdf") return "PDF";
  if (mime.includes("spreadsheet") || mime.includes("excel") || mime === "text/csv") return "XLS";
  if (mime.includes("word") || mime.includes("document")) return "DOC";
  if (mime.includes("zip") || mime.includes("compressed")) return "ZIP";
  if (mime.startsWith("text/")) return "TXT";
  return "FILE";
}

function AttachmentChips({ message }: { message: MessageRow }) {
  const [menu, setMenu] = useState<{ partId: string; x: number; y: number } | null>(null);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("click", close);
    return () => window.removeEventListener("click", close);
  }, [menu]);
  const count = message.attachments.length;
  if (count === 0) return null;
  const save = (partId: string, saveAs: boolean) => send({ t: "attachment.save", messageId: message.id, partId, saveAs });
  return (
    <div class="attachments">
      <div class="attachments-title">{count === 1 ? "1 attachment" : `${count} attachments`}</div>
      <div class="attachment-chips">
        {message.attachments.map((attachment) => (
          <button
            type="button"
            key={attachment.part_id}
            class="attachment"
            title={attachment.filename}
            onClick={() => send({ t: "attachment.open", messageId: message.id, partId: attachment.part_id })}
            onContextMenu={(event) => {
              event.preventDefault();
              setMenu({ partId: attachment.part_id, x: event.clientX, y: event.clientY });
            }}
          >
            <span class="attachment-glyph">{glyphOf(attachment)}</span>
            <span class="attachment-name" dir="auto">{attachment.filename || "attachment"}</span>
            <span class="attachment-size">{formatSize(attachment.size)}</span>
          </button>
        ))}
      </div>
      {menu && (
        <div class="context-menu" role="menu" style={{ left: `${menu.x}px`, top: `${menu.y}px` }}>
          <button type="button" role="menuitem" onClick={() => save(menu.partId, false)}>
            Save to Downloads
          </button>
          <button type="button" role="menuitem" onClick={() => save(menu.partId, true)}>
            Save As…
          </button>
        </div>
      )}
    </div>
  );
}

// The text a card shows: the text part, or (until the body renderer) the snippet.
function textOf(message: MessageRow): string {
  return message.body_text || message.snippet || "";
}

// An HTML body goes to the body renderer, in its own isolated frame. Its remote images load when the
// reader showed them for this message (`shownHere`) or for the whole thread, or the setting says always.
function CardBody({ message, find, shownHere, onShowImages }: { message: MessageRow; find: FindState | null; shownHere: boolean; onShowImages: () => void }) {
  const prefs = state.settings.value.prefs as Record<string, unknown>;
  const images = shownHere || prefs["images"] === "Always" || state.thread.value.imagesShown;
  return (
    <MessageBody
      html={message.body_html}
      text={textOf(message)}
      images={images}
      theme={state.appearance.value.theme}
      retheme={prefFlag(prefs, "retheme", true)}
      collapseQuoted={prefFlag(prefs, "collapseQuoted", true)}
      find={find && find.query ? { q: find.query, idx: 0 } : null}
      onShowImages={onShowImages}
    />
  );
}

interface CardProps {
  message: MessageRow;
  open: boolean;
  find: FindState | null;
  firstMatch: number;
  now: Date;
  imagesShown: boolean; // the reader showed this message's remote images
  onShowImages: () => void;
}

function Card({ message, open, find, firstMatch, now, imagesShown, onShowImages }: CardProps) {
  const [details, setDetails] = useState(false);
  const draft = isDraft(message);
  const sending = isPlaceholder(message);
  const toggle = () => send({ t: "message.toggle", messageId: message.id });
  return (
    <article class={`card${open ? " open" : ""}${draft ? " draft" : ""}`} data-message={message.id}>
      <header class="card-head" onClick={toggle}>
        <span class="card-sender" dir="auto">{message.from_name || message.from_addr}</span>
        {draft && <span class="chip draft">Draft — not sent</span>}
        {sending && <span class="chip sending">Sending</span>}
        <span class="card-address">{message.from_addr}</span>
        <button
          type="button"
          class="details-toggle"
          aria-expanded={details}
          onClick={(event) => {
            event.stopPropagation();
            setDetails(!details);
          }}
        >
          {details ? "▾ details" : "▸ details"}
        </button>
        <span class="gap" />
        {message.attachments.length > 0 && (
          <span class="row-clip">
            <Named name="clip" size={13} />
            {message.attachments.length}
          </span>
        )}
        <span class="card-date">{cardDate(message.ts, now)}</span>
      </header>
      {details && <Details message={message} />}
      {open ? (
        <div class="card-body">
          <AttachmentChips message={message} />
          {message.body_html ? (
            <CardBody message={message} find={find} shownHere={imagesShown} onShowImages={onShowImages} />
          ) : (
            <div class="body-text" dir="auto">
              <Marked text={textOf(message)} find={find} first={firstMatch} />
            </div>
          )}
        </div>
      ) : (
        <button type="button" class="card-preview" dir="auto" onClick={toggle}>
          {cardPreview(textOf(message))}
        </button>
      )}
    </article>
  );
}

// ---- toolbar ----

const TOOLBAR: Array<{ title: string; key: string; action: ViewAction; primary?: boolean } | "separator"> = [
  { title: "Reply", key: "R", action: { t: "reply" }, primary: true },
  { title: "Reply all", key: "A", action: { t: "compose.replyAll" } },
  { title: "Forward", key: "F", action: { t: "compose.forward" } },
  { title: "Archive", key: "E", action: { t: "archive" } },
  "separator",
  { title: "Snooze", key: "H", action: { t: "snooze.open" } },
  { title: "Label", key: "L", action: { t: "label.open" } },
  { title: "Move to stream", key: "V", action: { t: "move.open" } },
];

function Toolbar({ row }: { row: OpenThreadRow }) {
  const inSpam = row.labels.includes("SPAM");
  const button = (title: string, key: string, action: ViewAction, tooltip = `${title} · ${key}`, primary = false) => (
    <button type="button" key={title} class={primary ? "tool primary" : "tool"} title={tooltip} onClick={() => send(action)}>
      {title}
      {primary && <Key>{key}</Key>}
    </button>
  );
  return (
    <div class="thread-toolbar chrome">
      {TOOLBAR.map((item, index) =>
        item === "separator" ? <span key={`s${index}`} class="tool-separator" /> : button(item.title, item.key, item.action, undefined, item.primary),
      )}
      {button(row.starred ? "Unstar" : "Star", "S", { t: "star" })}
      {button("Mark unread", "U", { t: "markUnread" })}
      {inSpam ? button("Not spam", "!", { t: "inbox" }, "Move back to Inbox · !") : button("Spam", "!", { t: "spam" }, "Mark as spam · !")}
      {button("Delete", "#", { t: "trash" })}
    </div>
  );
}

// ---- the view ----

function unsubscribeOffer(messages: readonly MessageRow[]): "one-click" | "other" | null {
  for (let index = messages.length - 1; index >= 0; index--) {
    const message = messages[index]!;
    if (!message.list_unsub) continue;
    const oneClick = /List-Unsubscribe=One-Click/i.test(message.list_unsub_post ?? "") && /<https:/i.test(message.list_unsub);
    return oneClick ? "one-click" : "other";
  }
  return null;
}

export function ThreadView() {
  const thread = state.thread.value;
  const list = state.list.value;
  const labels = state.labels.value.labels;
  const overlays = state.overlays.value;
  const prefs = state.settings.value.prefs;
  const row = thread.openRow;
  const [find, setFind] = useState<FindState>({ query: "", active: 0 });
  const [reasonShown, setReasonShown] = useState(false);
  // Messages whose remote images the reader chose to show; the choice lasts while the thread is open.
  const [imagesFor, setImagesFor] = useState<ReadonlySet<string>>(new Set());
  const scroller = useRef<HTMLDivElement>(null);
  const now = new Date();

  // The find bar's text and match index reset when it closes or the thread changes.
  useEffect(() => setFind({ query: "", active: 0 }), [overlays.find, row?.id]);
  useEffect(() => {
    setReasonShown(false);
    setImagesFor(new Set());
  }, [row?.id]);

  const messages = useMemo(() => visibleMessages(thread.messages), [thread.messages]);
  const open = openMessageIds(messages, thread.opened, thread.expandAll, prefFlag(prefs, "newestOnly", true));
  const findOn = overlays.find ? find : null;

  // Matches in document order: the subject, then every open message's text.
  const subject = row?.subject || "(no subject)";
  const counts = [findOn ? findRanges(subject, find.query).length : 0];
  for (const message of messages) counts.push(findOn && open.has(message.id) ? findRanges(textOf(message), find.query).length : 0);
  const total = counts.reduce((sum, count) => sum + count, 0);
  const firstOf = (position: number) => counts.slice(0, position).reduce((sum, count) => sum + count, 0);

  // The active match is scrolled into view with a margin of 90 px.
  useEffect(() => {
    const container = scroller.current;
    const hit = container?.querySelector<HTMLElement>("mark.find-active");
    if (!container || !hit) return;
    const box = hit.getBoundingClientRect();
    const frame = container.getBoundingClientRect();
    if (box.top < frame.top + 90) container.scrollTop -= frame.top + 90 - box.top;
    else if (box.bottom > frame.bottom - 90) container.scrollTop += box.bottom - (frame.bottom - 90);
  }, [find.active, find.query, total]);

  if (!row) return <div class="thread-view empty" />;
  const stream = streamName(row.stream);
  const nonDrafts = messages.filter((message) => !isDraft(message));
  const newest = nonDrafts.at(-1);
  const position = list.rows.findIndex((candidate) => candidate.id === row.id);
  const allOpen = messages.every((message) => open.has(message.id));
  // Only a sorted thread that the assistant judged as needing no reply says why; an unsorted one says nothing yet.
  const needsNoReply = (row.needs_reply === false || row.no_reply_needed === true) && !thread.reply?.draft_body;
  const offer = unsubscribeOffer(messages);
  const unsubscribed = thread.unsubscribed ?? null;
  const move = (by: 1 | -1) => setFind((current) => ({ ...current, active: total === 0 ? 0 : (current.active + by + total) % total }));

  return (
    <section class="thread-view" aria-label="Thread">
      {overlays.find && (
        <FindBar find={find} total={total} onChange={(query) => setFind({ query, active: 0 })} onMove={move} />
      )}
      <div class="thread-scroll" ref={scroller}>
        <div class="thread-column">
          <div class="thread-header">
            {position >= 0 && (
              <span class="thread-position">
                {position + 1} of {list.rows.length}
              </span>
            )}
            {/* The chips give way (clipped at the end) before the two links do: those never shrink. */}
            <span class="thread-header-chips">
              {stream && (
                <button type="button" class="chip stream-chip" disabled={!row.ai_reason} onClick={() => setReasonShown(true)}>
                  {stream}
                </button>
              )}
              <LabelChips ids={row.labels} labels={labels} max={4} />
            </span>
            <button type="button" class="link-button" onClick={() => send({ t: "openInGmail" })}>
              Open in Gmail ↗
            </button>
            <button type="button" class="link-button with-key" onClick={() => send({ t: "senderPane.toggle" })}>
              Sender · <Key>I</Key>
            </button>
          </div>
          {reasonShown && stream && row.ai_reason && (
            <div class="reason-line">
              <span dir="auto">
                Filed under {stream} because {row.ai_reason} Press V to move it.
              </span>
              <button type="button" class="link-button" onClick={() => setReasonShown(false)}>
                Hide
              </button>
            </div>
          )}
          <h2 class="thread-subject" dir="auto" title={subject.length > 200 ? subject.slice(0, 2000) : undefined}>
            <Marked text={subject} find={findOn} first={0} />
          </h2>
          <div class="thread-byline" dir="auto">
            {row.from_name || row.from_addr} · {row.from_addr} · {plural(nonDrafts.length, "message", "messages")}
          </div>

          <div class="summary-block">
            <div class="summary-heading">Summary · {plural(nonDrafts.length, "message", "messages")}</div>
            <div class="summary-line" dir="auto">
              {plural(nonDrafts.length, "message", "messages")}, the latest from {newest ? newest.from_name || newest.from_addr : row.from_name || row.from_addr}.
            </div>
          </div>

          {unsubscribed ? (
            <div class="note-line">
              <span dir="auto">Unsubscribed from {unsubscribed.name || unsubscribed.addr}</span>
              {unsubscribed.rest > 0 && (
                <button type="button" class="small-button" onClick={() => send({ t: "unsubscribe.archiveRest" })}>
                  Archive the {unsubscribed.rest} already here
                </button>
              )}
            </div>
          ) : offer && (
            <div class="note-line">
              <span>You are subscribed to this.</span>
              <button type="button" class="small-button" onClick={() => send({ t: "unsubscribe" })}>
                {offer === "one-click" ? "Unsubscribe · one click" : "Unsubscribe"}
              </button>
            </div>
          )}
          {needsNoReply && (
            <div class="note-line">
              <span dir="auto">{noReplyReason(newest?.from_addr ?? row.from_addr, stream, row.ai_reason, false)}</span>
              <button type="button" class="small-button" onClick={() => send({ t: "reply" })}>
                Write one anyway · ⌘J
              </button>
            </div>
          )}

          {nonDrafts.length > 1 && (
            <div class="expand-line">
              <button type="button" class="link-button" onClick={() => send({ t: "expandAll" })}>
                {allOpen ? "Collapse all · ⇧O" : "Expand all · ⇧O"}
              </button>
            </div>
          )}

          <div class="cards">
            {messages.map((message, index) => (
              <Card
                key={message.id}
                message={message}
                open={open.has(message.id)}
                find={findOn}
                firstMatch={firstOf(index + 1)}
                now={now}
                imagesShown={imagesFor.has(message.id)}
                onShowImages={() => setImagesFor((shown) => new Set([...shown, message.id]))}
              />
            ))}
          </div>
          <ReplyBox />
          <Toolbar row={row} />
        </div>
      </div>
    </section>
  );
}
