// The thread list: fixed-height rows in one of three densities, drawn as a window of rows around
// the viewport once the list is long, with the cursor row kept in view by the least scroll.
import { Component } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { chipColour, labelDisplayName, userLabelIds } from "../mail/labels";
import { dueChip, formatRowDate, formatWaited, meetingTime, snoozeReturn } from "../mail/row-format";
import { streamName, STREAMS } from "../mail/streams";
import { type FollowKey, followsCursor, type ListWindow, listWindow, nearEnd, rowHeightOf, scrollToShow } from "../mail/windowing";
import { state } from "../state";
import type { Label, ThreadRow } from "../state-types";
import { prefText } from "./derive";
import { Named } from "./icons";
import { send } from "./send";

const MAX_CHIPS = 3;

export function LabelChips({ ids, labels, max }: { ids: readonly string[]; labels: readonly Label[]; max: number }) {
  const shown = userLabelIds(ids, labels).slice(0, max);
  return (
    <>
      {shown.map((id) => {
        const name = labels.find((label) => label.id === id)?.name ?? "";
        return (
          <span key={id} class={`chip tag tag-${chipColour(name)}`} dir="auto">
            {labelDisplayName(id, labels)}
          </span>
        );
      })}
    </>
  );
}

interface RowProps {
  row: ThreadRow;
  index: number;
  top: number; // px from the top of the list
  cursor: boolean;
  selected: boolean;
  anySelected: boolean;
  comfy: boolean;
  labels: readonly Label[];
  minute: number; // now, to the minute: the row's relative texts change no more often
}

// Two rows with the same fields: every state frame of the list carries new row objects, most of
// them with the same content as the ones drawn.
export function sameRow(a: ThreadRow, b: ThreadRow): boolean {
  if (a === b) return true;
  const fields = Object.keys(a) as Array<keyof ThreadRow>;
  if (fields.length !== Object.keys(b).length) return false;
  for (const field of fields) {
    const first = a[field];
    const second = b[field];
    if (first === second) continue;
    if (!Array.isArray(first) || !Array.isArray(second) || first.length !== second.length) return false;
    if (first.some((item, index) => item !== second[index])) return false;
  }
  return true;
}

// A row draws again only when one of its props changed, so a cursor move redraws two rows, not all.
// When a row leaves the list every row below it moves up one index: that changes only the outer
// element (its index attribute and its offset), and the row's content, which does not show the
// index, stays drawn.
class Row extends Component<RowProps> {
  override shouldComponentUpdate(next: RowProps): boolean {
    return changedProps(next, this.props);
  }

  override render({ row, index, top, cursor, selected, anySelected, comfy, labels, minute }: RowProps) {
    const classes = ["row"];
    if (cursor) classes.push("cursor");
    if (selected) classes.push("selected");
    if (anySelected) classes.push("selecting");
    if (row.unread) classes.push("unread");
    return (
      <div
        class={classes.join(" ")}
        role="row"
        aria-selected={selected}
        data-index={index}
        data-thread={row.id}
        style={{ transform: `translateY(${top}px)` }}
        onClick={(event) => {
          if (event.metaKey || event.ctrlKey || event.shiftKey) send({ t: "select.row", threadId: row.id });
          else send({ t: "thread.open", threadId: row.id });
        }}
      >
        <RowBody row={row} selected={selected} comfy={comfy} labels={labels} minute={minute} />
      </div>
    );
  }
}

type RowBodyProps = Pick<RowProps, "row" | "selected" | "comfy" | "labels" | "minute">;

function changedProps<P extends { row: ThreadRow }>(next: P, current: P): boolean {
  return (Object.keys(next) as Array<keyof P>).some((key) => (key === "row" ? !sameRow(next.row, current.row) : next[key] !== current[key]));
}

class RowBody extends Component<RowBodyProps> {
  override shouldComponentUpdate(next: RowBodyProps): boolean {
    return changedProps(next, this.props);
  }

  override render(props: RowBodyProps) {
    return <RowContent {...props} />;
  }
}

