/*
 * Reads agent CLI output into answers, JSON and usage figures without any I/O. Every JSON parse
 * goes through parseBoundedJson, which first scans bracket depth with nesting_within and only then
 * parses with exceptions off, so deep input is refused before the parser recurses into it.
 * readClaudeOutput repairs UTF-8, rejects empty or non-object output, surfaces the record's error
 * flag, and takes the answer from a non-empty result or else from structured_output. It returns
 * the record as well, so that measureCall can prefer its reported token counts and cost over
 * estimates from code-point lengths and the price table.
 */
#include "core/assistant/answer_reading.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/assistant/models.h"
#include "core/google/text/utf8.h"
#include "core/store/local_store.h"

namespace veltrin::assistant {
namespace {

using store::first_characters;

// Whether every bracket of the JSON text closes within `limit` levels. Strings are skipped, so a
// bracket inside one does not count.
bool nesting_within(std::string_view text, int limit) {
  // Only opening brackets are checked against the limit. Stray closers can drive depth below zero;
  // such malformed text is left to the parse that follows in parseBoundedJson.
  int depth = 0;
  bool in_string = false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    char c = text[index];
    if (in_string) {
      if (c == '\\') {
        // The backslash skips the next character, so an escaped quote (\") does not end the
        // string.
        ++index;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The check fires on the opening bracket, so exactly `limit` levels pass: 256 nested arrays
      // are accepted and a 257th opening bracket fails.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<std::string> text_field(const Json& record, const char* name) {
  auto found = record.find(name);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::int64_t count_field(const Json& usage, const char* name) {
  auto found = usage.find(name);
  if (found == usage.end() || !found->is_number()) return 0;
  // Reading through double accepts both integer and floating JSON numbers. Non-finite or negative
  // values give 0, and the cap at 9.0e15 keeps the int64 cast in range.
  double value = found->get<double>();
  if (!std::isfinite(value) || value < 0) return 0;
  return static_cast<std::int64_t>(std::min(value, 9.0e15));
}

std::int64_t estimated_tokens(std::size_t characters) {
  // The estimate is a quarter of the count, rounded to nearest, and at least 1: 40 characters give
  // 10, while 1 character gives round(0.25) = 0, which is raised to 1.
  return std::max<std::int64_t>(1, std::llround(static_cast<double>(characters) / 4.0));
}

}  // namespace

std::optional<Json> parseBoundedJson(std::string_view text) {
  if (!nesting_within(text, kMaxJsonDepth)) return std::nullopt;
  // With exceptions off, a parse failure yields a discarded value rather than throwing; that value
  // becomes nothing.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string jsonText(const Json& value) {
  // Indent -1 gives compact one-line text, and the replace handler substitutes invalid UTF-8
  // instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<ReadAnswer> readClaudeOutput(std::string_view output) {
  std::string repaired;
  // Invalid bytes become U+FFFD before anything is read, so fields taken from the record are valid
  // UTF-8 and a broken byte does not fail the call.
  if (!google::text::is_valid_utf8(output)) {
    repaired = google::text::to_valid_utf8(output);
    output = repaired;
  }
  // Only leading whitespace is stripped here, for the empty check and for quoting the start of
  // unreadable output. The parse itself uses the untrimmed output.
  std::string_view trimmed = output;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  if (trimmed.empty()) return Error("Claude: the CLI returned nothing at all");
  std::optional<Json> parsed = parseBoundedJson(output);
  if (!parsed || !parsed->is_object()) {
    // Not the record the CLI writes with --output-format json: say so with the start of it.
    return Error("Claude: the CLI's output is not a result record — " + first_characters(std::string(trimmed), 120));
  }
  Json& record = *parsed;
  auto is_error = record.find("is_error");
  // The flag counts only as a literal boolean true. The subtype defaults to "failed" and the
  // result is cut to 300 characters.
  if (is_error != record.end() && is_error->is_boolean() && is_error->get<bool>()) {
    std::string subtype = text_field(record, "subtype").value_or("failed");
    return Error("Claude: " + subtype + " — " + first_characters(text_field(record, "result").value_or(""), 300));
  }
  std::optional<std::string> answer;
  // An empty result counts as no answer, so structured_output is tried next.
  if (auto result = text_field(record, "result"); result && !result->empty()) answer = std::move(*result);
  auto structured = record.find("structured_output");
  bool structured_present = structured != record.end() && !structured->is_null();
  if (!answer && structured_present) {
    // A string structured_output is used as it is; any other non-null value becomes its compact
    // JSON text, e.g. {"a":[1,2]}.
    answer = structured->is_string() ? structured->get<std::string>() : jsonText(*structured);
  }
  if (!answer) {
    return Error("Claude: empty answer from the claude CLI (subtype " + text_field(record, "subtype").value_or("none") +
                 ", stop_reason " + text_field(record, "stop_reason").value_or("none") + ", structured_output " +
                 (structured_present ? "present" : "absent") +
                 ") — check `claude --version`, this is a CLI shape the app did not expect");
  }
  // The record is moved into the answer so that measureCall can read its usage and cost.
  return ReadAnswer{std::move(*answer), std::move(record)};
}

Result<Json> extractJson(std::string_view answer) {
  if (auto whole = parseBoundedJson(answer)) return std::move(*whole);
  // Only the first fence is tried, with an optional "json" tag directly after it; the block runs
  // to the next ``` after that point. If that block does not parse, no later fence is tried.
  std::size_t open = answer.find("```");
  if (open != std::string_view::npos) {
    std::size_t content = open + 3;
    if (answer.substr(content, 4) == "json") content += 4;
    std::size_t close = answer.find("```", content);
    if (close != std::string_view::npos) {
      if (auto fenced = parseBoundedJson(answer.substr(content, close - content))) return std::move(*fenced);
    }
  }
  return Error("Claude did not return JSON: " + first_characters(answer, 200));
}

CallUsage measureCall(std::string_view task, std::string_view model, std::string_view system, std::string_view prompt,
                      std::string_view answer, const std::optional<Json>& record) {
  CallUsage usage;
  // An empty task is recorded under kOtherTask.
  usage.task = task.empty() ? std::string(kOtherTask) : std::string(task);
  usage.model = modelLabel(model);
  const Json* reported = nullptr;
  if (record && record->is_object()) {
    auto found = record->find("usage");
    if (found != record->end() && found->is_object()) reported = &*found;
  }
  std::int64_t input = reported ? count_field(*reported, "input_tokens") : 0;
  std::int64_t output = reported ? count_field(*reported, "output_tokens") : 0;
  // The call counts as measured only when input or output is positive, so zero counts fall back to
  // estimates. Input adds both cache counts: 100 + 5 + 7 = 112.
  if (input > 0 || output > 0) {
    usage.measured = true;
    usage.in_tok = input + count_field(*reported, "cache_creation_input_tokens") +
                   count_field(*reported, "cache_read_input_tokens");
    usage.out_tok = output;
  } else {
    using google::text::count_code_points;
    // The estimate counts code points and adds 1 for the separator between system and prompt: 10 +
    // 1 + 29 = 40, which gives 10 tokens.
    usage.in_tok = estimated_tokens(count_code_points(system) + 1 + count_code_points(prompt));
    usage.out_tok = estimated_tokens(count_code_points(answer));
  }
  std::optional<double> reported_cost;
  if (record && record->is_object()) {
    auto found = record->find("total_cost_usd");
    if (found != record->end() && found->is_number() && std::isfinite(found->get<double>()) &&
        found->get<double>() >= 0) {
      reported_cost = found->get<double>();
    }
  }
  Price price = priceOf(usage.model);
  // A valid reported cost wins even when the tokens were estimated. Otherwise the cost comes from
  // per-million prices: 10 input and 1 output tokens at prices of 3 and 15 give 10/1e6*3 +
  // 1/1e6*15.
  usage.cost = reported_cost.value_or(static_cast<double>(usage.in_tok) / 1e6 * price.input +
                                      static_cast<double>(usage.out_tok) / 1e6 * price.output);
  return usage;
}

}  // namespace veltrin::assistant
