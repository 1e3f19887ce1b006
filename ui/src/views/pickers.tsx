// The three pickers: snooze (with the phrase reader), move to stream and label. Each is opened and
// closed by the controller; the filter text and highlight live here and reset when it opens.
import { useEffect, useRef, useState } from "preact/hooks";

import { chipColour, labelPickerRows } from "../mail/labels";
import { presetHint, readSnoozePhrase, SNOOZE_PRESETS, snoozeLabel } from "../mail/snooze-phrase";
import { STREAM_ICON, STREAMS } from "../mail/streams";
import { state } from "../state";
import { targetRows } from "./derive";
import { Icon } from "./icons";
import { send } from "./send";

function Picker({ title, children, footer, class: className }: { title: string; children: preact.ComponentChildren; footer?: preact.ComponentChildren; class?: string }) {
  return (
    <div class="scrim" onMouseDown={(event) => event.target === event.currentTarget && send({ t: "picker.close" })}>
      <div class={`picker ${className ?? ""}`} role="dialog" aria-label={title}>
        <div class="picker-title">{title}</div>
        {children}
        {footer && <div class="picker-footer">{footer}</div>}
      </div>
    </div>
  );
}

// Keys that pickers handle themselves never reach the keyboard model.
function stop(event: KeyboardEvent): void {
  event.stopPropagation();
}

export function SnoozePicker() {
  const [text, setText] = useState("");
  const [highlight, setHighlight] = useState<number | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const now = new Date();
  const typed = text.trim() ? readSnoozePhrase(text, now) : null;
  const presets = SNOOZE_PRESETS.map((preset) => ({ ...preset, time: readSnoozePhrase(preset.phrase, now) }));
  const pick = (index: number) => {
    if (presets[index]?.time) send({ t: "snooze.pick", index });
  };
  return (
    <Picker title="Snooze until" class="snooze-picker">
      <input
        ref={input}
        class="picker-input"
        type="text"
        placeholder="tomorrow 9am · next tuesday · in 3 days"
        value={text}
        autoComplete="off"
        spellcheck={false}
        onInput={(event) => setText(event.currentTarget.value)}
        onKeyDown={(event) => {
          stop(event);
          if (event.key === "Escape") send({ t: "picker.close" });
          else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            const down = event.key === "ArrowDown";
            setHighlight((current) =>
              current === null ? (down ? 0 : presets.length - 1) : (current + (down ? 1 : -1) + presets.length) % presets.length,
            );
          } else if (event.key === "Enter") {
            event.preventDefault();
            if (text.trim()) {
              if (typed) send({ t: "snooze.until", until: typed.getTime() });
            } else if (highlight !== null) pick(highlight);
          } else if (!text && /^[1-6]$/.test(event.key)) {
            event.preventDefault();
            pick(Number(event.key) - 1);
          }
        }}
      />
      {text.trim() && <div class={`picker-preview${typed ? "" : " unknown"}`}>{typed ? `${snoozeLabel(typed, now)} · ↵` : "Not a time I understand"}</div>}
      <div class="picker-rows" role="listbox">
        {presets.map((preset, index) => (
          <button
            type="button"
            key={preset.name}
            role="option"
            aria-selected={highlight === index}
            class={`picker-row${highlight === index ? " highlight" : ""}`}
            disabled={!preset.time}
            onMouseEnter={() => setHighlight(index)}
            onClick={() => pick(index)}
          >
            <span class="picker-key">{index + 1}</span>
            <span class="picker-name">{preset.name}</span>
            <span class="picker-hint">{preset.time ? presetHint(preset.time, now) : ""}</span>
          </button>
        ))}
      </div>
    </Picker>
  );
}

