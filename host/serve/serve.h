// The served mode: the interface served on 127.0.0.1 to a browser, with the bridge carried over a
// WebSocket on `/bridge`. Used without a display, and by the end-to-end tests.
#pragma once

#include "host/app.h"

namespace veltrin::host {

// Runs the set-up step's folder work, binds 127.0.0.1:`port` (0: any free port), prints the one
// line `http://127.0.0.1:<port>/?secret=<secret>` to standard output and serves until `app.quit`
// is called or SIGINT/SIGTERM arrives. Returns the process's exit status: 0 after a clean stop,
// 1 when the port cannot be bound.
//
// Environment: VELTRIN_TEST_EVENTS=1 enables `POST /__test/emit?name=<menu event>`, through which
// the end-to-end tests press menu items; it is off otherwise.
int run_served(HostApp& app, unsigned short port);

}  // namespace veltrin::host
