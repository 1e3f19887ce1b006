// Feeds message resources to the decoder. An input starting with "{" is read as the JSON text of a
// resource (seeds/ holds the project's own fixture messages in that form, as the Google fake serves
// them); any other input drives a generator that builds a part tree with the shapes Gmail uses
// (nested multiparts, named parts, charsets, Content-ID and disposition headers, base64url bodies),
// which reaches deep into the decoder far sooner than mutated JSON text does.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "core/google/decode/decode_message.h"
#include "core/google/text/utf8.h"

namespace {

using nlohmann::json;

constexpr const char* kMimeTypes[] = {"text/plain",
                                      "text/html",
                                      "multipart/mixed",
                                      "multipart/alternative",
                                      "multipart/related",
                                      "text/calendar",
                                      "application/ics",
                                      "image/png",
                                      "message/rfc822",
                                      "application/pdf",
                                      "message/delivery-status",
                                      "text/rfc822-headers",
                                      "multipart/digest",
                                      "message/external-body",
                                      "application/octet-stream",
                                      "text/x-diff",
                                      ""};
constexpr const char* kCharsets[] = {"utf-8",  "iso-8859-1", "windows-1252", "ISO-2022-JP", "Shift_JIS", "GBK",
                                     "koi8-r", "utf-16",     "utf-7",        "us-ascii",    "x-unknown", "\"big5\""};
constexpr const char* kHeaderNames[] = {"From",
                                        "To",
                                        "Cc",
                                        "Subject",
                                        "Reply-To",
                                        "Content-ID",
                                        "Content-Disposition",
                                        "Content-Type",
                                        "List-Unsubscribe",
                                        "List-Unsubscribe-Post",
                                        "Message-ID"};

std::string base64url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(value >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(value << (6 - bits)) & 63]);
  return out;
}

json generated_part(FuzzedDataProvider& input, int depth) {
  json part = json::object();
  const std::string mime_type = input.PickValueInArray(kMimeTypes);
  if (input.ConsumeBool()) part["mimeType"] = mime_type;
  if (input.ConsumeBool()) part["filename"] = input.ConsumeRandomLengthString(24);
  if (input.ConsumeBool()) part["partId"] = std::to_string(input.ConsumeIntegralInRange(0, 9));
  json headers = json::array();
  const int header_count = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < header_count; ++i) {
    std::string value = input.ConsumeRandomLengthString(64);
    if (input.ConsumeBool()) value = mime_type + "; charset=" + input.PickValueInArray(kCharsets) + value;
    headers.push_back({{"name", input.PickValueInArray(kHeaderNames)}, {"value", value}});
  }
  part["headers"] = headers;
  json body = json::object();
  if (input.ConsumeBool())
    body["data"] =
        input.ConsumeBool() ? base64url(input.ConsumeRandomLengthString(256)) : input.ConsumeRandomLengthString(64);
  if (input.ConsumeBool()) body["attachmentId"] = "A" + std::to_string(input.ConsumeIntegral<uint16_t>());
  if (input.ConsumeBool()) body["size"] = input.ConsumeIntegral<int64_t>();
  part["body"] = body;
  if (depth < 12 && (mime_type.starts_with("multipart/") || mime_type.starts_with("message/"))) {
    const int children = input.ConsumeIntegralInRange(0, 4);
    part["parts"] = json::array();
    for (int i = 0; i < children && input.remaining_bytes() > 0; ++i) {
      part["parts"].push_back(generated_part(input, depth + 1));
    }
  }
  return part;
}

json generated_resource(FuzzedDataProvider& input) {
  json resource = {{"id", "m1"}, {"threadId", "t1"}};
  if (input.ConsumeBool()) resource["snippet"] = input.ConsumeRandomLengthString(64);
  if (input.ConsumeBool()) resource["internalDate"] = input.ConsumeRandomLengthString(24);
  if (input.ConsumeBool()) resource["labelIds"] = {input.ConsumeRandomLengthString(16), "INBOX"};
  resource["payload"] = generated_part(input, 0);
  return resource;
}

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json resource;
  if (size > 0 && data[0] == '{') {
    resource = json::parse(data, data + size, nullptr, false);
  } else {
    FuzzedDataProvider input(data, size);
    resource = generated_resource(input);
  }
  const auto decoded = veltrin::google::decode_message(resource);
  if (!decoded.ok()) return 0;
  const veltrin::google::DecodedMessage& message = decoded.value();
  using veltrin::google::text::is_valid_utf8;
  for (const std::string* field :
       {&message.from_name, &message.from_addr, &message.to_addrs, &message.cc_addrs, &message.reply_to,
        &message.subject, &message.snippet, &message.body_text, &message.body_html, &message.labels}) {
    check(is_valid_utf8(*field), "a text of the row is not UTF-8");
  }
  check(json::accept(message.labels), "labels are not JSON");
  bool has_file = false;
  for (const auto& attachment : message.attachments) {
    check(!attachment.part_id.empty() && !attachment.filename.empty() && !attachment.mime.empty(),
          "an attachment row lacks its id, name or type");
    check(is_valid_utf8(attachment.filename), "a file name is not UTF-8");
    has_file = has_file || !attachment.inline_part;
  }
  check(has_file == message.has_attach, "has_attach disagrees with the rows");
  check(!(message.ics_part_id && message.ical_uid), "a calendar read inline is fetched again");
  check(!(message.held_body && message.has_body), "a body read inline is fetched again");
  if (message.held_body) {
    veltrin::google::DecodedMessage filled = message;
    veltrin::google::fill_held_body(filled, "SGVsbG8");
    check(filled.has_body && !filled.held_body && is_valid_utf8(filled.body_text), "a held body was not filled");
  }
  return 0;
}
