// A key pressed inside a message frame, replayed on the interface's window so the keyboard model
// handles it like any other key (the physical code keeps shortcuts working on non-Latin layouts).

export interface ForwardedKey {
  key: string;
  code: string;
  meta: boolean;
  shift: boolean;
  ctrl: boolean;
  alt: boolean;
}

export function replayFrameKey(forwarded: ForwardedKey, target: Window = window): void {
  target.dispatchEvent(
    new KeyboardEvent("keydown", {
      key: String(forwarded.key),
      code: String(forwarded.code),
      metaKey: !!forwarded.meta,
      shiftKey: !!forwarded.shift,
      ctrlKey: !!forwarded.ctrl,
      altKey: !!forwarded.alt,
      bubbles: true,
      cancelable: true,
    }),
  );
}
