// Start-up and going live: the account and its store, the sign-in, the settings and the one-time
// repairs, then the outbox, sync, poll and snooze timers and the assistant cycle.
#include "core/app/controller.h"
#include "core/app/status_texts.h"
#include "core/store/startup_repairs.h"

namespace veltrin::app {
namespace {

// Upper bound passed to `cut` for any error message quoted in `first_run_note`, so a long error
// cannot flood the note.
constexpr std::size_t kNoteLimit = 120;

}  // namespace

void Controller::expect_binding() {
  parts_.store.expectBind();
}

// Chooses the start-up account from the stored rows and the saved active id, binds the store to it
// and only then saves it as active. Any failing step returns at once through `VELTRIN_CO_TRY`,
// before `state_` is touched. An adopted account is stored and also appended locally, so
// `state_.accounts` lists it without a second read.
Task<Result<void>> Controller::bind_account() {
  auto& global = parts_.global;
  auto accounts = VELTRIN_CO_TRY(global.accountRows());
  auto active = VELTRIN_CO_TRY(global.activeAccountId());
  auto choice = store::choose_startup_account(accounts, active);
  if (choice.adopt) {
    VELTRIN_CO_TRY(global.putAccount(choice.account));
    accounts.push_back(choice.account);
  }
  VELTRIN_CO_TRY(parts_.store.bindAccount(choice.account));
  VELTRIN_CO_TRY(global.setActiveAccountId(choice.account.id));
  state_.accounts = std::move(accounts);
  state_.active_account = choice.account.id;
  // Keys look like "unread:<id>", and `substr(7)` drops the seven-character prefix: "unread:a1" =
  // "5" gives `account_unread["a1"] = 5`. `atoll` yields 0 for a value that is not a number, and a
  // failed read leaves the counts unset.
  auto kv = global.globalKvAll();
  if (kv.ok()) {
    for (const auto& [key, value] : kv.value()) {
      if (key.starts_with("unread:")) state_.account_unread[key.substr(7)] = std::atoll(value.c_str());
    }
  }
  mark(Slice::kAccounts);
  co_return Result<void>();
}

Task<void> Controller::load_settings() {
  auto& global = parts_.global;
  auto& store = parts_.store;
  // A failed migration is only logged, and a failed load falls back to `default_prefs`, so
  // start-up always continues with some preferences.
  auto migrated = co_await store::runSettingsMigrations(global, store);
  if (!migrated.ok()) log("settings", migrated.error().message());
  auto loaded = co_await store::loadPrefs(global, store);
  store::Prefs prefs = loaded.ok() ? loaded.value() : store::default_prefs();
  settings_.emplace(parts_.executor, global, store, prefs);
  // The two one-time defaults, each remembered by its own kv key.
  store::Prefs changes = store::Prefs::object();
  auto collapse = co_await store.kvGet("collapse_default");
  // An ok read with an empty optional means the key was never written. The marker is written first
  // and the preference change is added only if that write succeeded.
  if (collapse.ok() && !collapse.value()) {
    auto set = co_await store.kvSet("collapse_default", "1");
    if (set.ok()) changes["newestOnly"] = true;
  }
  auto stay = co_await store.kvGet("stay_here_default");
  if (stay.ok() && !stay.value()) {
    auto set = co_await store.kvSet("stay_here_default", "1");
    if (set.ok()) changes["advance"] = "Stay here";
  }
  // A stored record with another key set than the full one is written back whole.
  auto stored = global.globalKvGet("prefs");
  bool rewrite = false;
  if (stored.ok()) {
    // Parsing without exceptions turns bad or absent text (a missing value parses as "") into a
    // non-object, which forces a rewrite.
    auto record = nlohmann::json::parse(stored.value().value_or(""), nullptr, false);
    const auto full = store::default_prefs();
    // A size mismatch alone misses a record with the same count but a different key; the loop
    // below catches that case.
    rewrite = !record.is_object() || record.size() != full.size();
    if (!rewrite) {
      for (const auto& [key, value] : full.items()) rewrite = rewrite || !record.contains(key);
    }
  }
  if (!changes.empty()) settings_->apply(changes);
  // The rewrite runs only when no one-time default was applied in this pass.
  if (rewrite && changes.empty()) {
    auto saved = store::savePrefs(global, store::parse_prefs(stored.value().value_or("")));
    if (!saved.ok()) log("settings", saved.error().message());
  }
  state_.prefs = settings_->current();
  state_.text_scale = store::interface_zoom(state_.prefs);
  mark(Slice::kSettings);
  mark(Slice::kAppearance);
  resolve_theme();
  co_await store::runStartupRepairs(store, store::startup_repairs());
}

// "Dark" and "Light" are taken as they are; "System", any other value or a missing key follows
// `system_dark` (System with a dark system gives "dark"). The scale changes only when the
// preferences carry "fontSize". When neither value changes, nothing is marked.
void Controller::resolve_theme() {
  const std::string setting = state_.prefs.is_object() ? state_.prefs.value("theme", "System") : "System";
  std::string resolved = setting == "Dark"    ? "dark"
                         : setting == "Light" ? "light"
                         : state_.system_dark ? "dark"
                                              : "light";
  const double scale = state_.prefs.is_object() && state_.prefs.contains("fontSize")
                           ? store::interface_zoom(state_.prefs)
                           : state_.text_scale;
  if (resolved == state_.theme && scale == state_.text_scale) return;
  state_.theme = std::move(resolved);
  state_.text_scale = scale;
  mark(Slice::kAppearance);
}

Task<void> Controller::start() {
  auto bound = co_await bind_account();
  // When binding fails, the store is released, settings are never loaded and boot still completes,
  // so the note can be shown.
  if (!bound.ok()) {
    parts_.store.abandonBind();
    state_.first_run_note = "Could not open your mailbox: " + cut(bound.error().message(), kNoteLimit);
    state_.booted = true;
    mark(Slice::kBoot);
    co_return;
  }
  co_await load_settings();
  auto account = *parts_.store.activeAccount();
  auto asking = parts_.has_sign_in(account);
  auto signed_in = co_await std::move(asking);
  // A failed Keychain read counts as signed out but still records a note; boot is marked done
  // either way, and only a signed-in start goes live.
  if (!signed_in.ok()) {
    state_.first_run_note =
        "Could not read your sign-in from the Keychain: " + cut(signed_in.error().message(), kNoteLimit);
    log("boot:keychain", signed_in.error().message());
  }
  state_.signed_in = signed_in.ok() && signed_in.value();
  state_.booted = true;
  mark(Slice::kBoot);
  if (state_.signed_in) co_await go_live();
}

Task<void> Controller::load_labels() {
  auto rows_read = co_await parts_.store.all("SELECT id, name, type FROM labels ORDER BY name");
  // A failed query keeps the previous labels and does not mark the slice.
  if (!rows_read.ok()) co_return;
  state_.labels.clear();
  for (const auto& row : rows_read.value()) {
    state_.labels.push_back({{"id", row.text("id")}, {"name", row.text("name")}, {"type", row.text("type")}});
  }
  mark(Slice::kLabels);
}

Task<void> Controller::load_identity() {
  // The epoch is captured before the address await; if another account was bound in the meantime,
  // the stale result is dropped at the check below.
  const auto epoch = parts_.store.accountEpoch();
  auto asking = parts_.account_address();
  auto address = co_await std::move(asking);
  if (!address.ok()) {
    log("boot:identity", address.error().message());
    co_return;
  }
  if (epoch != parts_.store.accountEpoch()) co_return;
  auto scope = parts_.store.accountScope();
  auto signature = co_await scope.kvGet("gmail_signature");
  auto picture = co_await scope.kvGet("my_picture");
  std::vector<store::SqlValue> args = {address.value()};
  // Finds the newest non-empty display name on a message sent from this address, compared
  // case-insensitively.
  auto name_row = co_await scope.one(
      "SELECT from_name FROM messages WHERE lower(from_addr) = lower($1) AND COALESCE(from_name, '') <> '' "
      "ORDER BY ts DESC LIMIT 1",
      std::move(args));
  const std::string name = name_row.ok() && name_row.value() ? name_row.value()->text("from_name") : "";
  std::string initials;
  std::size_t words = 0;
  // Takes the upper-cased first letter of at most two words, where a word starts at index 0 or
  // after a space: "ada  lovelace king" gives "AL".
  for (std::size_t index = 0; index < name.size() && words < 2; ++index) {
    if (name[index] != ' ' && (index == 0 || name[index - 1] == ' ')) {
      initials += static_cast<char>(std::toupper(static_cast<unsigned char>(name[index])));
      ++words;
    }
  }
  // With no usable name, the first character of the address is used instead, so "bob@x" gives "B".
  if (initials.empty() && !address.value().empty()) {
    initials = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(address.value()[0]))));
  }
  state_.identity = {{"address", address.value()},
                     {"name", name},
                     {"initials", initials},
                     {"picture", picture.ok() ? picture.value().value_or("") : ""},
                     {"signature", signature.ok() ? signature.value().value_or("") : ""}};
  mark(Slice::kIdentity);
  auto& active = *parts_.store.activeAccount();
  // The identity is already published; when the account record's address differs, it is stored
  // again and the account list is re-read. A failed put is only logged.
  if (active.address != address.value()) {
    auto record = active;
    record.address = address.value();
    auto put = parts_.global.putAccount(record);
    if (!put.ok()) log("account:identity", put.error().message());
    if (put.ok()) {
      auto rows = parts_.global.accountRows();
      if (rows.ok()) state_.accounts = rows.value();
      mark(Slice::kAccounts);
    }
  }
}

}  // namespace veltrin::app
