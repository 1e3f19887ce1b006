// Reading what an agent CLI gave back, without any I/O: the claude result record (its error flag,
// its answer in `result` or `structured_output`, its token counts and cost), the JSON inside a
// model's answer, and the accounting of one call. Every failure comes back as the user-readable
// text the assistant shows.
//
// Agent output is untrusted: JSON nested deeper than `kMaxJsonDepth` is refused before it is
// parsed, and text is repaired to valid UTF-8 before it is read, so a hostile or broken answer
// costs bounded memory and stack.
//
// Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace veltrin::assistant {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 256;

// The text parsed as JSON; nothing when it is not JSON or is nested deeper than `kMaxJsonDepth`.
std::optional<Json> parseBoundedJson(std::string_view text);
// A JSON value's text that never throws: invalid UTF-8 in strings is replaced.
std::string jsonText(const Json& value);

struct ReadAnswer {
  std::string answer;
  std::optional<Json> record;  // the claude result record, when the provider is claude
};

// The answer of a `claude_prompt` run's output, or the "Claude: …" failure text.
Result<ReadAnswer> readClaudeOutput(std::string_view output);

// runJsonTask's reading: the answer as JSON, else its first fenced block as JSON, else the
// "Claude did not return JSON: …" failure.
Result<Json> extractJson(std::string_view answer);

// The usage of one call: measured from the record's token counts when it reports any, otherwise
// estimated from the text lengths; cost from `total_cost_usd` when it is a number ≥ 0, otherwise
// from the price table.
struct CallUsage {
  std::string task;
  std::string model;  // the model label
  std::int64_t in_tok = 0;
  std::int64_t out_tok = 0;
  double cost = 0;
  bool measured = false;
};
CallUsage measureCall(std::string_view task, std::string_view model, std::string_view system, std::string_view prompt,
                      std::string_view answer, const std::optional<Json>& record);

}  // namespace veltrin::assistant
