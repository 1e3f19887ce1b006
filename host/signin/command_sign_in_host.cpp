#include "host/signin/command_sign_in_host.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/platform/opener.h"

namespace veltrin::host {

namespace {

// Built outside the coroutines: g++ 12 cannot keep an initializer list alive across a co_await.
Json port_argument(std::uint16_t port) {
  Json arguments = Json::object();
  arguments["port"] = port;
  return arguments;
}

Json key_argument(std::string key, std::optional<std::string> value = std::nullopt) {
  Json arguments = Json::object();
  arguments["key"] = std::move(key);
  if (value) arguments["value"] = std::move(*value);
  return arguments;
}

}  // namespace

UrlOpener desktop_url_opener() {
  return [](std::string url) -> Task<Result<void>> {
    // The opener takes the URL as a single argument and hands it to the default handler.
    co_return co_await open_with_default_application(std::filesystem::path(std::move(url)));
  };
}

CommandSignInHost::CommandSignInHost(const CommandTable& table, boost::asio::thread_pool& pool, PostToMain post_to_main,
                                     UrlOpener opener)
    : table_(table), pool_(pool), post_to_main_(std::move(post_to_main)), opener_(std::move(opener)) {}

Task<Result<Json>> CommandSignInHost::run(std::string_view name, Json arguments) {
  auto entry = table_.find(name);
  if (!entry) co_return Error(std::string(name) + " is not available in this program");
  if (auto refusal = check_arguments(*entry->spec, arguments)) co_return Error(*refusal);
  const auto* blocking = std::get_if<BlockingHandler>(entry->handler);
  if (blocking == nullptr) co_return co_await std::get<AsyncHandler> (*entry->handler)(std::move(arguments));
  BlockingHandler handler = *blocking;
  if (entry->spec->runs_on == RunsOn::kBlockingPool) {
    auto work = [handler, arguments] { return handler(arguments); };
    co_return co_await offload(pool_, std::move(work));
  }
  // A main-thread command: run it there and come back to this loop with its result.
  struct Outcome {
    explicit Outcome(boost::asio::any_io_executor executor)
        : wake(executor, boost::asio::steady_timer::time_point::max()), home(std::move(executor)) {}
    boost::asio::steady_timer wake;
    boost::asio::any_io_executor home;
    std::optional<Result<Json>> result;
  };
  auto outcome = std::make_shared<Outcome>(co_await boost::asio::this_coro::executor);
  post_to_main_([outcome, handler, arguments] {
    Result<Json> result = handler(arguments);
    boost::asio::post(outcome->home, [outcome, result = std::move(result)]() mutable {
      outcome->result.emplace(std::move(result));
      outcome->wake.cancel();
    });
  });
  while (!outcome->result) {
    boost::system::error_code ignored;
    co_await outcome->wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  co_return std::move(*outcome->result);
}

Task<Result<std::string>> CommandSignInHost::oauth_wait(std::uint16_t port) {
  auto answer_result = co_await run("oauth_wait", port_argument(port));
  if (!answer_result.ok()) co_return std::move(answer_result).error();
  auto answer = std::move(answer_result).value();
  if (!answer.is_string()) co_return Error("oauth_wait gave no query");
  co_return answer.get<std::string>();
}

Task<Result<std::optional<std::string>>> CommandSignInHost::secret_get(std::string key) {
  auto answer_result = co_await run("secret_get", key_argument(std::move(key)));
  if (!answer_result.ok()) co_return std::move(answer_result).error();
  auto answer = std::move(answer_result).value();
  if (answer.is_string()) co_return std::optional<std::string>(answer.get<std::string>());
  co_return std::optional<std::string>();
}

Task<Result<void>> CommandSignInHost::secret_set(std::string key, std::string value) {
  if (auto done = co_await run("secret_set", key_argument(std::move(key), std::move(value))); !done.ok())
    co_return std::move(done).error();
  co_return Result<void>();
}

Task<Result<void>> CommandSignInHost::secret_delete(std::string key) {
  if (auto done = co_await run("secret_delete", key_argument(std::move(key))); !done.ok())
    co_return std::move(done).error();
  co_return Result<void>();
}

Task<Result<void>> CommandSignInHost::open_url(std::string url) {
  co_return co_await opener_(std::move(url));
}

}  // namespace veltrin::host