function RowContent({ row, selected, comfy, labels, minute }: RowBodyProps) {
  const now = new Date(minute);
  const due = row.due_ts !== null ? dueChip(row.due_ts, now) : null;
  const snooze = row.snooze_until !== null ? snoozeReturn(row.snooze_until, now) : null;
  return (
    <>
      <span class="row-check" aria-hidden="true">
        {selected ? "✓" : ""}
      </span>
      <span class="row-sender" dir="auto">
        {row.from_name || row.from_addr}
      </span>
      <span class="row-main">
        <span class="row-line">
          <span class="row-subject" dir="auto">
            {row.subject || "(no subject)"}
          </span>
          <LabelChips ids={row.labels} labels={labels} max={MAX_CHIPS} />
        </span>
        {comfy && (
          <span class="row-snippet" dir="auto">
            {row.snippet}
          </span>
        )}
      </span>
      <span class="row-meta">
        {row.proposal_ts !== null && (
          <span class="chip meeting" title="A time was agreed here and nothing is booked yet — open it and press ⇧B">
            {meetingTime(row.proposal_ts)}
          </span>
        )}
        {due && <span class={`chip due${due.urgent ? " urgent" : ""}`}>{due.text}</span>}
        {row.awaiting_since !== null && <span class="waited">{formatWaited(row.awaiting_since, now)}</span>}
        {snooze && (
          <span class="chip snooze" title={`Comes back ${snooze}`}>
            {snooze}
          </span>
        )}
        {row.has_draft && <span class="chip draft">Draft</span>}
        {row.needs_reply && <span class="chip reply">Reply</span>}
        {/* Count, star and clip keep fixed slots, so stars and dates line up down the list. */}
        <span class="row-count-slot">{row.msg_count > 1 && <span class="row-count">{row.msg_count}</span>}</span>
        <button
          type="button"
          class={`row-star${row.starred ? " on" : ""}`}
          aria-label={row.starred ? "Unstar" : "Star"}
          aria-pressed={row.starred}
          onClick={(event) => {
            event.stopPropagation();
            send({ t: "row.star", threadId: row.id });
          }}
        >
          <Named name="star" size={14} />
        </button>
        <span class="row-clip-slot">
          {row.attach_count > 0 && (
            <span class="row-clip" title={`${row.attach_count} ${row.attach_count === 1 ? "attachment" : "attachments"}`}>
              <Named name="clip" size={13} />
              {row.attach_count > 1 && row.attach_count}
            </span>
          )}
        </span>
        <span class="row-date">{formatRowDate(row.last_ts, now)}</span>
      </span>
    </>
  );
}

function EmptyList() {
  const nav = state.nav.value;
  const counts = state.counts.value;
  const streamed = nav.results === null && nav.label === null && nav.folder === "inbox" && nav.stream !== null;
  const elsewhere = streamed ? counts.streamCounts.reduce((sum, count, index) => (index === nav.stream ? sum : sum + count), 0) : 0;
  return (
    <div class="empty-list">
      <div class="empty-title">All clear.</div>
      <div class="empty-line">{streamed ? `${streamName(nav.stream)} is empty. Nothing is waiting on you.` : "This stream is clear."}</div>
      <div class="empty-small">
        {counts.handledToday} handled today
        {streamed && ` · ${elsewhere} left everywhere else`}
      </div>
    </div>
  );
}

// The box above the rows of the "Newsletter" and "FYI" streams.
function StreamDigest({ stream, lines }: { stream: number | null; lines: readonly string[] }) {
  if (stream === null || (STREAMS[stream] !== "Newsletter" && STREAMS[stream] !== "FYI")) return null;
  if (lines.length === 0) return null;
  return (
    <div class="digest">
      <div class="digest-title">This stack</div>
      <ul>
        {lines.map((line, index) => (
          <li key={index} dir="auto">
            {line}
          </li>
        ))}
      </ul>
    </div>
  );
}

interface Viewport {
  top: number;
  height: number;
}

function sameWindow(a: ListWindow, b: ListWindow): boolean {
  return a.start === b.start && a.end === b.end;
}

