// The thread list in Chromium with 5,000 rows: how long a cursor move takes from the arrival of the
// controller's `state` frame to the next painted frame (200 moves, p50 and p95), and how many frames
// are dropped while the list scrolls from top to bottom. The frames are those the controller sends:
// the whole `list` slice with the new cursor. Prints benchmark rows: name, figure, unit, budget.
//   node bench/ui/list_frames.mjs
import { startFixture } from "../../ui/e2e/fixture-page.mjs";

const harness = await startFixture();
try {
  const slices = harness.fixture.fixtureSlices(Date.now(), 5000);
  const { page } = await harness.openWindow({ slices });
  const listFrame = JSON.stringify({ event: "state", payload: { slices: { list: { v: 0, value: slices.list } } } });

  const moves = await page.evaluate(async (template) => {
    const frame = (version, cursor) => template.replace('"v":0', `"v":${version}`).replace('"cursor":0', `"cursor":${cursor}`);
    const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const times = [];
    for (let move = 1; move <= 200; move++) {
      const text = frame(1000 + move, move);
      const start = performance.now();
      window.__veltrinBridgeReceive(text);
      await nextPaint();
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b);
  }, listFrame);

  const dropped = await page.evaluate(async () => {
    const rows = document.querySelector(".rows");
    rows.scrollTop = 0;
    const frameTimes = [];
    let last = performance.now();
    await new Promise((resolve) => {
      const step = (now) => {
        frameTimes.push(now - last);
        last = now;
        rows.scrollTop += 96; // two rows a frame: 5,000 rows in about 2,500 frames
        if (rows.scrollTop + rows.clientHeight >= rows.scrollHeight - 1 || frameTimes.length > 3000) resolve();
        else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    // A frame that took more than 1.5 periods of 60 Hz skipped at least one.
    return { frames: frameTimes.length, dropped: frameTimes.slice(1).reduce((sum, gap) => sum + Math.max(0, Math.round(gap / 16.67) - 1), 0) };
  });

  const at = (fraction) => moves[Math.min(moves.length - 1, Math.floor(fraction * moves.length))];
  console.log(`ui list 5000 rows: cursor move to paint p50\t${at(0.5).toFixed(1)}\tms\t`);
  console.log(`ui list 5000 rows: cursor move to paint p95\t${at(0.95).toFixed(1)}\tms\t<= 16`);
  console.log(`ui list 5000 rows: dropped frames scrolling\t${dropped.dropped}\tof ${dropped.frames}\t`);
} finally {
  await harness.close();
}
