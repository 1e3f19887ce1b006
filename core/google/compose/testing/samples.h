// Messages that exercise every shape the builder makes, each with what a mail program must read back
// from it. The same list feeds the GMime round trip and the Python one, so the two parsers judge the
// very same messages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/google/compose/message_builder.h"

namespace veltrin::google::compose::testing {

struct ExpectedMailbox {
  std::string name;
  std::string address;
};

struct ExpectedPart {
  std::string filename;
  std::string mime;         // type/subtype in lower case
  std::string disposition;  // "attachment" or "inline"
  std::string content_id;   // without angle brackets; empty for files
  std::string bytes;        // the decoded content
};

struct Sample {
  std::string name;
  OutgoingMessage message;
  // The top-level headers the message must have, in order, and no other.
  std::vector<std::string> header_names;
  std::string subject;  // decoded; empty when there is no Subject header
  std::string inReplyTo;
  std::string references;
  // Decoded address lists, checked when given.
  std::optional<std::vector<ExpectedMailbox>> to;
  std::optional<std::vector<ExpectedMailbox>> cc;
  std::optional<std::vector<ExpectedMailbox>> from;
  std::string text;                 // the text/plain body
  std::optional<std::string> html;  // the text/html body as sent (data: images replaced by cid: URLs)
  std::vector<ExpectedPart> parts;  // attachments and inline images, in order
};

std::vector<Sample> samples();

}  // namespace veltrin::google::compose::testing
