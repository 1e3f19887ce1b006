#include "host/signin/fetching_opener.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace veltrin::host {

namespace {

// The receiver starts listening on a pool thread just before the browser is opened; a browser
// takes far longer than that to come back, this stand-in does not, so it knocks a few times.
constexpr int kKnocks = 150;
constexpr std::chrono::milliseconds kKnockInterval{20};
constexpr std::size_t kPageLimit = 1 << 20;

Task<Result<void>> browse(google::HttpClient& http, std::function<std::string(std::string)> rewrite_redirect,
                          std::string url) {
  google::HttpRequest consent;
  consent.url = std::move(url);
  auto sent = co_await http.send(std::move(consent));
  if (!sent.ok()) co_return std::move(sent).error();
  auto page = std::move(sent).value();
  std::string location = page.header("location");
  if (page.status < 300 || page.status >= 400 || location.empty()) {
    if (page.body) page.body->abandon();
    co_return Error("the consent page answered " + std::to_string(page.status) + " without a redirect");
  }
  if (page.body) page.body->abandon();
  if (rewrite_redirect) location = rewrite_redirect(std::move(location));

  auto executor = co_await boost::asio::this_coro::executor;
  for (int knock = 1;; ++knock) {
    google::HttpRequest redirect;
    redirect.url = location;
    auto answer = co_await http.send(std::move(redirect));
    if (answer.ok()) {
      if (answer.value().body) (void)co_await answer.value().body->read(kPageLimit);
      co_return Result<void>();
    }
    if (knock >= kKnocks) co_return Error("the sign-in redirect was not received: " + answer.error().message());
    boost::asio::steady_timer pause(executor, kKnockInterval);
    boost::system::error_code ignored;
    co_await pause.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
}

}  // namespace

UrlOpener fetching_url_opener(google::HttpClient& http, std::function<std::string(std::string)> rewrite_redirect) {
  return [&http, rewrite_redirect](std::string url) -> Task<Result<void>> {
    co_return co_await browse(http, rewrite_redirect, std::move(url));
  };
}

}  // namespace veltrin::host
