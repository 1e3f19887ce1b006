// Host commands the views call directly (the agent probes and the agent's own login), through the
// bridge that main.tsx connects here once.
type Caller = (name: string, args: Record<string, unknown>) => Promise<unknown>;

let caller: Caller | null = null;

export function setHostCaller(call: Caller): void {
  caller = call;
}

export function callHost(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (caller === null) return Promise.reject(new Error("the bridge is not connected"));
  return caller(name, args);
}
