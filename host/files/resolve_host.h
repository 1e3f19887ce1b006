// Resolving a host name to its addresses with the system resolver, so that the page can refuse to
// fetch a link whose host points at a private or local address.
//
// Threading: a coroutine on the core loop; the resolver blocks, so it runs on the pool. A resolver
// that does not answer in time is left to finish on its own; its answer is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::host {

// A blocking lookup of `host` answering address texts in the resolver's order.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;

Result<std::vector<std::string>> system_resolve(const std::string& host);

Task<Result<std::vector<std::string>>> resolve_host(boost::asio::thread_pool& pool, std::string host,
                                                    Resolver resolver = system_resolve,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace veltrin::host
