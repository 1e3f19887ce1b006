// The desktop window on Linux: one GTK window holding a WebKitGTK web view that shows the embedded
// interface, the application menu, and the page's end of the bridge.
//
// GTK and WebKit stay inside window_shell.cpp; nothing that includes this header sees them.
//
// Threading: `run_window` runs the GTK main loop on the calling thread (the process's main thread)
// until the window is closed or `app.quit` is called, which it sets and which is safe from any
// thread. Quick commands run on that thread; replies produced elsewhere are marshalled onto it.
#pragma once

#include "host/app.h"

namespace veltrin::host {

// Opens the window, runs the set-up step, loads the interface and runs until the window closes.
// Returns the process's exit status: 0 after a close or `app.quit`, non-zero when the display cannot
// be opened or the menu cannot be built.
//
// With VELTRIN_WINDOW_SMOKE=<path> in the environment (tests only), the first `ready` from the page
// saves a PNG of the web view to <path> (one painted frame after the page has its answer), prints
// "window ready after <ms> ms" (process start to `ready`) and quits.
int run_window(HostApp& app);

}  // namespace veltrin::host
