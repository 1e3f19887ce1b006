/*
 * Tests the settings rules and their storage. Parsing, repair, per-account validation, derived
 * values and config-dir checks run as pure functions. The fixture-based tests run the loaders, the
 * saver, task tiers and migrations against a store with an account. Expected records are built
 * with with(), which overlays changes on the defaults without any checks.
 */
#include "core/store/settings.h"

#include <gtest/gtest.h>

#include "core/store/settings_store.h"
#include "core/store/testing/store_fixture.h"

namespace veltrin::store {
namespace {

using nlohmann::json;
using testing::StoreFixture;

// Assigns raw values, so it can also build records that parse_prefs would reject.
Prefs with(json changes) {
  Prefs prefs = default_prefs();
  for (const auto& [key, value] : changes.items()) prefs[key] = value;
  return prefs;
}

TEST(SettingsParsing, DamagedOrForeignRecordsGiveTheDefaults) {
  // Covers empty text, invalid and truncated JSON, and valid JSON that is not an object.
  for (const char* text : {"", "not json", "[1,2]", "\"text\"", "42", "null", "{\"theme\":"}) {
    EXPECT_EQ(parse_prefs(text), default_prefs()) << text;
  }
}

TEST(SettingsParsing, LegacyNamesAndOutOfListValuesAreRepaired) {
  struct Case {
    const char* stored;
    json expected_changes;
  } cases[] = {
      {R"({"textSize":"Larger","summarise":false,"model":"Opus"})",
       {{"fontSize", "Large"}, {"summarize", false}, {"model", "Deepest"}}},
      {R"({"textSize":"Normal","fontSize":"Normal"})", {{"fontSize", "Normal"}}},
      {R"({"textSize":"Large"})", {{"fontSize", "Normal"}}},
      {R"({"summarise":"no","summarize":false})", {{"summarize", false}}},
      {R"({"fontSize":"Huge","hints":"yes","model":"Sonnet"})", json::object()},
      {R"({"model":"Haiku","theme":"Dark","unknown":1})", {{"model", "Fastest"}, {"theme", "Dark"}}},
      {R"({"configDirs":"oops","hours":"09:00 - 18:00"})", json::object()},
      {R"({"configDirs":{"claude":"/c"},"buffer":true})", {{"configDirs", {{"claude", "/c"}}}, {"buffer", true}}},
  };
  // In these cases a present fontSize blocks textSize and a non-boolean summarise is ignored.
  // Huge, yes, an hours value with a plain hyphen and a string configDirs each fail their rule and
  // keep the default, and unknown keys vanish.
  for (const Case& c : cases) {
    Prefs expected = with(c.expected_changes);
    // Sonnet is renamed to Balanced, so that case's expected record holds Balanced.
    if (std::string(c.stored).find("Sonnet") != std::string::npos) expected["model"] = "Balanced";
    EXPECT_EQ(parse_prefs(c.stored), expected) << c.stored;
  }
}

TEST(SettingsParsing, AccountValuesAreCheckedAgainstTheirKey) {
  Prefs global = with({{"sort", false}, {"tone", "Shorter"}});
  // sort is false globally, so every rejected or missing account value yields false. tone falls
  // back to the global Shorter.
  EXPECT_EQ(validate_account_value("sort", "true", global), true);
  EXPECT_EQ(validate_account_value("sort", "1", global), false) << "anything but true/false is ignored";
  EXPECT_EQ(validate_account_value("sort", std::nullopt, global), false);
  EXPECT_EQ(validate_account_value("tone", "Warmer", global), "Warmer");
  EXPECT_EQ(validate_account_value("tone", "Angry", global), "Shorter");
  EXPECT_EQ(validate_account_value("model", "Deepest", global), "Deepest");
}

TEST(SettingsDerived, ValuesFollowTheRecord) {
  EXPECT_DOUBLE_EQ(interface_zoom(with({{"fontSize", "Small"}})), 1);
  EXPECT_DOUBLE_EQ(interface_zoom(with({{"fontSize", "Normal"}})), 1.08);
  EXPECT_DOUBLE_EQ(interface_zoom(default_prefs()), 1.16);
  EXPECT_EQ(undo_delay_ms(with({{"undo", "5 seconds"}})), 5000);
  EXPECT_EQ(undo_delay_ms(with({{"undo", "30 seconds"}})), 30000);
  // The defaults are 09:00 – 18:00, 30 min and no buffer. The buffer flag adds 15 minutes.
  EXPECT_EQ(slot_options(default_prefs()), (SlotOptions{9, 18, 30, 0}));
  EXPECT_EQ(slot_options(with({{"hours", "08:00 – 16:00"}, {"duration", "45 min"}, {"buffer", true}})),
            (SlotOptions{8, 16, 45, 15}));
  EXPECT_EQ(slot_options(with({{"hours", "10:00 – 20:00"}, {"duration", "25 min"}})), (SlotOptions{10, 20, 25, 0}));
  // Immediately has no digit, so the delay is 0.
  EXPECT_EQ(mark_read_delay_ms(default_prefs()), 0);
  EXPECT_EQ(mark_read_delay_ms(with({{"markRead", "After 2s"}})), 2000);
  EXPECT_EQ(mark_read_delay_ms(with({{"markRead", "Manually"}})), -1);
  EXPECT_EQ(signature_text(default_prefs(), "Ann", "ann@example.com"), "");
  EXPECT_EQ(signature_text(with({{"signature", "Short"}}), "Ann", "ann@example.com"), "\n\n— Ann");
  EXPECT_EQ(signature_text(with({{"signature", "Short"}}), "", "ann@example.com"), "\n\n— ann@example.com");
  EXPECT_EQ(signature_text(with({{"signature", "Full"}}), "Ann", "ann@example.com"), "\n\n— Ann\nann@example.com");
}

TEST(SettingsConfigDir, PathsAreCheckedAndABadOneMeansTheDefault) {
  EXPECT_EQ(check_config_dir("~/x"), "Use a full path — ~ is not expanded here");
  EXPECT_EQ(check_config_dir(" relative/dir "), "Use a full path, starting with /");
  // The string is built with an explicit length so the NUL stays inside it.
  EXPECT_EQ(check_config_dir(std::string("/a\0b", 4)), "That path contains a character that cannot be used");
  EXPECT_FALSE(check_config_dir("  ").has_value());
  EXPECT_FALSE(check_config_dir(" /home/me/.claude ").has_value());

  Prefs prefs = with({{"configDirs", {{"claude", "/old/claude"}, {"codex", "~/codex"}}}});
  EXPECT_EQ(effective_config_dir(std::nullopt, prefs, "claude"), "/old/claude");
  // The empty CLI value beats the stored /old/claude.
  EXPECT_EQ(effective_config_dir(std::string(""), prefs, "claude"), "") << "an empty key still wins";
  EXPECT_EQ(effective_config_dir(std::string("/new"), prefs, "claude"), "/new");
  EXPECT_EQ(effective_config_dir(std::nullopt, prefs, "codex"), "") << "a failing path runs the CLI's default";
}

// --- stored settings -----------------------------------------------------------------------------

struct SettingsFixture : StoreFixture {
  SettingsFixture() : global(access) { bind("a1"); }
  void kv(const std::string& key, const std::string& value) { ASSERT_TRUE(run(store.kvSet(key, value)).ok()); }
  Prefs load() { return run(loadPrefs(global, store)).value(); }
  // Reads the raw global text and parses it, so checks see repaired values.
  Prefs stored_global() { return parse_prefs(global.globalKvGet("prefs").value().value_or("")); }
  GlobalStore global;
};

TEST(SettingsStore, TheAccountOverlayWinsAndTheTierFollowsTheProvider) {
  SettingsFixture fixture;
  // The global record says claude, Deepest and sort true. The account then overrides the provider,
  // sets a tier for each provider, and stores an invalid sort and a valid tone.
  ASSERT_TRUE(savePrefs(fixture.global, with({{"provider", "claude"}, {"model", "Deepest"}, {"sort", true}})).ok());
  fixture.kv("pref:provider", "codex");
  fixture.kv("model:codex", "Fastest");
  fixture.kv("model:claude", "Balanced");
  fixture.kv("pref:sort", "maybe");
  fixture.kv("pref:tone", "Warmer");
  Prefs prefs = fixture.load();
  EXPECT_EQ(prefs["provider"], "codex");
  // The account's provider is codex, so model:codex wins over the global Deepest and over
  // model:claude.
  EXPECT_EQ(prefs["model"], "Fastest");
  EXPECT_EQ(prefs["sort"], true) << "an invalid pref:sort falls back to the global value";
  EXPECT_EQ(prefs["tone"], "Warmer");

  fixture.kv("pref:provider", "claude");
  EXPECT_EQ(fixture.load()["model"], "Balanced");
  fixture.kv("model:claude", "Opus");
  // validate_account_value does not rename Opus, so the global Deepest comes back.
  EXPECT_EQ(fixture.load()["model"], "Deepest") << "an invalid tier falls back to the global model";
}

TEST(SettingsStore, TheLegacyAccountRecordSeedsTheGlobalStoreOnce) {
  SettingsFixture fixture;
  fixture.kv("prefs", R"({"theme":"Dark","textSize":"Larger"})");
  Prefs prefs = fixture.run(loadGlobalPrefs(fixture.global, fixture.store)).value();
  EXPECT_EQ(prefs["theme"], "Dark");
  EXPECT_EQ(prefs["fontSize"], "Large");
  // The legacy text is copied as it is; renaming happens only when it is parsed.
  EXPECT_EQ(fixture.global.globalKvGet("prefs").value(), R"({"theme":"Dark","textSize":"Larger"})");
  fixture.kv("prefs", R"({"theme":"Light"})");
  // Once the global record exists, later legacy edits are ignored.
  EXPECT_EQ(fixture.run(loadGlobalPrefs(fixture.global, fixture.store)).value()["theme"], "Dark");
}

TEST(SettingsStore, ChangesAreSavedInOrderAndAccountKeysStayOutOfTheGlobalRecord) {
  SettingsFixture fixture;
  SettingsSaver saver(fixture.context.get_executor(), fixture.global, fixture.store, fixture.load());
  int provider_changes = 0;
  saver.on_provider_changed([&] { ++provider_changes; });

  // Three batches are queued before the context runs, and the in-memory record already reflects
  // all of them.
  saver.apply({{"theme", "Dark"}, {"tone", "Warmer"}});
  saver.apply({{"provider", "codex"}, {"model", "Fastest"}});
  saver.apply({{"theme", "Light"}, {"model", "Deepest"}});
  EXPECT_EQ(saver.current()["theme"], "Light") << "the in-memory record changes at once";
  fixture.context.restart();
  fixture.context.run();

  Prefs global = fixture.stored_global();
  EXPECT_EQ(global["theme"], "Light");
  EXPECT_EQ(global["tone"], "Match me") << "tone must not reach the global record";
  EXPECT_EQ(fixture.run(fixture.store.kvGet("pref:tone")).value(), "Warmer");
  // The third batch's model is stored under codex, the provider current_ holds after the second
  // apply, so model:claude is never written.
  EXPECT_EQ(fixture.run(fixture.store.kvGet("model:codex")).value(), "Deepest");
  EXPECT_FALSE(fixture.run(fixture.store.kvGet("model:claude")).value().has_value());
  // Only the second batch sets provider.
  EXPECT_EQ(provider_changes, 1);
  EXPECT_FALSE(saver.busy());
}

TEST(SettingsStore, AFailedSaveIsDroppedAndTheNextOneStillRuns) {
  SettingsFixture fixture;
  SettingsSaver saver(fixture.context.get_executor(), fixture.global, fixture.store, fixture.load());
  // Fails every statement starting with INSERT INTO kv, so the pref:tone write fails and that
  // batch is dropped.
  fixture.fault = [](std::string_view sql) -> std::optional<std::string> {
    if (sql.starts_with("INSERT INTO kv")) return "disk I/O error";
    return std::nullopt;
  };
  saver.apply({{"tone", "Shorter"}});
  fixture.context.restart();
  fixture.context.run();
  fixture.fault = nullptr;
  saver.apply({{"density", "Bars"}});
  fixture.context.restart();
  fixture.context.run();
  EXPECT_EQ(saver.current()["tone"], "Shorter") << "the user's choice stays in memory";
  EXPECT_FALSE(fixture.run(fixture.store.kvGet("pref:tone")).value().has_value());
  // The next batch runs after the fault is cleared and still reaches the global record.
  EXPECT_EQ(fixture.stored_global()["density"], "Bars");
}

TEST(SettingsStore, TaskTiersAreStoredAndDefaultRemovesThem) {
  SettingsFixture fixture;
  ASSERT_TRUE(fixture.run(setTaskTier(fixture.store, "claude", "Ask", "Deepest")).ok());
  EXPECT_EQ(fixture.run(taskTier(fixture.store, "claude", "Ask")).value(), "Deepest");
  EXPECT_EQ(fixture.run(fixture.store.kvGet("taskmodel:claude:Ask")).value(), "Deepest");
  ASSERT_TRUE(fixture.run(setTaskTier(fixture.store, "claude", "Ask", "Default")).ok());
  EXPECT_FALSE(fixture.run(fixture.store.kvGet("taskmodel:claude:Ask")).value().has_value());
  // A legacy name stored directly is not a tier, so no override is reported.
  fixture.kv("taskmodel:codex:Sorting", "Opus");
  EXPECT_FALSE(fixture.run(taskTier(fixture.store, "codex", "Sorting")).value().has_value());
}

TEST(SettingsStore, OneOffMigrationsRunOnce) {
  SettingsFixture fixture;
  ASSERT_TRUE(savePrefs(fixture.global, with({{"newestOnly", false}, {"advance", "Next down"}})).ok());
  ASSERT_TRUE(fixture.run(runSettingsMigrations(fixture.global, fixture.store)).ok());
  EXPECT_EQ(fixture.stored_global()["newestOnly"], true);
  EXPECT_EQ(fixture.stored_global()["advance"], "Stay here");
  EXPECT_EQ(fixture.run(fixture.store.kvGet("collapse_default")).value(), "1");

  // The markers now exist, so the second run must leave these values alone.
  ASSERT_TRUE(savePrefs(fixture.global, with({{"newestOnly", false}, {"advance", "Next down"}})).ok());
  ASSERT_TRUE(fixture.run(runSettingsMigrations(fixture.global, fixture.store)).ok());
  EXPECT_EQ(fixture.stored_global()["newestOnly"], false) << "a later choice is the user's";
  EXPECT_EQ(fixture.stored_global()["advance"], "Next down");
}

}  // namespace
}  // namespace veltrin::store
