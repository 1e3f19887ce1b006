// The thread list in Chromium with 5,000 rows: how long a cursor move takes from the arrival of the
// controller's `state` frame to the next painted frame (200 moves down, p50 and p95), and how many
// frames are dropped while the list scrolls from top to bottom. The frames are those the controller
// sends for a move: the `listCursor` slice alone (the rows stay where they are).
// Headless Chromium draws at 60 Hz, so each move also waits 0 to 16.7 ms for the next frame; the
// moves are measured again in a browser drawing as fast as it can (no frame rate limit, no vsync),
// which shows the page's own part. Prints benchmark rows: name, figure, unit, budget.
//   node bench/ui/list_frames.mjs
import { startFixture } from "../../ui/e2e/fixture-page.mjs";

const ROWS = 5000;
const MOVES = 200;

async function cursorMoves(page) {
  return page.evaluate(async (moves) => {
    const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const times = [];
    for (let move = 1; move <= moves; move++) {
      const frame = JSON.stringify({ event: "state", payload: { slices: { listCursor: { v: 1000 + move, value: { cursor: move, selection: [] } } } } });
      const start = performance.now();
      window.__veltrinBridgeReceive(frame);
      await nextPaint();
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b);
  }, MOVES);
}

async function droppedFrames(page) {
  return page.evaluate(async () => {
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
}

const at = (times, fraction) => times[Math.min(times.length - 1, Math.floor(fraction * times.length))].toFixed(1);
const row = (name, figure, unit, budget) => console.log([name, figure, unit, budget].join("\t"));

for (const mode of [
  { name: "60 Hz", args: [] },
  { name: "unthrottled", args: ["--disable-frame-rate-limit", "--disable-gpu-vsync"] },
]) {
  const harness = await startFixture({ chromiumArgs: mode.args });
  try {
    const { page } = await harness.openWindow({ slices: harness.fixture.fixtureSlices(Date.now(), ROWS) });
    const moves = await cursorMoves(page);
    row(`ui list ${ROWS} rows (${mode.name}): cursor move to paint p50`, at(moves, 0.5), "ms", "");
    row(`ui list ${ROWS} rows (${mode.name}): cursor move to paint p95`, at(moves, 0.95), "ms", "<= 16");
    // Dropped frames are a 60 Hz figure.
    if (mode.name === "60 Hz") {
      const dropped = await droppedFrames(page);
      row(`ui list ${ROWS} rows: dropped frames scrolling`, dropped.dropped, `of ${dropped.frames}`, "");
    }
  } finally {
    await harness.close();
  }
}
