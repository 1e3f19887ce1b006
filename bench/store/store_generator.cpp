#include "bench/store/store_generator.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>

#include "core/store/fts_index.h"
#include "core/store/local_store.h"

namespace veltrin::bench {
namespace {

constexpr std::size_t kVocabulary = 30'000;
constexpr std::int64_t kStart = 1'500'000'000'000;  // 2017
constexpr std::int64_t kSpan = 8LL * 365 * 24 * 3600 * 1000;

}  // namespace

MailText::MailText(std::uint64_t seed) : random_(seed) {
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "de", "pa", "qu", "ri", "zo", "be", "fa"};
  for (std::size_t index = 0; index < kVocabulary; ++index) {
    std::string word;
    std::size_t value = index + 15;
    while (value > 0) {
      word += syllables[value % 15];
      value /= 15;
    }
    vocabulary_.push_back(word);
  }
  double total = 0;
  for (std::size_t rank = 0; rank < kVocabulary; ++rank) {
    total += 1.0 / static_cast<double>(rank + 1);
    cumulative_.push_back(total);
  }
  for (double& value : cumulative_) value /= total;
}

std::string MailText::words(int count) {
  std::uniform_real_distribution<double> uniform(0, 1);
  std::string text;
  for (int index = 0; index < count; ++index) {
    auto rank = std::lower_bound(cumulative_.begin(), cumulative_.end(), uniform(random_)) - cumulative_.begin();
    if (!text.empty()) text += ' ';
    text += vocabulary_[std::min<std::size_t>(rank, kVocabulary - 1)];
  }
  return text;
}

GeneratedMessage MailText::message(std::int64_t index, std::int64_t threads) {
  GeneratedMessage message;
  message.id = "m" + std::to_string(index);
  message.thread_id = "t" + std::to_string(random_() % threads);
  message.ts = kStart + static_cast<std::int64_t>(random_() % kSpan);
  std::string sender = words(1);
  message.from_name = sender + " " + words(1);
  message.from_addr = sender + "@" + words(1) + ".example.com";
  message.to_addrs = "me@example.com";
  message.cc_addrs = random_() % 4 == 0 ? words(1) + "@example.org" : "";
  message.subject = words(6);
  // Bodies of about 1 KB on average, some much longer.
  int body_words = 40 + static_cast<int>(random_() % 200);
  message.body_text = words(body_words);
  message.snippet = message.body_text.substr(0, 120);
  return message;
}

namespace {

std::vector<store::Statement> row_statements(const GeneratedMessage& m) {
  return {
      {"INSERT OR REPLACE INTO messages (id, thread_id, ts, from_name, from_addr, to_addrs, cc_addrs, subject, "
       "snippet, body_text, body_html, labels, has_body, parse_version) "
       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, '', '[\"INBOX\"]', 1, 3)",
       {m.id, m.thread_id, m.ts, m.from_name, m.from_addr, m.to_addrs, m.cc_addrs, m.subject, m.snippet, m.body_text}},
  };
}

store::FtsEntry full_text_entry(const GeneratedMessage& m) {
  return {m.id,       m.thread_id, m.ts, m.subject, store::fts_people(m.from_name, m.from_addr, m.to_addrs, m.cc_addrs),
          m.body_text};
}

}  // namespace

std::vector<store::Statement> message_statements(const GeneratedMessage& m) {
  auto statements = row_statements(m);
  for (auto& statement : store::fts_index_statements(full_text_entry(m))) statements.push_back(std::move(statement));
  return statements;
}

std::vector<store::Statement> batch_statements(std::vector<GeneratedMessage> messages) {
  std::vector<store::Statement> batch;
  std::vector<store::FtsEntry> entries;
  for (const auto& message : messages) {
    for (auto& statement : row_statements(message)) batch.push_back(std::move(statement));
    entries.push_back(full_text_entry(message));
  }
  store::fts_index_many(std::move(entries), batch);
  return batch;
}

void generate_store(const std::filesystem::path& file, std::int64_t messages, std::int64_t threads) {
  std::filesystem::remove(file);
  boost::asio::io_context context;
  store::SystemStoreClock clock;
  store::Store opener(context.get_executor(), store::folder_database_access(file.parent_path()), clock, nullptr);
  (void)opener.bindAccount(store::AccountRecord{"a1", "", file.filename().string(), "refresh_token", 0});
  // Opening through the store creates the real schema, migrations and full-text table.
  std::shared_ptr<store::Connection> connection;
  auto open = [&]() -> Task<void> {
    auto opened = co_await opener.db();
    if (opened.ok()) connection = opened.value();
  };
  boost::asio::co_spawn(context, open(), boost::asio::detached);
  context.run();
  if (!connection) throw std::runtime_error("cannot create " + file.string());

  MailText text(42);
  constexpr std::int64_t kBatch = 5000;
  for (std::int64_t start = 0; start < messages; start += kBatch) {
    std::vector<GeneratedMessage> generated;
    for (std::int64_t index = start; index < std::min(messages, start + kBatch); ++index)
      generated.push_back(text.message(index, threads));
    std::vector<store::Statement> batch;
    for (auto& statement : batch_statements(std::move(generated))) batch.push_back(std::move(statement));
    auto done = connection->batch(batch);
    if (!done.ok()) throw std::runtime_error(done.error().message());
    if ((start / kBatch) % 20 == 0)
      std::fprintf(stderr, "\r%lld / %lld messages", (long long)start, (long long)messages);
  }
  std::fprintf(stderr, "\rthreads…                    ");
  // Thread rows derived from their messages, each sorted into a stream.
  auto threads_done = connection->batch(
      {{"INSERT OR REPLACE INTO threads (id, last_ts, subject, from_name, from_addr, snippet, msg_count, unread, "
        "labels, stream) SELECT thread_id, max(ts), min(subject), max(from_name), max(from_addr), max(snippet), "
        "count(*), abs(random()) % 2, '[\"INBOX\"]', abs(random()) % 9 FROM messages GROUP BY thread_id",
        {}}});
  if (!threads_done.ok()) throw std::runtime_error(threads_done.error().message());
  (void)connection->run("PRAGMA wal_checkpoint(TRUNCATE)");
  // Statistics of an empty store would mislead the planner once rows arrive.
  if (messages > 0) (void)connection->run("ANALYZE");
  std::fprintf(stderr, "\rdone: %lld messages, %lld threads\n", (long long)messages, (long long)threads);
}

}  // namespace veltrin::bench
