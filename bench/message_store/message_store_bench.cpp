// Message store benchmark: what the sync does with each page of fetched mail — decoding the Gmail
// resources, storing them (rows, attachments, full-text rows) and rebuilding their thread rows —
// in pages of 200. Measures the core CPU time per 1,000 messages and the messages per second, and
// separates the share of the full-text statements by running the same messages into a store
// without FTS5.
//
// Two mailboxes: the Google fake's generated one, fetched once as Gmail gives it (format=full) and
// decoded page by page; and one of heavier made-up messages that skips decoding: a few kilobytes of
// text, a larger HTML body, one in five with attachments, threads of one to eight messages.
// Arguments: --messages N (each mailbox, default 5000). Prints rows of: name, figure, unit, budget.

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "core/google/decode/decode_message.h"
#include "core/store/testing/store_fixture.h"
#include "core/sync/message_store.h"
#include "tools/fake-google/fake_google.h"

namespace {

using namespace veltrin;
using bench::cpu_seconds;
using bench::wall_seconds;

std::string words(std::mt19937_64& random, std::size_t bytes) {
  static const char* vocabulary[] = {"meeting", "quarterly", "figures", "please", "review",  "attached", "schedule",
                                     "thanks",  "tomorrow",  "project", "update", "invoice", "travel",   "budget",
                                     "draft",   "customer",  "release", "notes",  "agenda",  "the",      "and",
                                     "for",     "with",      "we",      "will",   "next",    "week"};
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) {
    text += vocabulary[random() % std::size(vocabulary)];
    text += (random() % 12 == 0) ? ".\n" : " ";
  }
  return text;
}

