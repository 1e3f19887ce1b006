// The client core and the application controller as this program runs them: the global and local
// stores over the host's open databases, Google sign-in and the API client, the message store, the
// sync engine, the outbox and the controller, all on the core loop. It registers the controller's
// calls (`dispatch`, `state.snapshot`) in the command table, and once a bridge exists sends the
// controller's `state` events through it and hands it the menu events.
//
// Threading: built on the main thread before the core loop runs anything of it; everything after
// runs on the core loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "host/app.h"
#include "host/bridge.h"
#include "host/sql/sql_databases.h"

namespace veltrin::host {

class ControllerHost {
 public:
  // Fails when the Google configuration cannot be read (the message says what to set).
  static Result<std::unique_ptr<ControllerHost>> create(HostApp& app, std::shared_ptr<SqlDatabases> databases);
  ~ControllerHost();

  // Connects the controller to the page's bridge and starts it on the core loop.
  void attach(Bridge& bridge);
  // Winds the controller down on the core loop and waits for it (a few seconds at most): its
  // tasks are cancelled, the poll and the outbox stop. Call on the main thread, before the core
  // loop stops; later calls do nothing.
  void stop();
  // Mail links from outside (the launch's own arguments, or a later launch's): opened once the
  // controller has booted. Safe to call from any thread.
  void open_links(std::vector<std::string> arguments);

  struct Parts;

 private:
  explicit ControllerHost(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
  bool stopped_ = false;
};

}  // namespace veltrin::host
