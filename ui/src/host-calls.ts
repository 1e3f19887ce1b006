// Host commands the views call directly (the agent probes and the agent's own login), through the
// bridge that main.tsx connects here once.
import type { BridgeCommands, CommandName } from "./bridge-commands";

type Caller = <K extends CommandName>(name: K, args: BridgeCommands[K]) => Promise<unknown>;

let caller: Caller | null = null;

export function setHostCaller(call: Caller): void {
  caller = call;
}

export function callHost<K extends CommandName>(name: K, args: BridgeCommands[K]): Promise<unknown> {
  if (caller === null) return Promise.reject(new Error("the bridge is not connected"));
  return caller(name, args);
}
