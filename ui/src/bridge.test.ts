import { describe, expect, it, vi } from "vitest";

import { BridgeClient, BridgeError, CLOSED_MESSAGE, type Transport } from "./bridge";

// A transport that records what the page sends and lets the test play the process.
class FakeTransport implements Transport {
  sent: string[] = [];
  receive: (frame: string) => void = () => {};
  closed: (reason: string) => void = () => {};
  failSends = false;
  send(frame: string): void {
    if (this.failSends) throw new Error("socket gone");
    this.sent.push(frame);
  }
  attach(receive: (frame: string) => void, closed: (reason: string) => void): void {
    this.receive = receive;
    this.closed = closed;
  }
  frame(index: number): { id: number; call: string; args?: unknown } {
    return JSON.parse(this.sent[index]!);
  }
}

function setUp() {
  const transport = new FakeTransport();
  return { transport, client: new BridgeClient(transport) };
}

describe("bridge client", () => {
  it("frames calls with increasing ids and leaves out absent arguments", () => {
    const { transport, client } = setUp();
    void client.call("log_write", { line: "x" });
    void client.call("ready");
    expect(transport.sent).toEqual(['{"id":1,"call":"log_write","args":{"line":"x"}}', '{"id":2,"call":"ready"}']);
  });

  it("settles each call by its own id, whatever the order of the answers", async () => {
    const { transport, client } = setUp();
    const first = client.call("have_tool", { name: "claude" });
    const second = client.call("secret_get", { key: "k" });
    const third = client.call("ready");
    transport.receive('{"id":2,"err":"no keychain"}');
    transport.receive('{"id":3,"ok":null}');
    transport.receive('{"id":1,"ok":true}');
    await expect(first).resolves.toBe(true);
    await expect(second).rejects.toEqual(new BridgeError("no keychain"));
    await expect(third).resolves.toBeNull();
  });

  it("ignores malformed frames, unknown ids and a second answer to the same id", async () => {
    const { transport, client } = setUp();
    const call = client.call("cache_stats");
    for (const frame of ["not json", "[1,2]", "null", '{"id":"1","ok":5}', '{"id":99,"ok":5}', '{"id":1}', '{"id":1,"err":7}']) {
      transport.receive(frame);
    }
    const settled = vi.fn();
    call.then(settled, settled);
    await Promise.resolve();
    expect(settled).not.toHaveBeenCalled();
    transport.receive('{"id":1,"ok":{"bytes":3,"files":1}}');
    transport.receive('{"id":1,"err":"late"}');
    await expect(call).resolves.toEqual({ bytes: 3, files: 1 });
  });

  it("delivers events by name to every subscriber until it unsubscribes", () => {
    const { transport, client } = setUp();
    const theme = vi.fn();
    const other = vi.fn();
    const sync = vi.fn();
    const stop = client.on("toggle-theme", theme);
    client.on("toggle-theme", other);
    client.on("sync-now", sync);
    transport.receive('{"event":"toggle-theme","payload":{}}');
    stop();
    transport.receive('{"event":"toggle-theme","payload":{}}');
    transport.receive('{"event":"sync-now"}');
    expect(theme).toHaveBeenCalledTimes(1);
    expect(theme).toHaveBeenCalledWith({});
    expect(other).toHaveBeenCalledTimes(2);
    expect(sync).toHaveBeenCalledWith(null);
  });

  it("keeps delivering to other subscribers when one handler throws", () => {
    const { transport, client } = setUp();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    client.on("sync-now", () => {
      throw new Error("boom");
    });
    client.on("sync-now", after);
    transport.receive('{"event":"sync-now","payload":{}}');
    expect(after).toHaveBeenCalledOnce();
    error.mockRestore();
  });

  it("fails waiting and later calls once the transport closes", async () => {
    const { transport, client } = setUp();
    const waiting = client.call("oauth_wait", { port: 8017 });
    transport.closed("closed (1006)");
    await expect(waiting).rejects.toEqual(new BridgeError(CLOSED_MESSAGE));
    await expect(client.call("ready")).rejects.toEqual(new BridgeError(CLOSED_MESSAGE));
    expect(transport.sent).toHaveLength(1);
  });

  it("fails a call whose frame the transport cannot send, and forgets its id", async () => {
    const { transport, client } = setUp();
    transport.failSends = true;
    await expect(client.call("ready")).rejects.toEqual(new BridgeError("socket gone"));
    transport.failSends = false;
    const next = client.call("ready");
    expect(transport.frame(0).id).toBe(2);
    transport.receive('{"id":1,"ok":"stale"}');
    transport.receive('{"id":2,"ok":"fresh"}');
    await expect(next).resolves.toBe("fresh");
  });
});
