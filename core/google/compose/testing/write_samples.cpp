// Writes every sample message, as Gmail would receive it, into the folder given as the only argument:
// <name>.eml with the message bytes (decoded back from the base64url `raw`) and <name>.json with what
// a mail program must read from it. The Python check reads both with the standard email package.
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "core/google/compose/base64.h"
#include "core/google/compose/testing/samples.h"
#include "core/google/text/base64url.h"

namespace {

using veltrin::google::compose::testing::ExpectedMailbox;

nlohmann::json mailboxes(const std::optional<std::vector<ExpectedMailbox>>& list) {
  if (!list) return nullptr;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& mailbox : *list) out.push_back({{"name", mailbox.name}, {"address", mailbox.address}});
  return out;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  namespace compose = veltrin::google::compose;
  if (argc != 2) {
    std::cerr << "usage: compose_write_samples FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  for (const auto& sample : compose::testing::samples()) {
    const std::string raw = compose::build_message(sample.message);
    nlohmann::json expected = {
        {"header_names", sample.header_names},
        {"subject", sample.subject},
        {"in_reply_to", sample.inReplyTo},
        {"references", sample.references},
        {"to", mailboxes(sample.to)},
        {"cc", mailboxes(sample.cc)},
        {"from", mailboxes(sample.from)},
        {"text", sample.text},
        {"html", sample.html ? nlohmann::json(*sample.html) : nlohmann::json(nullptr)},
        {"parts", nlohmann::json::array()},
    };
    for (const auto& part : sample.parts) {
      expected["parts"].push_back({{"filename", part.filename},
                                   {"mime", part.mime},
                                   {"disposition", part.disposition},
                                   {"content_id", part.content_id},
                                   {"bytes_b64", compose::base64_encode(part.bytes)}});
    }
    if (!write_file(folder + "/" + sample.name + ".eml", veltrin::google::text::base64url_decode(raw)) ||
        !write_file(folder + "/" + sample.name + ".json", expected.dump(2))) {
      std::cerr << "cannot write " << sample.name << " into " << folder << "\n";
      return 1;
    }
  }
  return 0;
}
