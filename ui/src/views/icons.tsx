// Line icons on a 16 × 16 grid, stroked in the current colour. The stream icons come from the one
// catalogue (STREAM_ICON); the rest are drawn here.
import { keyText } from "../keys/listener";
import { STREAM_ICON } from "../mail/streams";

const STAR = "M8 2.5 L9.7 6 L13.4 6.4 L10.6 8.9 L11.4 12.6 L8 10.7 L4.6 12.6 L5.4 8.9 L2.6 6.4 L6.3 6 Z";

export const ICONS = {
  compose: "M10.8 2.9 L13.1 5.2 L6.2 12.1 L3.4 12.6 L3.9 9.8 Z M9.4 4.3 L11.7 6.6",
  star: STAR,
  starred: STAR,
  clip: "M10.6 5.2 L6 9.8 a1.2 1.2 0 0 0 1.7 1.7 L12.2 7 a2.6 2.6 0 0 0 -3.7 -3.7 L3.9 7.9 a4 4 0 0 0 5.7 5.7 L13 10.2",
  bell: "M4.2 11.2 V7.4 a3.8 3.8 0 0 1 7.6 0 V11.2 L12.8 12.2 H3.2 Z M6.8 13.6 h2.4",
  gear: "M2.5 4.5 H5.5 M8.5 4.5 H13.5 M5.5 4.5 a1.5 1.5 0 1 0 3 0 a1.5 1.5 0 1 0 -3 0 M2.5 11.5 H8 M11 11.5 H13.5 M8 11.5 a1.5 1.5 0 1 0 3 0 a1.5 1.5 0 1 0 -3 0",
  calendar: "M3 4.4 h10 v8.8 h-10 z M3 7.2 h10 M5.6 4.4 V2.6 M10.4 4.4 V2.6",
  inbox: "M2.8 8.8 L4.6 3.6 h6.8 L13.2 8.8 v3.8 H2.8 Z M2.8 8.8 h3 a2.2 2.2 0 0 0 4.4 0 h3",
  snoozed: "M8 2.6 a5.4 5.4 0 1 0 0.01 0 M8 5 V8 L10 9.3",
  sent: "M2.6 7.6 L13.4 2.6 L9.6 13.4 L7.6 8.8 Z M7.6 8.8 L13.4 2.6",
  drafts: "M4 2.6 h5.4 L12 5.2 V13.4 H4 Z M9.4 2.6 V5.2 H12 M6 8.4 h4 M6 10.8 h3",
  archive: "M2.6 3.4 h10.8 v2.6 H2.6 Z M3.6 6 V12.8 h8.8 V6 M6.4 8.4 h3.2",
  spam: "M8 2.4 L13.6 12.8 H2.4 Z M8 6.6 V9.4 M8 11 v0.3",
  trash: "M3 4.6 h10 M6.2 4.6 V3 h3.6 V4.6 M4.2 4.6 L4.9 13.2 h6.2 L11.8 4.6",
  plus: "M8 3.5 V12.5 M3.5 8 H12.5",
  minus: "M3.5 8 H12.5",
  close: "M4.3 4.3 L11.7 11.7 M11.7 4.3 L4.3 11.7",
  check: "M3.6 8.4 L6.6 11.2 L12.4 4.8",
  up: "M4 10 L8 6 L12 10",
  down: "M4 6 L8 10 L12 6",
  label: "M2.8 3.2 h5.6 L13.2 8 L8.4 12.8 L2.8 7.2 Z M5.6 5.6 v0.3",
  reply: STREAM_ICON[0]!,
  forward: "M6.5 4 L11 8 L6.5 12 M11 8 H5.5 a3 3 0 0 0 -3 3 v1.6",
} as const;

export type IconName = keyof typeof ICONS;

export function Icon({ path, size = 16, class: className }: { path: string; size?: number; class?: string }) {
  return (
    <svg class={className ? `icon ${className}` : "icon"} width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <path d={path} />
    </svg>
  );
}

export function Named({ name, size, class: className }: { name: IconName; size?: number; class?: string }) {
  return <Icon path={ICONS[name]} {...(size === undefined ? {} : { size })} {...(className === undefined ? {} : { class: className })} />;
}

// A keyboard hint: a small key cap in the mono face.
export function Key({ children }: { children: string }) {
  return <kbd class="keycap">{keyText(children)}</kbd>;
}