std::vector<google::DecodedMessage> make_messages(std::size_t count, std::uint64_t seed, std::size_t first_id) {
  std::mt19937_64 random(seed);
  std::vector<google::DecodedMessage> messages;
  messages.reserve(count);
  std::size_t thread = first_id;
  std::size_t left_in_thread = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (left_in_thread == 0) {
      ++thread;
      left_in_thread = 1 + random() % 8;
    }
    --left_in_thread;
    google::DecodedMessage message;
    message.id = "m" + std::to_string(first_id + i);
    message.thread_id = "t" + std::to_string(thread);
    message.ts = 1'700'000'000'000 + static_cast<std::int64_t>(first_id + i) * 60'000;
    message.from_name = "Sender " + std::to_string(random() % 500);
    message.from_addr = "sender" + std::to_string(random() % 500) + "@example.com";
    message.to_addrs = "Alex Rivera <alex.rivera@example.com>, team" + std::to_string(random() % 20) + "@example.com";
    message.cc_addrs = random() % 3 == 0 ? "manager@example.com" : "";
    message.subject = "Re: " + words(random, 40);
    message.body_text = words(random, 1'500 + random() % 4'000);
    message.snippet = message.body_text.substr(0, 200);
    message.body_html = random() % 2 ? "<div>" + words(random, 6'000 + random() % 10'000) + "</div>" : "";
    message.labels = random() % 4 ? R"(["INBOX","UNREAD","CATEGORY_UPDATES"])" : R"(["SENT","IMPORTANT"])";
    message.has_body = true;
    message.message_id = "<" + message.id + "@mail.example.com>";
    if (random() % 5 == 0) {
      message.has_attach = true;
      message.attachments.push_back(
          {"ANGjdJ" + std::to_string(i), "report.pdf", "application/pdf", 250'000, "", false});
      message.attachments.push_back({"ANGjdK" + std::to_string(i), "logo.png", "image/png", 8'000, "logo@x", true});
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

// The generated mailbox as Gmail resources, newest first as a listing gives them.
std::vector<nlohmann::json> generated_resources(std::int64_t count) {
  fake_google::FakeGoogleOptions options;
  options.messages = count;
  options.frozen_at_ms = 1765000000000;  // the same mailbox on every run
  fake_google::FakeGoogle fake(options);
  const std::string token = fake.grant_access_token();
  auto get = [&](const std::string& target) {
    fake_google::HttpRequest request;
    request.method = "GET";
    fake_google::split_target(target, request);
    request.headers["authorization"] = "Bearer " + token;
    return nlohmann::json::parse(fake.handle(request).body);
  };
  std::vector<nlohmann::json> resources;
  std::string page_token;
  do {
    const auto page = get("/gmail/v1/users/me/messages?maxResults=500&includeSpamTrash=true" +
                          (page_token.empty() ? "" : "&pageToken=" + page_token));
    for (const auto& item : page.value("messages", nlohmann::json::array())) {
      resources.push_back(get("/gmail/v1/users/me/messages/" + item["id"].get<std::string>() + "?format=full"));
    }
    page_token = page.value("nextPageToken", "");
  } while (!page_token.empty());
  return resources;
}

struct Figures {
  double decode_cpu = 0;
  double store_cpu = 0;
  double rebuild_cpu = 0;
  double wall = 0;
  std::size_t messages = 0;
};

constexpr std::size_t kPage = 200;

// One page: the messages handed over, or the resources to decode first.
struct Page {
  std::vector<google::DecodedMessage> decoded;
  const nlohmann::json* resources = nullptr;
  std::size_t resource_count = 0;
};

Figures run(bool with_fts, std::size_t pages, const std::function<Page(std::size_t)>& page_at) {
  store::testing::StoreFixture fixture;
  if (!with_fts) {
    fixture.fault = [](std::string_view sql) -> std::optional<std::string> {
      if (sql.find("USING fts5") != std::string_view::npos) return "no such module: fts5";
      return std::nullopt;
    };
  }
  fixture.bind("a1");
  if (fixture.store.ftsAvailable() != with_fts) {
    std::fprintf(stderr, "full-text index not as asked\n");
    std::exit(1);
  }
  fixture.clock.now = 1'800'000'000'000;
  sync::MessageStore messages(fixture.store, fixture.clock, sync::SenderFilter({}));
  Figures figures;
  for (std::size_t index = 0; index < pages; ++index) {
    Page page = page_at(index);
    double wall = wall_seconds();
    double start = cpu_seconds();
    for (std::size_t i = 0; i < page.resource_count; ++i) {
      auto decoded = google::decode_message(page.resources[i]);
      if (!decoded.ok()) {
        std::fprintf(stderr, "decode failed: %s\n", decoded.error().message().c_str());
        std::exit(1);
      }
      page.decoded.push_back(std::move(decoded).value());
    }
    double decoded_at = cpu_seconds();
    std::vector<std::string> threads;
    for (const auto& message : page.decoded) threads.push_back(message.thread_id);
    figures.messages += page.decoded.size();
    auto stored = fixture.run(messages.storeMessages(std::move(page.decoded), messages.newLabelStamp()));
    double stored_at = cpu_seconds();
    auto rebuilt = fixture.run(messages.rebuildThreadRows(threads));
    double end = cpu_seconds();
    figures.wall += wall_seconds() - wall;
    if (!stored.ok() || !rebuilt.ok()) {
      std::fprintf(stderr, "store failed: %s\n", (!stored.ok() ? stored.error() : rebuilt.error()).message().c_str());
      std::exit(1);
    }
    figures.decode_cpu += decoded_at - start;
    figures.store_cpu += stored_at - decoded_at;
    figures.rebuild_cpu += end - stored_at;
  }
  return figures;
}

void report(const char* name, const Figures& with_fts, const Figures& without_fts, bool decoded) {
  const double thousands = static_cast<double>(with_fts.messages) / 1000.0;
  auto per_thousand = [&](double seconds) { return seconds * 1000.0 / thousands; };
  double total = with_fts.decode_cpu + with_fts.store_cpu + with_fts.rebuild_cpu;
  // The budget is set for decoded mail as the generator makes it; the heavier made-up mail shows the margin.
  std::printf("message_store %s: %s, CPU per 1000 messages\t%.1f\tms\t%s\n", name,
              decoded ? "decode + store + FTS + thread rows" : "store + FTS + thread rows", per_thousand(total),
              decoded ? "<= 200" : "");
  if (decoded) std::printf("message_store   of which decoding\t%.1f\tms\t\n", per_thousand(with_fts.decode_cpu));
  std::printf("message_store   of which storing rows and attachments\t%.1f\tms\t\n",
              per_thousand(without_fts.store_cpu * with_fts.messages / without_fts.messages));
  std::printf("message_store   of which the FTS statements\t%.1f\tms\t\n",
              per_thousand(with_fts.store_cpu - without_fts.store_cpu * with_fts.messages / without_fts.messages));
  std::printf("message_store   of which thread-row rebuilds\t%.1f\tms\t\n", per_thousand(with_fts.rebuild_cpu));
  std::printf("message_store %s: messages per second (wall)\t%.0f\tmessages/s\t\n", name,
              static_cast<double>(with_fts.messages) / with_fts.wall);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t count = 5000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--messages") count = std::atoll(argv[i + 1]);
  }
  const std::size_t pages = (static_cast<std::size_t>(count) + kPage - 1) / kPage;

  auto resources = generated_resources(count);
  auto generated_page = [&](std::size_t index) {
    Page page;
    std::size_t first = std::min(index * kPage, resources.size());
    page.resources = resources.data() + first;
    page.resource_count = std::min(kPage, resources.size() - first);
    return page;
  };
  auto generated = run(true, pages, generated_page);
  auto generated_without = run(false, pages, generated_page);
  report("generated mailbox", generated, generated_without, true);

  auto heavy_page = [&](std::size_t index) {
    Page page;
    page.decoded = make_messages(kPage, 42 + index, index * kPage);
    return page;
  };
  auto heavy = run(true, pages, heavy_page);
  auto heavy_without = run(false, pages, heavy_page);
  report("large bodies", heavy, heavy_without, false);
  return 0;
}
