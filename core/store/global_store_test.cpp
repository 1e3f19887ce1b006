/*
 * Tests the account helper functions on in-memory records, and GlobalStore against a real file in
 * a temporary folder. The store tests check the upsert rule and the listing order, and check which
 * keys survive forgetting an account.
 */
#include "core/store/global_store.h"

#include <gtest/gtest.h>

#include "core/base/testing/temporary_folder.h"

namespace veltrin::store {
namespace {

// An empty address argument is replaced by one built from the id, so every test record has a
// non-empty address unless it is built directly.
AccountRecord record(std::string id, std::int64_t added, std::string address = "") {
  return make_account_record(id, address.empty() ? id + "@example.com" : address, added);
}

TEST(Accounts, NewIdsFillTheSmallestGap) {
  struct Case {
    std::vector<std::string> used;
    std::string expected;
  } cases[] = {
      {{}, "a1"}, {{"a1"}, "a2"}, {{"a2", "a3"}, "a1"}, {{"a1", "a3"}, "a2"}, {{"a1", "a2", "a10"}, "a3"},
  };
  for (const Case& c : cases) {
    std::vector<AccountRecord> accounts;
    for (const std::string& id : c.used) accounts.push_back(record(id, 0));
    EXPECT_EQ(new_account_id(accounts), c.expected);
  }
}

// Only a1 keeps the unsuffixed names. Every other id, a12 included, gets its id appended.
TEST(Accounts, TheFirstAccountKeepsTheFilesOfAnInstallationWithoutAccounts) {
  EXPECT_EQ(account_db_file("a1"), "veltrin.db");
  EXPECT_EQ(account_secret_key("a1"), "refresh_token");
  EXPECT_EQ(account_db_file("a2"), "veltrin-a2.db");
  EXPECT_EQ(account_secret_key("a12"), "refresh_token:a12");
}

TEST(Accounts, StartupChoice) {
  std::vector<AccountRecord> accounts = {record("a2", 100), record("a3", 50), record("a1", 50)};
  auto none = choose_startup_account({}, std::nullopt);
  EXPECT_TRUE(none.adopt);
  EXPECT_EQ(none.account.id, "a1");
  EXPECT_EQ(none.account.db_file, "veltrin.db");
  EXPECT_EQ(choose_startup_account(accounts, "a2").account.id, "a2");
  EXPECT_FALSE(choose_startup_account(accounts, "a2").adopt);
  // a9 is not among the rows, so the choice falls back to the oldest. a3 and a1 both have added
  // 50, and a1 wins on id.
  EXPECT_EQ(choose_startup_account(accounts, "a9").account.id, "a1") << "oldest by added, then id";
  EXPECT_EQ(choose_startup_account(accounts, std::nullopt).account.id, "a1");
}

TEST(Accounts, LookupByAddressIsTrimmedAndCaseInsensitive) {
  // The a2 record is built directly with an empty address, to show that an empty query never
  // matches it.
  std::vector<AccountRecord> accounts = {record("a1", 0, "ann@example.com"), {"a2", "", "veltrin-a2.db", "k", 0}};
  EXPECT_EQ(find_account_by_address(accounts, "  Ann@Example.COM ")->id, "a1");
  EXPECT_FALSE(find_account_by_address(accounts, "").has_value()) << "an empty address matches nothing";
  EXPECT_FALSE(find_account_by_address(accounts, "   ").has_value());
  EXPECT_FALSE(find_account_by_address(accounts, "bob@example.com").has_value());
}

TEST(GlobalStore, AccountsAreListedByAddedThenIdAndReAddingOnlyUpdatesTheAddress) {
  TemporaryFolder folder;
  GlobalStore global(folder_database_access(folder.path()));
  ASSERT_TRUE(global.putAccount(record("a2", 10)).ok());
  ASSERT_TRUE(global.putAccount(record("a3", 5)).ok());
  ASSERT_TRUE(global.putAccount(record("a1", 10)).ok());
  // The change tries to alter the file, the key and the added time as well. Only the new address
  // should be stored.
  AccountRecord changed{"a3", "new@example.com", "other.db", "other-key", 99};
  ASSERT_TRUE(global.putAccount(changed).ok());

  auto rows = global.accountRows();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows.value().size(), 3u);
  // a3 keeps added 5 from its first put, so it is listed first, and its file and key are still the
  // ones derived from its id.
  EXPECT_EQ(rows.value()[0], (AccountRecord{"a3", "new@example.com", "veltrin-a3.db", "refresh_token:a3", 5}));
  EXPECT_EQ(rows.value()[1].id, "a1");
  EXPECT_EQ(rows.value()[2].id, "a2");
}

TEST(GlobalStore, ForgettingAnAccountRemovesItsUnreadCountButNotTheSettings) {
  TemporaryFolder folder;
  GlobalStore global(folder_database_access(folder.path()));
  ASSERT_TRUE(global.putAccount(record("a1", 1)).ok());
  ASSERT_TRUE(global.putAccount(record("a2", 2)).ok());
  ASSERT_TRUE(global.globalKvSet("unread:a2", "7").ok());
  ASSERT_TRUE(global.globalKvSet("unread:a1", "3").ok());
  ASSERT_TRUE(global.globalKvSet("prefs", "{}").ok());
  // The active account is set to the one about to be forgotten, to show that forgetting does not
  // clear it.
  ASSERT_TRUE(global.setActiveAccountId("a2").ok());
  ASSERT_TRUE(global.globalKvSet("prefs", "{\"theme\":\"Dark\"}").ok());

  ASSERT_TRUE(global.forgetAccount("a2").ok());
  auto all = global.globalKvAll().value();
  EXPECT_FALSE(all.contains("unread:a2"));
  EXPECT_EQ(all["unread:a1"], "3");
  EXPECT_EQ(all["prefs"], "{\"theme\":\"Dark\"}");
  // The active id still names the forgotten account, so resetting it is left to the caller.
  EXPECT_EQ(global.activeAccountId().value(), "a2");
  EXPECT_EQ(global.accountRows().value().size(), 1u);
}

}  // namespace
}  // namespace veltrin::store
