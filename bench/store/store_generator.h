// Builds a local store of a given size with realistic field sizes, full-text rows and thread rows,
// for the store benchmarks. Words follow a Zipf-like distribution over a fixed vocabulary, so
// searches for common and rare words both occur as they do in real mail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/store/sqlite_connection.h"

namespace veltrin::bench {

struct GeneratedMessage {
  std::string id, thread_id, from_name, from_addr, to_addrs, cc_addrs, subject, snippet, body_text;
  std::int64_t ts = 0;
};

class MailText {
 public:
  explicit MailText(std::uint64_t seed);
  std::string words(int count);
  // The word of the given frequency rank (0 is the most common).
  const std::string& word(std::size_t rank) const { return vocabulary_[rank]; }
  GeneratedMessage message(std::int64_t index, std::int64_t threads);

 private:
  std::mt19937_64 random_;
  std::vector<std::string> vocabulary_;
  std::vector<double> cumulative_;
};

// The statements that store one message with its full-text row, as the sync writes them.
std::vector<store::Statement> message_statements(const GeneratedMessage& message);

// The statements of a batch of messages, ordered as the sync orders them (see store::fts_index_many).
std::vector<store::Statement> batch_statements(std::vector<GeneratedMessage> messages);

// Creates `file` with `messages` messages spread over `threads` threads. Prints progress.
void generate_store(const std::filesystem::path& file, std::int64_t messages, std::int64_t threads);

}  // namespace veltrin::bench
