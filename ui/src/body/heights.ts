// How the thread view applies a frame's reported heights: clamped, tiny changes ignored, and a
// layout that alternates between heights settles on the larger instead of flickering for ever.

export const MIN_HEIGHT = 60;
export const MAX_HEIGHT = 20000;

export interface HeightState {
  height: number;
  history: number[];
}

export function applyReportedHeight(state: HeightState, reported: number, user: boolean): HeightState {
  const height = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, Math.round(reported)));
  if (user) return { height, history: [] };
  if (Math.abs(height - state.height) <= 1) return state;
  if (state.history.includes(height)) return { height: Math.max(height, ...state.history), history: state.history };
  return { height, history: [...state.history, height].slice(-6) };
}
