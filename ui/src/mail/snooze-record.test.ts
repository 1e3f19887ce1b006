import { describe, expect, it } from "vitest";

import { withSnoozeTime } from "./snooze-record";

describe("snooze records leave the page with their time and label", () => {
  const now = new Date(2026, 11, 16, 10, 0); // a Wednesday morning, local time

  it("fills in the preset, tomorrow morning and a typed time", () => {
    const tomorrow = withSnoozeTime({ t: "snoozeTomorrow" }, now) as { until: number; label: string };
    expect(new Date(tomorrow.until).getDate()).toBe(17);
    expect(tomorrow.label).toMatch(/^Tomorrow · /);
    const preset = withSnoozeTime({ t: "snooze.pick", index: 3 }, now) as { until: number; label: string };
    expect(preset.until).toBeGreaterThan(now.getTime());
    const typed = withSnoozeTime({ t: "snooze.until", until: new Date(2026, 11, 16, 17, 0).getTime() }, now);
    expect(typed).toMatchObject({ label: expect.stringMatching(/^Later today · /) });
  });

  it("leaves other records and unknown presets as they are", () => {
    expect(withSnoozeTime({ t: "archive" }, now)).toEqual({ t: "archive" });
    expect(withSnoozeTime({ t: "snooze.pick", index: 42 }, now)).toEqual({ t: "snooze.pick", index: 42 });
  });
});
