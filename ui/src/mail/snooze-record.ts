// Snooze times are read here, in the user's own time zone: the snooze records leave the page with
// the moment (`until`, epoch ms) and its label already filled in, so the controller never guesses
// at what "tomorrow morning" means.
import type { ActionRecord } from "../state-types";
import { readSnoozePhrase, SNOOZE_PRESETS, snoozeLabel, tomorrowMorning } from "./snooze-phrase";

export function withSnoozeTime(action: ActionRecord, now: Date = new Date()): ActionRecord {
  let time: Date | null = null;
  if (action.t === "snooze.pick") {
    const preset = SNOOZE_PRESETS[action.index];
    time = preset ? readSnoozePhrase(preset.phrase, now) : null;
  } else if (action.t === "snoozeTomorrow") {
    time = tomorrowMorning(now);
  } else if (action.t === "snooze.until") {
    time = new Date(action.until);
  } else {
    return action;
  }
  if (time === null) return action;
  return { ...action, until: time.getTime(), label: snoozeLabel(time, now) };
}