export function ThreadList() {
  const list = state.list.value;
  const at = state.listCursor.value;
  const nav = state.nav.value;
  const labels = state.labels.value.labels;
  const density = prefText(state.settings.value.prefs, "density", "Comfy");
  const rowHeight = rowHeightOf(density);
  const scroller = useRef<HTMLDivElement>(null);
  // The scroll offset and viewport height last seen or set. They are kept here rather than read
  // from the element while drawing, since reading layout after the rows changed would lay the page
  // out twice in one frame.
  const place = useRef<Viewport>({ top: 0, height: 800 });
  const [, redraw] = useState(0);
  const reportedEndAt = useRef(-1);
  const minute = Math.floor(Date.now() / 60_000) * 60_000;

  // Follow the viewport's size.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => {
      place.current = { top: element.scrollTop, height: element.clientHeight || 800 };
      redraw((count) => count + 1);
    };
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);

  // Keep the cursor row in view by the least scroll, when the cursor moved or the list was
  // replaced; rows arriving leave the scroll where it is. The window of drawn rows is worked out
  // for the offset the list is about to take, so a move that scrolls draws once.
  const listKey = `${nav.folder}|${nav.stream}|${nav.label}|${nav.results === null ? "" : nav.results.join(",")}`;
  const followKey: FollowKey = { cursor: at.cursor, list: listKey, rowHeight };
  const followed = useRef<FollowKey | null>(null);
  const following = followsCursor(followed.current, followKey);
  const top = following ? scrollToShow(at.cursor, rowHeight, place.current.top, place.current.height) : place.current.top;
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    followed.current = followKey;
    if (top !== place.current.top) {
      element.scrollTop = top;
      place.current = { top, height: place.current.height };
    }
  }, [at.cursor, rowHeight, listKey, list.rows.length]);

  // A new list starts unreported.
  useEffect(() => {
    reportedEndAt.current = -1;
  }, [nav.folder, nav.stream, nav.label, nav.results]);

  const drawn = listWindow(list.rows.length, rowHeight, top, place.current.height);
  const shown = useRef(drawn);
  shown.current = drawn;
  // The list draws again on a scroll only when the window of drawn rows changed: between two
  // row boundaries the browser moves the rows on its own.
  const onScroll = () => {
    const element = scroller.current;
    if (!element) return;
    place.current = { top: element.scrollTop, height: element.clientHeight || place.current.height };
    if (!sameWindow(shown.current, listWindow(list.rows.length, rowHeight, place.current.top, place.current.height))) redraw((count) => count + 1);
    if (nearEnd(element.scrollTop, element.clientHeight, element.scrollHeight) && reportedEndAt.current !== list.rows.length) {
      reportedEndAt.current = list.rows.length;
      send({ t: "list.more" });
    }
  };

  const selection = new Set(at.selection);
  const anySelected = selection.size > 0;
  const comfy = density !== "Compact" && density !== "Bars";
  const streamFilter = nav.results === null && nav.label === null && nav.folder === "inbox" ? nav.stream : null;
  return (
    <div class={`thread-list density-${density.toLowerCase()}`} style={{ "--row-h": `${rowHeight}px` }}>
      {/* FIXME: the digest lines are not published yet; they arrive with the stream summaries. */}
      <StreamDigest stream={streamFilter} lines={[]} />
      <div class="rows" ref={scroller} onScroll={onScroll} role="grid" aria-rowcount={list.rows.length}>
        {list.rows.length === 0 && <EmptyList />}
        {/* The whole list's height, with the drawn rows placed in it by their index: a row that stays
            drawn keeps its place when the window moves, so only rows entering or leaving are painted. */}
        <div class="rows-canvas" style={{ height: `${list.rows.length * rowHeight}px` }}>
          {list.rows.slice(drawn.start, drawn.end).map((row, offset) => {
            const index = drawn.start + offset;
            return (
              <Row
                key={row.id}
                row={row}
                index={index}
                top={index * rowHeight}
                cursor={index === at.cursor}
                selected={selection.has(row.id)}
                anySelected={anySelected}
                comfy={comfy}
                labels={labels}
                minute={minute}
              />
            );
          })}
        </div>
        {list.loadingMore && <div class="list-more">Loading more…</div>}
      </div>
    </div>
  );
}
