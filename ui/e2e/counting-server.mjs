// A loopback server that every outside host is pointed at (Chromium's --host-resolver-rules), so a
// test sees each request a page or a sandboxed frame makes, whatever the host. Plain HTTP requests
// are recorded as "host/path"; an https connection never completes its handshake here, but its
// ClientHello names the host it wanted, recorded as "tls host". Requests of the browser's own
// services (not started by any page) are kept apart.
import http from "node:http";

const OWN_SERVICES = /(^|\.)(googleapis|gstatic|gvt1|google)\.com$/;

// The server name of a TLS ClientHello (its SNI extension), or "unknown".
function serverName(hello) {
  try {
    let at = 5 + 4 + 2 + 32;
    at += 1 + hello[at];
    at += 2 + hello.readUInt16BE(at);
    at += 1 + hello[at];
    const end = at + 2 + hello.readUInt16BE(at);
    for (at += 2; at + 4 <= end; ) {
      const type = hello.readUInt16BE(at);
      const length = hello.readUInt16BE(at + 2);
      if (type === 0) return hello.toString("latin1", at + 9, at + 9 + hello.readUInt16BE(at + 7));
      at += 4 + length;
    }
  } catch {}
  return "unknown";
}

export async function startCountingServer() {
  const hits = [];
  const browserOwn = [];
  const server = http.createServer((request, response) => {
    (OWN_SERVICES.test(request.headers.host ?? "") ? browserOwn : hits).push(`${request.headers.host}${request.url}`);
    response.writeHead(204).end();
  });
  server.on("connection", (socket) =>
    socket.once("data", (chunk) => {
      if (chunk[0] !== 0x16) return;
      const host = serverName(chunk);
      (OWN_SERVICES.test(host) ? browserOwn : hits).push(`tls ${host}`);
    }),
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  return {
    hits,
    browserOwn,
    port,
    // The Chromium argument that sends every host but the loopback address here.
    resolverRule: `--host-resolver-rules=MAP * 127.0.0.1:${port}, EXCLUDE 127.0.0.1`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
