/*
 * Looks up a host's numeric addresses with getaddrinfo, and bounds any such blocking lookup by
 * running it on a thread pool while a steady timer on the caller's executor limits the wait. The
 * pool task posts its answer back to the caller's executor, stores it in the shared Lookup and
 * cancels the timer. The coroutine resumes when the timer either fires or is cancelled, and
 * decides which happened by whether an answer was stored. An empty address list and a resolver
 * error both come back as errors, with different messages.
 */
#include "host/files/resolve_host.h"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace veltrin::host {

Result<std::vector<std::string>> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* found = nullptr;
  // The service "0" only gives getaddrinfo a service to parse; the port in each result is never
  // read, since only the host part is formatted below.
  int status = ::getaddrinfo(host.c_str(), "0", &hints, &found);
  // A name with no addresses is answered as an empty list, not an error, so resolve_host can
  // report it with its own message.
  if (status == EAI_NONAME || status == EAI_NODATA) return std::vector<std::string>{};
  if (status != 0) return Error(::gai_strerror(status));
  std::vector<std::string> addresses;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    // NI_NUMERICHOST formats the address as text without a reverse lookup; an entry that fails to
    // format is skipped rather than failing the whole answer.
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      addresses.emplace_back(text);
    }
  }
  ::freeaddrinfo(found);
  return addresses;
}

Task<Result<std::vector<std::string>>> resolve_host(boost::asio::thread_pool& pool, std::string host, Resolver resolver,
                                                    std::chrono::milliseconds limit) {
  // 253 is compared with the byte length; 253 is accepted and 254 refused, before any resolver is
  // called.
  if (host.empty() || host.size() > 253) co_return Error("not a hostname");

  // Shared with the pool task, which may outlive this call when the resolver is slow.
  struct Lookup {
    explicit Lookup(boost::asio::any_io_executor executor) : timer(executor) {}
    boost::asio::steady_timer timer;
    std::optional<Result<std::vector<std::string>>> answer;
  };
  // Lookup is held by shared_ptr so the pool task can still store into it after this coroutine has
  // returned on a timeout.
  auto lookup = std::make_shared<Lookup>(co_await boost::asio::this_coro::executor);
  lookup->timer.expires_after(limit);
  auto home = co_await boost::asio::this_coro::executor;
  auto work = [lookup, home, host, resolver = std::move(resolver)] {
    auto answer = resolver(host);
    // The answer is handed over on the caller's executor, where the timer lives.
    boost::asio::post(home, [lookup, answer = std::move(answer)]() mutable {
      lookup->answer = std::move(answer);
      lookup->timer.cancel();
    });
  };
  boost::asio::post(pool, std::move(work));
  // as_tuple keeps the cancellation error from being thrown; the error code is ignored, and only
  // the presence of an answer says whether the resolver finished in time.
  co_await lookup->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));

  // No answer means the timer expired first; the pool task keeps running and later stores its
  // answer into the Lookup, which nobody reads.
  if (!lookup->answer) co_return Error("the name took too long to resolve");
  auto answer = std::move(*lookup->answer);
  if (!answer) co_return std::move(answer).error();
  if (answer.value().empty()) co_return Error("that name resolves to nothing");
  co_return std::move(answer).value();
}

}  // namespace veltrin::host
