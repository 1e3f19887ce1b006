// The keyboard: the window's key listener, the replay hook for keys forwarded from message frames,
// and the palette and shortcut panels.
export { installKeys, replayKey, handleKey } from "./listener";
export { KeyPanels } from "./panels";
export { mapKey } from "./model";
