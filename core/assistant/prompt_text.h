// The rules every prompt follows for mail text that goes to a model, and for model text that comes
// back to the user. Mail is untrusted: before it is sent it is cleaned (invisible and control
// characters out, links reduced to their host, separator lines and long encoded tokens dropped,
// cut to a length) and fenced between two lines carrying a marker made fresh from a secure random
// source for each prompt, so that nothing inside a message can end its fence or pose as a new one.
// Model text shown or stored has the link redactions undone.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::assistant {

// "VLT" and 6 characters of [0-9A-Z] from the operating system's secure random source.
std::string newMarker();

// The body between "<<MARKER label>>" and "<</MARKER>>" lines. The marker is removed from label
// and body (until none is left); the label is cleaned (links kept, at most 300 characters) and
// its line breaks become single spaces.
std::string fenceText(std::string_view label, std::string_view body, std::string_view marker);

inline constexpr std::size_t kCleanDefaultMax = 1500;
// Mail text made fit for a prompt (in order): invisible characters removed, control characters
// other than tab, line feed and carriage return made spaces, URLs replaced by "[link: host]" when
// `links` is on, separator lines dropped, tokens of 60+ base64-like characters with a digit
// replaced by "[…]", white space tidied, and the result cut to `max` characters plus "…".
// Invalid UTF-8 is repaired first.
std::string cleanForModel(std::string_view text, bool links = true, std::size_t max = kCleanDefaultMax);

// Model text for the user: "[link: X]" becomes X, "[link]" and "[…]" go, runs of spaces shrink.
std::string restoreLinks(std::string_view text);

// One message of a transcript.
struct TranscriptMessage {
  std::string from_name;
  std::int64_t ts = 0;  // epoch milliseconds
  std::string body_text;
};
// "--- name (YYYY-MM-DDTHH:MM)" and the cleaned body for each message, a blank line between them.
std::string threadTranscript(const std::vector<TranscriptMessage>& messages, bool redactLinks);

// The light-markdown reading of an answer shown to the user.
enum class BlockKind { kHeading, kBullet, kParagraph };
struct Segment {
  std::string text;
  bool bold = false;
  bool operator==(const Segment&) const = default;
};
struct Block {
  BlockKind kind = BlockKind::kParagraph;
  std::vector<Segment> segments;
  bool operator==(const Block&) const = default;
};
std::vector<Block> answerBlocks(std::string_view text);

inline constexpr std::size_t kUserContextMax = 2000;
// The "About you" paragraph appended to system prompts, from the stored `user_context` text;
// empty when there is none.
std::string userContextText(const std::optional<std::string>& stored);

}  // namespace veltrin::assistant
