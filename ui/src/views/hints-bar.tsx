// The bar of key hints along the bottom of the window (the `hints` setting; not in the calendar).
import { state } from "../state";
import { listTitle } from "./derive";
import { Key } from "./icons";
import { send } from "./send";

const HINTS: Array<[string, string]> = [
  ["K J", "next · previous"],
  ["↵", "open"],
  ["E", "archive"],
  ["#", "delete"],
  ["H", "snooze"],
  ["S", "star"],
  ["V", "move to"],
  ["R", "reply"],
  ["/", "search"],
  ["Z", "undo"],
  ["0", "day"],
  ["W", "week"],
  ["B", "new event"],
];

export function HintsBar() {
  const nav = state.nav.value;
  const rows = state.list.value.rows;
  const labels = state.labels.value.labels;
  return (
    <footer class="hints-bar chrome">
      {/* Hints that do not fit the width wrap onto a second line the bar hides, whole. */}
      <span class="hint-keys">
        {HINTS.map(([keys, text]) => (
          <span class="hint" key={keys}>
            {keys.split(" ").map((key) => (
              <Key key={key}>{key}</Key>
            ))}
            <span class="hint-text">{text}</span>
          </span>
        ))}
      </span>
      <span class="hint-where" dir="auto">
        {rows.length} in {listTitle(nav, labels)}
      </span>
      <button type="button" class="hint hint-help" onClick={() => send({ t: "help.toggle" })}>
        <Key>?</Key>
        <span class="hint-text">shortcuts</span>
      </button>
    </footer>
  );
}
