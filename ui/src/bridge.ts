// The page's side of the bridge: JSON frames to and from the process over whichever transport the
// page runs in (docs/bridge.md).
//
//   page → process  {"id": n, "call": "<name>", "args": {…}}
//   process → page  {"id": n, "ok": <value>} | {"id": n, "err": "<text>"} | {"event": "<name>", "payload": …}
//
// Every call ends exactly once: with the answer's value, with its error text, or with
// "the bridge is closed" when the transport goes away first.

import type { BridgeCommands, CommandName } from "./bridge-commands";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type EventHandler = (payload: unknown) => void;

export interface Transport {
  // Sends one frame. The transport queues frames given before it is open.
  send(frame: string): void;
  // Registers the single receiver of incoming frames and of the close notice.
  attach(receive: (frame: string) => void, closed: (reason: string) => void): void;
}

export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BridgeError";
  }
}

// A command whose arguments may all be left out may be called without them.
type ArgumentsOf<K extends CommandName> =
  Record<string, never> extends BridgeCommands[K] ? [args?: BridgeCommands[K]] : [args: BridgeCommands[K]];

export const CLOSED_MESSAGE = "the bridge is closed";

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: BridgeError) => void;
}

export class BridgeClient {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private closedReason: string | null = null;

  constructor(private readonly transport: Transport) {
    transport.attach(
      (frame) => this.receive(frame),
      (reason) => this.close(reason),
    );
  }

  // Calls a command by its name in the catalogue; a command without arguments may leave them out.
  call<K extends CommandName, T = unknown>(name: K, ...rest: ArgumentsOf<K>): Promise<T> {
    const [args] = rest;
    if (this.closedReason !== null) return Promise.reject(new BridgeError(CLOSED_MESSAGE));
    const id = this.nextId++;
    const frame: { id: number; call: string; args?: BridgeCommands[K] } = { id, call: name };
    if (args !== undefined) frame.args = args;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      try {
        this.transport.send(JSON.stringify(frame));
      } catch (error) {
        this.pending.delete(id);
        reject(new BridgeError(error instanceof Error ? error.message : String(error)));
      }
    });
  }

  // Subscribes to an event by name; returns the unsubscribe function.
  on(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  // Handles one frame from the process. Frames that fit no shape, and answers to ids nobody waits
  // for, are ignored: there is nobody to tell.
  receive(text: string): void {
    let frame: unknown;
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof frame !== "object" || frame === null || Array.isArray(frame)) return;
    const record = frame as Record<string, unknown>;
    if (typeof record.event === "string") {
      for (const handler of [...(this.handlers.get(record.event) ?? [])]) {
        try {
          handler(record.payload ?? null);
        } catch (error) {
          console.error(`handler of event ${record.event} failed`, error);
        }
      }
      return;
    }
    if (typeof record.id !== "number") return;
    const waiting = this.pending.get(record.id);
    if (!waiting) return;
    if ("ok" in record) {
      this.pending.delete(record.id);
      waiting.resolve(record.ok);
    } else if (typeof record.err === "string") {
      this.pending.delete(record.id);
      waiting.reject(new BridgeError(record.err));
    }
  }

  private close(reason: string): void {
    if (this.closedReason !== null) return;
    this.closedReason = reason;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const call of waiting) call.reject(new BridgeError(CLOSED_MESSAGE));
  }
}

// ---- transports ----

interface WebKitHandlers {
  webkit?: { messageHandlers?: { bridge?: { postMessage(frame: string): void } } };
  __veltrinBridgeReceive?: (frame: string) => void;
}

// The desktop window: frames go out through WebKit's script message handler `bridge` and come back
// as calls of the global `__veltrinBridgeReceive`.
export function webKitTransport(scope: Window = window): Transport | null {
  const handlers = scope as unknown as WebKitHandlers;
  const handler = handlers.webkit?.messageHandlers?.bridge;
  if (!handler) return null;
  return {
    send: (frame) => handler.postMessage(frame),
    attach: (receive) => {
      handlers.__veltrinBridgeReceive = receive;
    },
  };
}

// The served mode: a WebSocket to `/bridge` on the page's own origin. The secret travels in the
// cookie the server set when the page was first loaded.
export function webSocketTransport(location: Location = window.location): Transport {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(`${scheme}//${location.host}/bridge`);
  const queued: string[] = [];
  let closed: (reason: string) => void = () => {};
  socket.addEventListener("open", () => {
    for (const frame of queued.splice(0)) socket.send(frame);
  });
  socket.addEventListener("close", (event) => closed(`closed (${event.code})`));
  return {
    send: (frame) => {
      if (socket.readyState === WebSocket.CONNECTING) queued.push(frame);
      else if (socket.readyState === WebSocket.OPEN) socket.send(frame);
      else throw new Error(CLOSED_MESSAGE);
    },
    attach: (receive, onClosed) => {
      closed = onClosed;
      socket.addEventListener("message", (event: MessageEvent) => {
        if (typeof event.data === "string") receive(event.data);
      });
    },
  };
}

export function connectBridge(): BridgeClient {
  return new BridgeClient(webKitTransport() ?? webSocketTransport());
}
