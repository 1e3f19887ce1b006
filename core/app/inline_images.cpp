// Inline images of the open thread: every `cid:` reference of a message's HTML whose image part
// the store lists is turned into a `data:` URL. The host's disk cache is asked first; on a miss the
// part is fetched from Gmail and written to the cache without waiting, so that opening the thread
// again downloads nothing. At most four images are on their way at once, and every result is
// dropped once another thread has been opened.
#include <algorithm>
#include <deque>
#include <map>

#include "core/app/controller.h"
#include "core/app/thread_actions.h"
#include "core/google/text/base64url.h"
#include "core/google/text/content_ids.h"

namespace veltrin::app {

namespace {

constexpr std::size_t kKeyPartLimit = 120;

// A part of a cache key: letters, digits, dot, underscore and hyphen only, at most 120 characters.
std::string key_part(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (allowed) kept.push_back(c);
    if (kept.size() == kKeyPartLimit) break;
  }
  return kept;
}

}  // namespace

std::optional<std::string> inline_image_cache_key(std::string_view account, std::string_view message_id,
                                                  std::string_view content_id) {
  const std::string parts[] = {key_part(account), key_part(message_id), key_part(content_id)};
  for (const auto& part : parts) {
    if (part.empty()) return std::nullopt;
  }
  return parts[0] + "__" + parts[1] + "__" + parts[2];
}

struct Controller::InlineImageJob {
  std::string message_id;
  std::string part_id;
  std::string mime;
  std::string content_id;  // normalised
};

Task<void> Controller::load_inline_images(std::int64_t generation, std::string thread_id) {
  const auto services = action_services_;
  if (!services || !services->fetch_attachment) co_return;
  // Which parts the HTML asks for, by message.
  std::map<std::string, std::set<std::string>> wanted;
  for (const auto& message : state_.messages) {
    const auto& html = message["body_html"];
    if (!html.is_string() || html.get_ref<const std::string&>().find("cid:") == std::string::npos) continue;
    auto referenced = google::text::referenced_content_ids(html.get_ref<const std::string&>());
    if (!referenced.empty()) wanted[message["id"].get<std::string>()] = std::move(referenced);
  }
  if (wanted.empty()) co_return;
  auto scope = parts_.store.accountScope();
  std::vector<store::SqlValue> args = {thread_id};
  auto parts_read = co_await scope.all(
      "SELECT a.message_id, a.part_id, a.mime, a.content_id FROM attachments a JOIN messages m ON m.id = a.message_id "
      "WHERE m.thread_id = $1 AND a.content_id != '' ORDER BY a.message_id, a.part_id",
      std::move(args));
  if (!parts_read.ok() || generation != open_generation_) co_return;
  auto jobs = std::make_shared<std::deque<InlineImageJob>>();
  for (const auto& row : parts_read.value()) {
    const auto found = wanted.find(row.text("message_id"));
    if (found == wanted.end()) continue;
    auto content_id = google::text::normalise_content_id(row.text("content_id"));
    // One fetch per content id of a message, even when two parts claim it.
    if (found->second.erase(content_id) == 0) continue;
    jobs->push_back({row.text("message_id"), row.text("part_id"), row.is_null("mime") ? "" : row.text("mime"),
                     std::move(content_id)});
  }
  const std::size_t workers = std::min(kInlineImageFetchers, jobs->size());
  for (std::size_t worker = 0; worker < workers; ++worker) spawn(inline_image_worker(generation, jobs));
}

Task<void> Controller::inline_image_worker(std::int64_t generation, std::shared_ptr<std::deque<InlineImageJob>> jobs) {
  const auto services = action_services_;
  while (!jobs->empty() && generation == open_generation_) {
    auto job = std::move(jobs->front());
    jobs->pop_front();
    const auto key = inline_image_cache_key(state_.active_account, job.message_id, job.content_id);
    std::optional<std::string> bytes;
    if (key && services->cache_read) {
      auto cached = co_await services->cache_read(*key);
      if (cached.ok()) bytes = std::move(cached).value();
    }
    if (!bytes) {
      std::string message_id = job.message_id;
      std::string part_id = job.part_id;
      auto fetched = co_await services->fetch_attachment(std::move(message_id), std::move(part_id));
      if (!fetched.ok()) {
        if (generation == open_generation_)
          log("inline", job.mime + " " + job.message_id + ": " + fetched.error().message());
        continue;
      }
      bytes = google::text::base64url_decode(fetched.value());
      if (key && services->cache_write) {
        auto writing = [](std::shared_ptr<ActionServices> cache, std::string entry, std::string data) -> Task<void> {
          auto written = co_await cache->cache_write(std::move(entry), std::move(data), kInlineImageCacheBytes);
          (void)written;  // a cache that cannot take it only costs a fetch next time
        };
        spawn(writing(services, *key, *bytes));
      }
    }
    if (generation != open_generation_) co_return;
    auto message = std::find_if(state_.messages.begin(), state_.messages.end(),
                                [&job](const nlohmann::json& row) { return row["id"] == job.message_id; });
    if (message == state_.messages.end()) continue;
    const std::map<std::string, google::text::InlineImage> image = {
        {job.content_id, {job.mime, google::text::base64url_encode_unpadded(*bytes)}}};
    (*message)["body_html"] = google::text::inline_images((*message)["body_html"].get<std::string>(), image);
    mark(Slice::kThread);
  }
}

}  // namespace veltrin::app
