// The sidebar: Compose, the nine streams, the eight folders, the user's labels as a two-level tree,
// the card shown when the agent program is missing, and the sorting footer.
import { useEffect, useRef, useState } from "preact/hooks";

import { anyLabelShown, chipColour, labelTree } from "../mail/labels";
import { addSample, rateLine, SEGMENTS, segmentsLit, sortingRate, type UnsortedSample } from "../mail/progress";
import { FOLDERS, STREAM_ICON, STREAMS } from "../mail/streams";
import { state } from "../state";
import { Icon, Key, Named, type IconName } from "./icons";
import { send } from "./send";

function Count({ value }: { value: number }) {
  return value > 0 ? <span class="side-count">{value}</span> : null;
}

function Streams() {
  const nav = state.nav.value;
  const counts = state.counts.value.streamCounts;
  const inStreams = nav.results === null && nav.label === null && nav.folder === "inbox";
  return (
    <nav class="side-group" aria-label="Streams">
      {STREAMS.map((name, index) => {
        const current = inStreams && nav.stream === index;
        return (
          <button
            type="button"
            key={name}
            class={`side-item${current ? " current" : ""}`}
            aria-current={current ? "true" : undefined}
            onClick={() => send({ t: "stream", index })}
          >
            <span class="side-key">{index + 1}</span>
            <Icon path={STREAM_ICON[index]!} class="side-icon" />
            <span class="side-name">{name}</span>
            <Count value={counts[index] ?? 0} />
          </button>
        );
      })}
    </nav>
  );
}

function Folders() {
  const nav = state.nav.value;
  const counts = state.counts.value.folderCounts;
  const browsing = nav.results === null && nav.label === null;
  return (
    <nav class="side-group" aria-label="Folders">
      {FOLDERS.map((folder) => {
        const current = browsing && nav.folder === folder.id && (folder.id !== "inbox" || nav.stream === null);
        return (
          <button
            type="button"
            key={folder.id}
            class={`side-item${current ? " current" : ""}`}
            aria-current={current ? "true" : undefined}
            onClick={() => send({ t: "goto.folder", folder: folder.id })}
          >
            <Named name={folder.id as IconName} class="side-icon" />
            <span class="side-name">{folder.name}</span>
            <Count value={counts[folder.id] ?? 0} />
          </button>
        );
      })}
    </nav>
  );
}

function LabelCreate({ onClose, onCreated }: { onClose: () => void; onCreated: (name: string) => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div class="label-create">
      <input
        ref={input}
        type="text"
        placeholder="Name, or Parent/Child"
        autoComplete="off"
        spellcheck={false}
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === "Escape") onClose();
          else if (event.key === "Enter") {
            const name = event.currentTarget.value.trim();
            if (name) onCreated(name);
          }
        }}
      />
      <button type="button" class="mini-button" aria-label="Close" title="Close" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

function Labels() {
  const { labels, kept: created } = state.labels.value;
  const counts = state.counts.value.labelCounts;
  const current = state.nav.value.label;
  const [toggled, setToggled] = useState<ReadonlySet<string>>(new Set());
  const [creating, setCreating] = useState(false);

  // Labels created this run (here or from the picker) stay visible even with no threads yet; so
  // does the one being browsed.
  const kept = new Set(current ? [...created, current] : created);
  if (!anyLabelShown(labels, counts, kept) && !creating) return null;
  const tree = labelTree(labels, counts, current, kept);
  const show = (id: string) => send({ t: "label.show", label: id === current ? null : id });
  return (
    <section class="side-group side-labels" aria-label="Labels">
      <div class="side-heading">
        <span>Labels</span>
        <button type="button" class="mini-button" title="New label" aria-label="New label" onClick={() => setCreating(true)}>
          +
        </button>
      </div>
      {creating && (
        <LabelCreate
          onClose={() => setCreating(false)}
          onCreated={(name) => {
            send({ t: "label.create", name, apply: false });
            setCreating(false);
          }}
        />
      )}
      {tree.map((group) => {
        const folded = toggled.has(group.name) ? !group.folded : group.folded;
        const hasChildren = group.children.length > 0;
        const toggle = () =>
          setToggled((set) => {
            const next = new Set(set);
            if (next.has(group.name)) next.delete(group.name);
            else next.add(group.name);
            return next;
          });
        return (
          <div class="label-group" key={group.name}>
            <div class={`side-item label-row${group.id !== null && group.id === current ? " current" : ""}`}>
              {hasChildren ? (
                <button type="button" class="fold" aria-label={folded ? "Unfold" : "Fold"} onClick={toggle}>
                  {folded ? "+" : "−"}
                </button>
              ) : (
                <span class="fold" />
              )}
              <span class={`tag-dot tag-${chipColour(group.name)}`} />
              <button type="button" class="side-name label-name" dir="auto" onClick={() => (group.id ? show(group.id) : toggle())}>
                {group.name}
              </button>
              <Count value={group.count} />
            </div>
            {!folded &&
              group.children.map((child) => (
                <button
                  type="button"
                  key={child.id}
                  class={`side-item label-child${child.id === current ? " current" : ""}`}
                  onClick={() => show(child.id)}
                >
                  <span class="side-name" dir="auto">{child.text}</span>
                  <Count value={child.count} />
                </button>
              ))}
          </div>
        );
      })}
    </section>
  );
}

