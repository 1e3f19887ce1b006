// Message store benchmark: storing fetched messages (row, attachments, full-text row, one batch per
// message) and rebuilding their thread rows, as the sync does after a page of history. Measures
// the core CPU time per 1,000 messages and the messages per second, and separates the share of the
// full-text statements by running the same messages into a store without FTS5.
//
// Messages are built with the sizes of real mail: a few kilobytes of text, a larger HTML body,
// three to five labels, one in five with attachments, threads of one to eight messages.
// Prints rows of: name, figure, unit, budget.
#include <time.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/store/testing/store_fixture.h"
#include "core/sync/message_store.h"

namespace {

using namespace veltrin;

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double wall_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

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

struct Figures {
  double store_cpu = 0;
  double rebuild_cpu = 0;
  double wall = 0;
};

// Stores `batches` batches of `per_batch` messages and rebuilds their threads after each batch.
Figures run(bool with_fts, std::size_t batches, std::size_t per_batch) {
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
  for (std::size_t batch = 0; batch < batches; ++batch) {
    auto made = make_messages(per_batch, 42 + batch, batch * per_batch);
    std::vector<std::string> threads;
    for (const auto& message : made) threads.push_back(message.thread_id);
    double wall = wall_seconds();
    double start = cpu_seconds();
    auto stored = fixture.run(messages.storeMessages(std::move(made), messages.newLabelStamp()));
    double stored_at = cpu_seconds();
    auto rebuilt = fixture.run(messages.rebuildThreadRows(threads));
    double end = cpu_seconds();
    figures.wall += wall_seconds() - wall;
    if (!stored.ok() || !rebuilt.ok()) {
      std::fprintf(stderr, "store failed: %s\n", (!stored.ok() ? stored.error() : rebuilt.error()).message().c_str());
      std::exit(1);
    }
    figures.store_cpu += stored_at - start;
    figures.rebuild_cpu += end - stored_at;
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t batches = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--batches") batches = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const std::size_t per_batch = 1000;
  const double thousands = static_cast<double>(batches * per_batch) / 1000.0;

  auto with_fts = run(true, batches, per_batch);
  auto without_fts = run(false, batches, per_batch);

  double total_ms = (with_fts.store_cpu + with_fts.rebuild_cpu) * 1000.0 / thousands;
  std::printf("message_store store + FTS + thread rows, CPU per 1000 messages\t%.1f\tms\t<= 200\n", total_ms);
  std::printf("message_store   of which storing (row, attachments, FTS)\t%.1f\tms\t\n",
              with_fts.store_cpu * 1000.0 / thousands);
  std::printf("message_store   of which thread-row rebuilds\t%.1f\tms\t\n", with_fts.rebuild_cpu * 1000.0 / thousands);
  std::printf("message_store   of which the FTS statements\t%.1f\tms\t\n",
              (with_fts.store_cpu - without_fts.store_cpu) * 1000.0 / thousands);
  std::printf("message_store messages per second (wall)\t%.0f\tmessages/s\t\n",
              static_cast<double>(batches * per_batch) / with_fts.wall);
  return 0;
}
