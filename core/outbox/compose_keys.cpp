#include "core/outbox/compose_keys.h"

#include <nlohmann/json.hpp>

namespace veltrin::outbox {
namespace {

constexpr std::string_view kComposePrefix = "local:compose";

}  // namespace

bool is_compose_key(std::string_view thread_key) {
  if (!thread_key.starts_with(kComposePrefix)) return false;
  std::string_view rest = thread_key.substr(kComposePrefix.size());
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() == 1) return false;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string compose_slot(std::string_view thread_key) {
  std::string_view rest = thread_key.substr(kComposePrefix.size());
  return rest.empty() ? std::string() : std::string(rest.substr(1));
}

std::map<std::string, std::string> read_compose_draft_ids(const std::optional<std::string>& stored) {
  std::map<std::string, std::string> ids;
  if (!stored || stored->empty()) return ids;
  auto parsed = nlohmann::json::parse(*stored, nullptr, false);
  if (parsed.is_object()) {
    for (const auto& [slot, id] : parsed.items()) {
      if (id.is_string() && !id.get_ref<const std::string&>().empty()) ids[slot] = id.get<std::string>();
    }
    return ids;
  }
  ids[""] = *stored;
  return ids;
}

std::string write_compose_draft_ids(const std::map<std::string, std::string>& ids) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [slot, id] : ids) object[slot] = id;
  return object.dump();
}

Task<Result<std::optional<std::string>>> recorded_draft_id(store::AccountScope& scope, std::string thread_key) {
  if (is_compose_key(thread_key)) {
    auto stored_read = co_await scope.kvGet(std::string(kComposeDraftIdKey));
    auto stored = VELTRIN_CO_TRY(std::move(stored_read));
    auto ids = read_compose_draft_ids(stored);
    auto found = ids.find(compose_slot(thread_key));
    if (found == ids.end()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(found->second);
  }
  std::vector<store::SqlValue> args = {thread_key};
  auto found = co_await scope.one("SELECT draft_id FROM threads WHERE id = $1", std::move(args));
  auto row = VELTRIN_CO_TRY(std::move(found));
  if (!row || row->is_null("draft_id") || row->text("draft_id").empty()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(row->text("draft_id"));
}

Task<Result<void>> record_draft_id(store::AccountScope& scope, std::string thread_key,
                                   std::optional<std::string> draft_id) {
  if (is_compose_key(thread_key)) {
    auto stored_read = co_await scope.kvGet(std::string(kComposeDraftIdKey));
    auto stored = VELTRIN_CO_TRY(std::move(stored_read));
    auto ids = read_compose_draft_ids(stored);
    if (draft_id) {
      ids[compose_slot(thread_key)] = *draft_id;
    } else {
      ids.erase(compose_slot(thread_key));
    }
    auto written = co_await scope.kvSet(std::string(kComposeDraftIdKey), write_compose_draft_ids(ids));
    VELTRIN_CO_TRY(std::move(written));
    co_return Result<void>();
  }
  std::vector<store::SqlValue> args = {thread_key, draft_id ? store::SqlValue(*draft_id) : store::sql_null()};
  auto updated = co_await scope.run("UPDATE threads SET draft_id = $2 WHERE id = $1", std::move(args));
  VELTRIN_CO_TRY(std::move(updated));
  co_return Result<void>();
}

}  // namespace veltrin::outbox