// The footer: sorting progress while threads wait to be sorted, else a one-line account.
function SortingFooter() {
  const { streamCounts, unsorted, sortRate } = state.counts.value;
  const samples = useRef<UnsortedSample[]>([]);
  samples.current = addSample(samples.current, { at: Date.now(), unsorted });
  const sorted = streamCounts.reduce((sum, count) => sum + count, 0);
  if (unsorted > 0) {
    const lit = segmentsLit(sorted, unsorted);
    const rate = sortRate ?? sortingRate(samples.current, Date.now());
    return (
      <footer class="side-footer">
        <div class="footer-title">Sorting your mail</div>
        <div class="footer-line">
          <span class="footer-count">{unsorted}</span> {unsorted === 1 ? "thread left to sort" : "threads left to sort"}
        </div>
        <div class="segments" role="progressbar" aria-valuemin={0} aria-valuemax={SEGMENTS} aria-valuenow={lit}>
          {Array.from({ length: SEGMENTS }, (_, index) => (
            <span key={index} class={index < lit ? "lit" : ""} />
          ))}
        </div>
        <div class="footer-rate">{rateLine(rate)}</div>
      </footer>
    );
  }
  const needReply = streamCounts[0] ?? 0;
  return (
    <footer class="side-footer">
      <div class="footer-title">Sorted for you</div>
      <div class="footer-line">
        {needReply === 0
          ? "Nothing is waiting on you."
          : needReply === 1
            ? "1 thread looks like it needs a reply."
            : `${needReply} threads look like they need a reply.`}
      </div>
    </footer>
  );
}

// Shown while the agent program of the chosen provider is not installed.
function AgentMissing() {
  const agent = state.status.value.agent;
  if (!agent || agent.installed) return null;
  const other = agent.provider === "claude" ? "codex" : "claude";
  return (
    <div class="agent-card" role="note">
      <div class="agent-title">{agent.provider} not found</div>
      <div class="agent-detail">Sorting, summaries, drafts and Ask are off until it's installed.</div>
      <div class="agent-actions">
        {agent.otherUsable && (
          <button type="button" class="small-button" onClick={() => send({ t: "agent.use", provider: other })}>
            Use {other}
          </button>
        )}
        <button type="button" class="small-button" onClick={() => send({ t: "agent.check" })}>
          Check again
        </button>
      </div>
    </div>
  );
}

export function Sidebar() {
  const nav = state.nav.value;
  const scroller = useRef<HTMLDivElement>(null);
  // The highlighted entry is scrolled into view when the stream or folder changes.
  useEffect(() => {
    scroller.current?.querySelector(".side-item.current")?.scrollIntoView({ block: "nearest" });
  }, [nav.stream, nav.folder, nav.label]);
  return (
    <aside class="sidebar chrome">
      {/* Compose stays at the top; the streams, folders and labels scroll under it. */}
      <div class="side-compose">
        <button type="button" class="compose-button" onClick={() => send({ t: "compose.new" })}>
          <Named name="compose" />
          <span>Compose</span>
          <Key>C</Key>
        </button>
      </div>
      <div class="side-scroll" ref={scroller}>
        <Streams />
        <Folders />
        <Labels />
      </div>
      <AgentMissing />
      <SortingFooter />
    </aside>
  );
}
