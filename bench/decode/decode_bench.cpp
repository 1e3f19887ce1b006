// Decoding benchmark: the CPU the decoder spends on realistic mail, without the store. The Google
// fake's generator makes a mailbox (plain, HTML and alternative bodies in several charsets,
// attachments, inline images, invitations, newsletters); every message is fetched once as Gmail
// gives it (format=full) and kept in memory, then the resources are decoded over and over for a
// few seconds. Prints rows of: name, figure, unit, budget.
//
// Arguments: --messages N (default 1000) and --seconds S (default 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "core/google/decode/decode_message.h"
#include "tools/fake-google/fake_google.h"

namespace {

using veltrin::bench::cpu_seconds;
using veltrin::fake_google::FakeGoogle;
using veltrin::fake_google::FakeGoogleOptions;
using veltrin::fake_google::HttpRequest;

nlohmann::json get(FakeGoogle& fake, const std::string& token, const std::string& target) {
  HttpRequest request;
  request.method = "GET";
  veltrin::fake_google::split_target(target, request);
  request.headers["authorization"] = "Bearer " + token;
  return nlohmann::json::parse(fake.handle(request).body);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t messages = 1000;
  double seconds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--messages") messages = std::atoll(argv[i + 1]);
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  // A frozen clock gives the same mailbox on every run.
  FakeGoogleOptions options;
  options.messages = messages;
  options.frozen_at_ms = 1765000000000;
  FakeGoogle fake(options);
  const std::string token = fake.grant_access_token();

  std::vector<nlohmann::json> resources;
  std::string page_token;
  do {
    const auto page = get(fake, token,
                          "/gmail/v1/users/me/messages?maxResults=500&includeSpamTrash=true" +
                              (page_token.empty() ? "" : "&pageToken=" + page_token));
    for (const auto& item : page.value("messages", nlohmann::json::array())) {
      resources.push_back(
          get(fake, token, "/gmail/v1/users/me/messages/" + item["id"].get<std::string>() + "?format=full"));
    }
    page_token = page.value("nextPageToken", "");
  } while (!page_token.empty());
  if (resources.empty()) {
    std::fprintf(stderr, "the generated mailbox is empty\n");
    return 1;
  }

  std::size_t decoded = 0;
  std::size_t body_bytes = 0;
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  double elapsed = 0;
  while (elapsed < seconds) {
    for (const auto& resource : resources) {
      auto message = veltrin::google::decode_message(resource);
      if (!message.ok()) {
        std::fprintf(stderr, "decode failed: %s\n", message.error().message().c_str());
        return 1;
      }
      body_bytes += message.value().body_text.size();
      ++decoded;
    }
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  }
  const double cpu = cpu_seconds() - cpu_start;
  if (body_bytes == 0) std::fprintf(stderr, "no body text decoded\n");
  std::printf("decode messages (generated mailbox of %zu)\t%.0f\tmessages/s\t-\n", resources.size(),
              static_cast<double>(decoded) / elapsed);
  std::printf("decode CPU per 1,000 messages\t%.1f\tms\t<= 200 with store and thread rows\n",
              cpu * 1000.0 / static_cast<double>(decoded) * 1000.0);
  return 0;
}
