// Every sample message parsed back by GMime, an independent MIME parser: the headers decode to what
// was typed, no header appears beyond those expected, and the parts come back byte for byte.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/google/compose/testing/samples.h"
#include "core/google/text/base64url.h"

namespace veltrin::google::compose {
namespace {

using testing::ExpectedMailbox;
using testing::Sample;

struct GObjectDeleter {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

struct ParsedPart {
  std::string mime;
  std::string filename;
  std::string disposition;
  std::string content_id;
  std::string bytes;
};

std::string content_of(GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (!wrapper) return "";
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

void collect_parts(GMimeObject* object, std::vector<ParsedPart>& parts) {
  if (GMIME_IS_MULTIPART(object)) {
    auto* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      collect_parts(g_mime_multipart_get_part(multipart, i), parts);
    }
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  auto* part = GMIME_PART(object);
  ParsedPart parsed;
  char* mime = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
  parsed.mime = mime;
  g_free(mime);
  const char* filename = g_mime_part_get_filename(part);
  parsed.filename = filename ? filename : "";
  const char* disposition = g_mime_object_get_disposition(object);
  parsed.disposition = disposition ? disposition : "";
  const char* content_id = g_mime_part_get_content_id(part);
  parsed.content_id = content_id ? content_id : "";
  parsed.bytes = content_of(part);
  parts.push_back(std::move(parsed));
}

std::vector<ExpectedMailbox> mailboxes(GMimeMessage* message, GMimeAddressType type) {
  std::vector<ExpectedMailbox> out;
  InternetAddressList* list = g_mime_message_get_addresses(message, type);
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    const char* name = internet_address_get_name(address);
    const char* addr = INTERNET_ADDRESS_IS_MAILBOX(address)
                           ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))
                           : "(group)";
    out.push_back({name ? name : "", addr ? addr : ""});
  }
  return out;
}

std::string normalise_lines(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Trailing white space GMime keeps from the header line is not part of the value.
std::string header(GMimeObject* object, const char* name) {
  const char* value = g_mime_object_get_header(object, name);
  std::string text = value ? value : "";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::vector<std::string> header_names(GMimeObject* object) {
  std::vector<std::string> names;
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
    names.emplace_back(g_mime_header_get_name(g_mime_header_list_get_header_at(list, i)));
  }
  return names;
}

// Built once: the long samples are large, and a test parameter is copied many times.
const std::vector<Sample>& all_samples() {
  static const std::vector<Sample> built = testing::samples();
  return built;
}

class GMimeRoundTrip : public ::testing::TestWithParam<size_t> {
 protected:
  static void SetUpTestSuite() { g_mime_init(); }
};

TEST_P(GMimeRoundTrip, ReadsBackWhatWasTyped) {
  const Sample& sample = all_samples()[GetParam()];
  const std::string bytes = text::base64url_decode(build_message(sample.message));
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  ASSERT_NE(message, nullptr);
  auto* object = GMIME_OBJECT(message.get());

  // GMime files the Content-Type under the top part and every other header under the message.
  std::vector<std::string> names = header_names(object);
  const auto body_names = header_names(g_mime_message_get_mime_part(message.get()));
  names.insert(names.end(), body_names.begin(), body_names.end());
  EXPECT_EQ(names, sample.header_names);

  const char* subject = g_mime_message_get_subject(message.get());
  const std::string got_subject = subject ? subject : "";
  EXPECT_TRUE(got_subject == sample.subject) << got_subject.size() << " bytes read back, " << sample.subject.size()
                                             << " typed; starts " << got_subject.substr(0, 80);
  EXPECT_EQ(header(object, "In-Reply-To"), sample.inReplyTo);
  EXPECT_EQ(header(object, "References"), sample.references);

  const auto expect_mailboxes = [&](const auto& expected, GMimeAddressType type, const char* label) {
    if (!expected) return;
    const auto got = mailboxes(message.get(), type);
    ASSERT_EQ(got.size(), expected->size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, (*expected)[i].name) << label << " " << i;
      EXPECT_EQ(got[i].address, (*expected)[i].address) << label << " " << i;
    }
  };
  expect_mailboxes(sample.to, GMIME_ADDRESS_TYPE_TO, "To");
  expect_mailboxes(sample.cc, GMIME_ADDRESS_TYPE_CC, "Cc");
  expect_mailboxes(sample.from, GMIME_ADDRESS_TYPE_FROM, "From");

  std::vector<ParsedPart> parts;
  collect_parts(g_mime_message_get_mime_part(message.get()), parts);
  ASSERT_GE(parts.size(), 1u);
  EXPECT_EQ(parts[0].mime, "text/plain");
  EXPECT_EQ(normalise_lines(parts[0].bytes), normalise_lines(sample.text));
  size_t next = 1;
  if (sample.html) {
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts[1].mime, "text/html");
    EXPECT_EQ(parts[1].bytes, *sample.html);
    next = 2;
  }
  ASSERT_EQ(parts.size() - next, sample.parts.size());
  for (size_t i = 0; i < sample.parts.size(); ++i) {
    const auto& got = parts[next + i];
    const auto& want = sample.parts[i];
    EXPECT_EQ(got.filename, want.filename) << i;
    EXPECT_EQ(got.mime, want.mime) << i;
    EXPECT_EQ(got.disposition, want.disposition) << i;
    EXPECT_EQ(got.content_id, want.content_id) << i;
    EXPECT_TRUE(got.bytes == want.bytes) << "part " << i << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, GMimeRoundTrip, ::testing::Range<size_t>(0, all_samples().size()),
                         [](const auto& info) { return all_samples()[info.param].name; });

}  // namespace
}  // namespace veltrin::google::compose
