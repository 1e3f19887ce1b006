/*
 * Routes each assistant model call through one sequence: `runPrompt` reads the settings, refuses
 * when sending is switched off, resolves the model from any per-task tier, and asks the
 * `AgentHost` to run the claude or codex CLI. It then records an `AiReceipt` on every outcome and
 * a usage row only on success. Each public call takes its own account scope from `store_` when it
 * starts, and passes that scope to every store access it makes. Agent statuses are kept per
 * provider in `statuses_` and reused for `kAgentStatusTtlMs`; `refreshAgentStatus` and
 * `agentLogin` empty that map. `cachedAiResult` keeps one row per thread and kind in the `ai`
 * table, and calls its producer only on a miss.
 */
#include "core/assistant/model_dispatch.h"

#include "core/assistant/models.h"
#include "core/assistant/prompt_text.h"
#include "core/store/settings.h"
#include "core/store/settings_store.h"

// g++ 12 reports Asio's coroutine frames as a mismatched new/delete; the frame is allocated and
// freed by the same promise type, so the warning is a false alarm.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veltrin::assistant {

// The per-call view of the preferences: the raw prefs plus the three values dispatch reads, each
// with its default already applied.
struct ModelDispatch::Settings {
  store::Prefs prefs;
  std::string provider;
  std::string tier;
  bool sendToModel = true;
};

