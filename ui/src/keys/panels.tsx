// The command palette and the shortcut list, drawn from the controller's overlay flags. The
// palette's text and highlight are the page's own (palette-state.ts); running and asking go through
// the same paths as the keys (listener.ts).
import { useEffect, useRef } from "preact/hooks";

import { state } from "../state";
import { isQuestion } from "./commands";
import { onMac, runCommand, sendSupported } from "./listener";
import { showModifier } from "./normalise";
import { paletteCommands, paletteCursor, paletteMatches, paletteQuery, setPaletteQuery } from "./palette-state";
import { SHORTCUT_GROUPS } from "./shortcut-groups";
import "../styles/keys.css";

// Key caps for a hint: "⌘⇧I" is one cap; "K J" two; "⌘" reads "Ctrl+" off macOS.
function Caps({ keys }: { keys: string }) {
  const mac = onMac();
  return (
    <span class="key-caps">
      {keys.split(" ").map((part, index) =>
        part === "or" || part === "then" ? (
          <span class="key-caps-word" key={index}>
            {part}
          </span>
        ) : (
          <kbd class="keycap" key={index}>
            {showModifier(part, mac)}
          </kbd>
        ),
      )}
    </span>
  );
}

export function Palette() {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const query = paletteQuery.value;
  const matches = paletteMatches.value;
  const question = isQuestion(query, paletteCommands.value);
  const highlight = Math.min(paletteCursor.value, Math.max(matches.length - 1, 0));
  return (
    <div class="scrim" onMouseDown={(event) => event.target === event.currentTarget && sendSupported({ t: "palette.close" })}>
      <div class="picker palette" role="dialog" aria-modal="true" aria-label="Commands">
        <div class="palette-head">
          <input
            ref={input}
            class="picker-input palette-input"
            type="text"
            placeholder="Run a command, or ask about your mail…"
            value={query}
            autoComplete="off"
            spellcheck={false}
            onInput={(event) => setPaletteQuery(event.currentTarget.value)}
          />
          <span class={`palette-mode${question ? " answer" : ""}`}>{question ? "Answer" : "Command"}</span>
        </div>
        <div class="picker-rows" role="listbox">
          {matches.map((command, index) => (
            <button
              type="button"
              key={command.id}
              role="option"
              aria-selected={index === highlight}
              class={`picker-row${index === highlight ? " highlight" : ""}`}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => runCommand(command.id)}
            >
              <span class="picker-name">{command.label}</span>
              {command.hint && <Caps keys={command.hint} />}
            </button>
          ))}
          {matches.length === 0 && (
            <div class="picker-empty">
              {question
                ? "↵ to ask this question over your mailbox."
                : "No command matches. Ask a question — three words or more, or ending in “?” — to search your mail instead."}
            </div>
          )}
        </div>
        <div class="picker-footer palette-footer">
          <span>↑ ↓ move</span>
          <span>{matches.length === 0 && question ? "↵ ask" : "↵ run"}</span>
          <span>esc close</span>
        </div>
      </div>
    </div>
  );
}

export function ShortcutList() {
  const mac = onMac();
  return (
    <aside class="side-panel shortcut-list" aria-label="Shortcuts">
      <header class="side-panel-head">
        <h2 class="side-panel-title">Shortcuts</h2>
        <button type="button" class="link-button" onClick={() => sendSupported({ t: "help.toggle" })}>
          esc
        </button>
      </header>
      <div class="shortcut-groups">
        {SHORTCUT_GROUPS.map((group) => (
          <section class="shortcut-group" key={group.title}>
            <h3 class="shortcut-group-title">{group.title}</h3>
            {group.rows.map((row) => (
              <div class="shortcut-row" key={row.keys + row.what}>
                <Caps keys={row.keys} />
                <span class="shortcut-what">{showModifier(row.what, mac)}</span>
                {row.where && <span class="shortcut-where">{row.where}</span>}
              </div>
            ))}
          </section>
        ))}
      </div>
    </aside>
  );
}

// Both panels; the window mounts this once beside the pickers.
export function KeyPanels() {
  const overlays = state.overlays.value;
  return (
    <>
      {overlays.help && <ShortcutList />}
      {overlays.palette && <Palette />}
    </>
  );
}