export function MovePicker() {
  const list = state.list.value;
  const openRow = state.thread.value.openRow;
  const screen = state.nav.value.screen;
  const current = screen === "thread" && openRow ? openRow.stream : (targetRows(list, state.listCursor.value)[0]?.stream ?? null);
  const scope = useRef<HTMLDivElement>(null);
  useEffect(() => scope.current?.focus(), []);
  return (
    <Picker title="Move to stream" class="move-picker">
      <div
        class="picker-rows"
        role="listbox"
        tabIndex={-1}
        ref={scope}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            stop(event);
            send({ t: "picker.close" });
          }
        }}
      >
        {STREAMS.map((name, index) => (
          <button type="button" key={name} role="option" class={`picker-row${current === index ? " current" : ""}`} onClick={() => send({ t: "move.pick", index })}>
            <span class="picker-key">{index + 1}</span>
            <Icon path={STREAM_ICON[index]!} class="side-icon" />
            <span class="picker-name">{name}</span>
            {current === index && <span class="picker-hint">current</span>}
          </button>
        ))}
      </div>
    </Picker>
  );
}

export function LabelPicker() {
  const labels = state.labels.value.labels;
  const screen = state.nav.value.screen;
  const openRow = state.thread.value.openRow;
  const targets = screen === "thread" && openRow ? [openRow] : targetRows(state.list.value, state.listCursor.value);
  const [text, setText] = useState("");
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const rows = labelPickerRows(
    labels,
    targets.map((row) => row.labels),
    text,
  );
  const chosen = Math.min(highlight, Math.max(0, rows.length - 1));
  const apply = (index: number) => {
    const row = rows[index];
    if (!row) return;
    if (row.kind === "create") send({ t: "label.create", name: row.name, apply: true });
    else send({ t: "label.toggle", labelId: row.id! });
  };
  const title = targets.length > 1 ? `Label ${targets.length} threads` : "Label this thread";
  return (
    <Picker title={title} class="label-picker" footer="↑ ↓ move · ↵ apply · esc close">
      <input
        ref={input}
        class="picker-input"
        type="text"
        name="veltrin-label-filter"
        placeholder="Filter labels, or type a new one"
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellcheck={false}
        data-1p-ignore=""
        data-lpignore="true"
        data-form-type="other"
        value={text}
        onInput={(event) => {
          setText(event.currentTarget.value);
          setHighlight(0);
        }}
        onKeyDown={(event) => {
          stop(event);
          if (event.key === "Escape") send({ t: "picker.close" });
          else if (event.key === "ArrowDown") {
            event.preventDefault();
            setHighlight(Math.min(rows.length - 1, chosen + 1));
          } else if (event.key === "ArrowUp") {
            event.preventDefault();
            setHighlight(Math.max(0, chosen - 1));
          } else if (event.key === "Enter") {
            event.preventDefault();
            apply(chosen);
          }
        }}
      />
      <div class="picker-rows label-rows" role="listbox">
        {rows.length === 0 && <div class="picker-empty">No labels match.</div>}
        {rows.map((row, index) => (
          <button
            type="button"
            key={row.id ?? `create:${row.name}`}
            role="option"
            aria-selected={index === chosen}
            class={`picker-row${index === chosen ? " highlight" : ""}${row.on ? " on" : ""}`}
            onMouseEnter={() => setHighlight(index)}
            onClick={() => apply(index)}
          >
            {row.kind === "create" ? (
              <>
                <span class="picker-name" dir="auto">
                  Create “{row.name}”
                </span>
                <span class="picker-hint">new label in Gmail</span>
              </>
            ) : (
              <>
                <span class={`tag-dot tag-${chipColour(row.name)}`} />
                <span class="picker-name" dir="auto">
                  {row.name}
                </span>
                {row.on && <span class="picker-on">on</span>}
              </>
            )}
          </button>
        ))}
      </div>
    </Picker>
  );
}

export function Pickers() {
  const overlays = state.overlays.value;
  if (overlays.snoozePicker) return <SnoozePicker />;
  if (overlays.movePicker) return <MovePicker />;
  if (overlays.labelPicker) return <LabelPicker />;
  return null;
}