namespace {

// A missing key or a value of any other JSON type gives the fallback, so a number stored under
// "model" reads as the fallback tier.
std::string text_setting(const store::Prefs& prefs, const char* key, const char* fallback) {
  auto found = prefs.find(key);
  return found != prefs.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

}  // namespace

// Keeps references only, so the stores, host and clock must outlive the dispatch.
ModelDispatch::ModelDispatch(store::GlobalStore& global, store::Store& store, AgentHost& host, Clock& clock)
    : global_(global), store_(store), host_(host), clock_(clock) {}

Task<Result<ModelDispatch::Settings>> ModelDispatch::settings(store::AccountScope& scope) {
  // The scope is checked before any read, so a scope from an account that is no longer current
  // fails here instead of loading prefs.
  VELTRIN_CO_TRY(scope.check());
  auto loaded = co_await store::loadPrefs(global_, store_);
  Settings current;
  current.prefs = VELTRIN_CO_TRY(std::move(loaded));
  current.provider = text_setting(current.prefs, "provider", "claude");
  current.tier = text_setting(current.prefs, "model", "Balanced");
  auto send = current.prefs.find("sendToModel");
  // Only an explicit `false` turns sending off; a missing key or a non-boolean value such as the
  // string "false" leaves it on.
  current.sendToModel = send == current.prefs.end() || !send->is_boolean() || send->get<bool>();
  co_return current;
}

Task<void> ModelDispatch::record_receipt(store::AccountScope scope, AiReceipt receipt) {
  // The receipt is a record of the call, not part of it: a failed write does not fail the call.
  std::vector<store::Statement> statements = receiptStatements(receipt);
  auto written = co_await scope.batch(std::move(statements));
  (void)written;
}

// As with the receipt, the batch result is dropped, so a failed usage write never fails the call
// it measures.
Task<void> ModelDispatch::record_usage(store::AccountScope scope, CallUsage usage) {
  std::vector<store::Statement> upsert = {usageUpsert(usage)};
  auto written = co_await scope.batch(std::move(upsert));
  (void)written;
}

Task<Result<std::string>> ModelDispatch::runPrompt(PromptRequest request) {
  store::AccountScope scope = store_.accountScope();
  auto loaded = co_await settings(scope);
  Settings current = VELTRIN_CO_TRY(std::move(loaded));

  AiReceipt receipt;
  receipt.ts = clock_.now_ms();
  receipt.task = request.task.empty() ? std::string(kOtherTask) : request.task;
  receipt.provider = current.provider;
  receipt.model = request.model;
  receipt.threadIds = request.threadIds;
  // The privacy check comes before the override lookup and the host call, so with sending off
  // nothing leaves the process, yet a failed receipt still records the attempt.
  if (!current.sendToModel) {
    receipt.failed = true;
    receipt.error = std::string(kPrivacyOffMessage);
    co_await record_receipt(scope, receipt);
    co_return Error(std::string(kPrivacyOffMessage));
  }

  std::string model = request.model;
  // A stored per-task value replaces the requested model only when it is a known tier. For
  // example, with provider "codex", a "Search" call reads the key for "Ask", and a stored
  // "Fastest" gives "gpt-5.6-luna". A store error here fails the call before anything is sent.
  if (auto task = overrideTask(request.task)) {
    auto stored = co_await scope.kvGet(store::task_model_key(current.provider, *task));
    auto tier = VELTRIN_CO_TRY(std::move(stored));
    if (tier && isTier(*tier)) model = modelFor(current.provider, *tier);
  }
  // The receipt shows the model actually passed to the CLI, not the one requested.
  receipt.model = model;
  auto stored_dir = co_await scope.kvGet("cli_dir:" + current.provider);
  auto cli_dir = VELTRIN_CO_TRY(std::move(stored_dir));
  std::string config_dir = store::effective_config_dir(cli_dir, current.prefs, current.provider);

  AgentPrompt prompt;
  prompt.model = model;
  prompt.system = request.system;
  prompt.prompt = request.prompt;
  if (request.schema) prompt.schema = jsonText(*request.schema);
  // An empty directory leaves `configDir` unset, so the CLI falls back to its own.
  if (!config_dir.empty()) prompt.configDir = config_dir;
  bool codex = current.provider == "codex";
  Result<std::string> answered;
  if (codex) {
    answered = co_await host_.codex_prompt(std::move(prompt));
  } else {
    answered = co_await host_.claude_prompt(std::move(prompt));
  }

  receipt.sent = true;
  receipt.system = request.system;
  receipt.prompt = request.prompt;
  // Counts bytes, not characters: a 1200-byte system text and a 300-byte prompt record 1500.
  receipt.bytes = static_cast<std::int64_t>(request.system.size() + request.prompt.size());
  if (!answered.ok()) {
    // The status may be a cached one under a minute old; when it yields an availability message,
    // that message replaces the host's error.
    AgentStatus status = co_await currentAgentStatus();
    std::optional<std::string> unavailable = availabilityMessage(status, providerName(current.provider));
    Error error = unavailable ? AgentUnavailableError(*unavailable) : std::move(answered).error();
    if (unavailable) {
      // An agent that is missing or signed out passed nothing on to a model.
      receipt.sent = false;
      receipt.system.clear();
      receipt.prompt.clear();
      receipt.bytes = 0;
    }
    receipt.failed = true;
    receipt.error = error.message();
    co_await record_receipt(scope, receipt);
    co_return error;
  }

  ReadAnswer read;
  // A codex answer is used as the host returned it, while claude output must be read first, and a
  // read failure is recorded and returned like a host failure.
  if (codex) {
    read.answer = std::move(answered).value();
  } else {
    auto reading = readClaudeOutput(answered.value());
    if (!reading.ok()) {
      receipt.failed = true;
      receipt.error = reading.error().message();
      co_await record_receipt(scope, receipt);
      co_return std::move(reading).error();
    }
    read = std::move(reading).value();
  }
  co_await record_receipt(scope, receipt);
  // Usage is recorded only on this success path, after the receipt.
  co_await record_usage(scope,
                        measureCall(request.task, model, request.system, request.prompt, read.answer, read.record));
  co_return std::move(read.answer);
}

Task<Result<Json>> ModelDispatch::runJsonTask(PromptRequest request) {
  auto answered = co_await runPrompt(std::move(request));
  std::string answer = VELTRIN_CO_TRY(std::move(answered));
  co_return extractJson(answer);
}

Task<Result<Json>> ModelDispatch::cachedAiResult(std::string threadId, std::string kind, std::string key,
                                                 Producer produce) {
  store::AccountScope scope = store_.accountScope();
  // The key is part of the lookup, so a row stored under another key counts as a miss.
  std::vector<store::SqlValue> lookup = {threadId, kind, key};
  auto found =
      co_await scope.one("SELECT json FROM ai WHERE thread_id = $1 AND kind = $2 AND key = $3", std::move(lookup));
  auto row = VELTRIN_CO_TRY(std::move(found));
  if (row) {
    // A stored value that `parseBoundedJson` rejects is treated as a miss and produced again.
    if (auto cached = parseBoundedJson(row->text("json"))) co_return std::move(*cached);
  }
  // The producer runs only on a miss; its failure returns before anything is written.
  auto producing = produce();
  auto produced = co_await std::move(producing);
  Json value = VELTRIN_CO_TRY(std::move(produced));
  std::vector<store::SqlValue> stored = {threadId, kind, key, jsonText(value), clock_.now_ms()};
  // The conflict target is (thread_id, kind), so a new key replaces the old row: a result stored
  // under "k1" and requested under "k2" is produced again and kept under "k2". A failed write
  // fails the call even though a value was produced.
  auto written = co_await scope.run(
      "INSERT INTO ai (thread_id, kind, key, json, ts) VALUES ($1, $2, $3, $4, $5) "
      "ON CONFLICT(thread_id, kind) DO UPDATE SET key = excluded.key, json = excluded.json, ts = excluded.ts",
      std::move(stored));
  VELTRIN_CO_TRY(std::move(written));
  co_return value;
}

Task<Result<std::string>> ModelDispatch::defaultModel() {
  store::AccountScope scope = store_.accountScope();
  auto loaded = co_await settings(scope);
  Settings current = VELTRIN_CO_TRY(std::move(loaded));
  // For example, "codex" with "Balanced" gives "gpt-5.6-terra".
  co_return modelFor(current.provider, current.tier);
}

Task<Result<std::string>> ModelDispatch::deepModel() {
  store::AccountScope scope = store_.accountScope();
  auto loaded = co_await settings(scope);
  Settings current = VELTRIN_CO_TRY(std::move(loaded));
  co_return modelFor(current.provider, "Deepest");
}

Task<AgentStatus> ModelDispatch::agentStatus(std::string provider) {
  std::int64_t now = clock_.now_ms();
  // A cached status is reused while younger than `kAgentStatusTtlMs`: read at 1000 ms, it serves
  // until 60999 ms and is read again at 61000.
  if (auto cached = statuses_.find(provider);
      cached != statuses_.end() && now - cached->second.read_ms < kAgentStatusTtlMs) {
    co_return cached->second.status;
  }
  // The configuration directory as for a prompt; when the settings cannot be read, the CLI's own.
  std::optional<std::string> config_dir;
  store::AccountScope scope = store_.accountScope();
  auto loaded = co_await settings(scope);
  // Failures reading the settings or the stored directory do not fail the status read; they only
  // leave the directory unset.
  if (loaded.ok()) {
    auto stored_dir = co_await scope.kvGet("cli_dir:" + provider);
    std::optional<std::string> cli_dir = stored_dir.ok() ? stored_dir.value() : std::nullopt;
    std::string dir = store::effective_config_dir(cli_dir, loaded.value().prefs, provider);
    if (!dir.empty()) config_dir = dir;
  }
  Result<std::string> answered;
  if (provider == "codex") {
    answered = co_await host_.codex_status(std::move(config_dir));
  } else {
    answered = co_await host_.claude_status(std::move(config_dir));
  }
  // A host error becomes a failed status, which is cached for the minute like any other.
  AgentStatus status =
      answered.ok() ? parseAgentStatus(answered.value()) : failedAgentStatus(answered.error().message());
  // The stamp is taken after the host returns, so the minute counts from the end of the read.
  statuses_[provider] = CachedStatus{clock_.now_ms(), status};
  co_return status;
}

Task<AgentStatus> ModelDispatch::currentAgentStatus() {
  store::AccountScope scope = store_.accountScope();
  auto loaded = co_await settings(scope);
  // Falls back to "claude" when the settings cannot be read, the same default `text_setting`
  // applies.
  std::string provider = loaded.ok() ? loaded.value().provider : std::string("claude");
  co_return co_await agentStatus(std::move(provider));
}

Task<AgentStatus> ModelDispatch::refreshAgentStatus() {
  // Clears every provider, so the next `agentStatus` call for any provider goes to the host.
  statuses_.clear();
  co_return co_await currentAgentStatus();
}

Task<Result<AgentStatus>> ModelDispatch::agentLogin() {
  store::AccountScope scope = store_.accountScope();
  auto loaded = co_await settings(scope);
  Settings current = VELTRIN_CO_TRY(std::move(loaded));
  // Sign-in always uses the claude directory key and host call, whatever provider the settings
  // name.
  auto stored_dir = co_await scope.kvGet("cli_dir:claude");
  auto cli_dir = VELTRIN_CO_TRY(std::move(stored_dir));
  std::string dir = store::effective_config_dir(cli_dir, current.prefs, "claude");
  std::optional<std::string> config_dir;
  if (!dir.empty()) config_dir = dir;
  auto signed_in = co_await host_.claude_login(std::move(config_dir));
  VELTRIN_CO_TRY(std::move(signed_in));
  co_return co_await refreshAgentStatus();
}

// Returns the stored entry without checking its age and never calls the host.
std::optional<AgentStatus> ModelDispatch::cachedAgentStatus(const std::string& provider) const {
  auto cached = statuses_.find(provider);
  if (cached == statuses_.end()) return std::nullopt;
  return cached->second.status;
}

Task<Result<UsageReport>> ModelDispatch::readUsage() {
  store::AccountScope scope = store_.accountScope();
  co_return co_await assistant::readUsage(scope);
}

Task<Result<void>> ModelDispatch::resetUsage() {
  store::AccountScope scope = store_.accountScope();
  std::int64_t now = clock_.now_ms();
  co_return co_await assistant::resetUsage(scope, now);
}

Task<Result<std::vector<AiReceipt>>> ModelDispatch::readReceipts(int limit) {
  store::AccountScope scope = store_.accountScope();
  co_return co_await readAiReceipts(scope, limit);
}

Task<Result<std::string>> ModelDispatch::userContextBlock() {
  store::AccountScope scope = store_.accountScope();
  // A missing "user_context" value reads as no value, which `userContextText` turns into an empty
  // block.
  auto stored = co_await scope.kvGet("user_context");
  auto text = VELTRIN_CO_TRY(std::move(stored));
  co_return userContextText(text);
}

}  // namespace veltrin::assistant
