// Google fake benchmarks: how long a 100,000-message mailbox takes to generate, and how many
// messages.get (format=full) requests per second it answers over loopback with two keep-alive
// client connections. Prints rows of: name, figure, unit, budget.
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/fake-google/fake_google.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace veltrin::fake_google;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One keep-alive connection fetching the given ids in turn until `stop`; returns the count.
long fetch_loop(const std::string& port, const std::string& token, const std::vector<std::string>& ids,
                std::size_t offset, const std::atomic<bool>& stop) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::beast::tcp_stream stream(io);
  stream.connect(resolver.resolve("127.0.0.1", port));
  boost::beast::flat_buffer buffer;
  long done = 0;
  for (std::size_t i = offset; !stop.load(); ++i) {
    http::request<http::empty_body> request{http::verb::get,
                                            "/gmail/v1/users/me/messages/" + ids[i % ids.size()] + "?format=full", 11};
    request.set(http::field::host, "127.0.0.1:" + port);
    request.set(http::field::authorization, "Bearer " + token);
    request.keep_alive(true);
    http::write(stream, request);
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    if (response.result_int() != 200) {
      std::fprintf(stderr, "messages.get answered %u\n", response.result_int());
      std::exit(1);
    }
    ++done;
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t messages = 100000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--messages") messages = std::atoll(argv[i + 1]);
  }
  FakeGoogleOptions options;
  options.messages = messages;
  auto start = std::chrono::steady_clock::now();
  FakeGoogle fake(options);
  std::printf("fake_google generate %lld messages\t%.2f\ts\t<= 60\n", static_cast<long long>(messages),
              seconds_since(start));

  auto url = fake.start();
  if (!url.ok()) {
    std::fprintf(stderr, "%s\n", url.error().message().c_str());
    return 1;
  }
  std::string port = url.value().substr(url.value().rfind(':') + 1);
  std::string token = fake.grant_access_token();
  HttpRequest list;
  list.method = "GET";
  split_target("/gmail/v1/users/me/messages?maxResults=500&includeSpamTrash=true", list);
  list.headers["authorization"] = "Bearer " + token;
  auto page = nlohmann::json::parse(fake.handle(list).body);
  std::vector<std::string> ids;
  for (const auto& item : page["messages"]) ids.push_back(item["id"]);

  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> clients;
  auto run_start = std::chrono::steady_clock::now();
  for (int client = 0; client < 2; ++client) {
    clients.emplace_back([&, client] { total += fetch_loop(port, token, ids, client * 250, stop); });
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (auto& client : clients) client.join();
  std::printf("fake_google messages.get full over loopback\t%.0f\trequests/s\t>= 2000\n",
              static_cast<double>(total.load()) / seconds_since(run_start));
  fake.stop();
  return 0;
}
