// The page's read-only mirror of the interface state. Views render from these signals and never
// write them; only the code that receives bridge frames (main.tsx) does.
import { signal } from "@preact/signals";

import type { Theme } from "./theme";

// False until the process has answered the page's first call; the page shows "…" meanwhile.
export const booted = signal(false);
export const theme = signal<Theme>("light");
