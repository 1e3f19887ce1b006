/*
 * Tests DiskCache against a real temporary folder whose data folder is nested two levels down. On
 * disk it observes folder creation with parents, the 0700 mode, key cleaning, the size budget,
 * least-recently-used eviction, the skipping of non-regular files and concurrent writers. Helpers
 * set file times to exact seconds and list names sorted for stable comparisons.
 */
#include "host/cache/disk_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/base/testing/temporary_folder.h"

namespace veltrin::host {
namespace {

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

void set_modified_seconds(const std::filesystem::path& path, std::int64_t seconds) {
  // Sets the access and modification times to the same whole second; eviction looks only at the
  // modification second.
  timespec times[2] = {{.tv_sec = seconds, .tv_nsec = 0}, {.tv_sec = seconds, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct CacheFixture : testing::Test {
  TemporaryFolder data;
  // The nested data folder does not exist yet, which shows that folder() creates its parents.
  DiskCache cache{data.path() / "nested" / "data"};
  std::filesystem::path folder = data.path() / "nested" / "data" / "attcache";
};

using DiskCacheTest = CacheFixture;

TEST_F(DiskCacheTest, ReadAnswersNothingUntilWrittenAndThenTheExactBytes) {
  auto missing = cache.read("a1__m1__c1");
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_EQ(missing.value(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "the folder is created on first use";
  struct stat details {};
  ASSERT_EQ(::stat(folder.c_str(), &details), 0);
  EXPECT_EQ(details.st_mode & 0777, 0700u);

  // The explicit length keeps the embedded zero byte, where a plain C string would end.
  std::string payload("\x89PNG\0\r\n\xff", 8);
  ASSERT_TRUE(cache.write("a1__m1__c1", payload, 1000).ok());
  auto read = cache.read("a1__m1__c1");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), payload);
  // A successful write leaves no temporary file behind.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"a1__m1__c1"}) << "a temporary file was left";
}

TEST_F(DiskCacheTest, KeysAreCleanedLikeFileNames) {
  // Only the last path component names the entry, so the file lands in the cache folder as
  // img.png.
  ASSERT_TRUE(cache.write("../../outside/img.png", "data", 1000).ok());
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"img.png"});
  EXPECT_EQ(cache.read("elsewhere/img.png").value(), "data") << "only the last component names the entry";

  std::string long_key(300, 'k');
  ASSERT_TRUE(cache.write(long_key, "long", 1000).ok()) << "the temporary name must fit as well";
  EXPECT_EQ(cache.read(long_key).value(), "long");
}

TEST_F(DiskCacheTest, APayloadLargerThanTheBudgetIsNotStored) {
  // Ten bytes equal the cap of 10 and are stored. Twenty exceed it, so the write answers success
  // without touching the existing entry or creating a new one.
  ASSERT_TRUE(cache.write("kept", "0123456789", 10).ok());
  auto written = cache.write("kept", std::string(20, 'x'), 10);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(cache.read("kept").value(), "0123456789");
  ASSERT_TRUE(cache.write("new", std::string(20, 'x'), 10).ok());
  EXPECT_EQ(cache.read("new").value(), std::nullopt);
}

TEST_F(DiskCacheTest, EvictsTheLeastRecentlyUsedEntriesDownToTheBudget) {
  struct Case {
    const char* name;
    bool read_oldest_first;
    std::vector<std::string> survivors;
  };
  const Case cases[] = {
      {"the oldest goes", false, {"d", "e2", "e3"}},
      {"a read entry is young again", true, {"d", "e1", "e3"}},
  };
  // First case: e1, e2 and e3 hold 10 bytes each with times t+1 to t+3, 30 bytes in all, which
  // fits. Writing d brings the total to 40, so the oldest, e1, is deleted to reach 30. In the
  // second case the read gives e1 the current time, later than these fixed times, so e2 goes
  // instead.
  const std::int64_t t = 1'700'000'000;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_TRUE(cache.clear().ok());
    for (int index = 1; index <= 3; ++index) {
      ASSERT_TRUE(cache.write("e" + std::to_string(index), "0123456789", 30).ok());
      set_modified_seconds(folder / ("e" + std::to_string(index)), t + index);
    }
    if (test.read_oldest_first) {
      ASSERT_TRUE(cache.read("e1").ok());
    }
    ASSERT_TRUE(cache.write("d", "0123456789", 30).ok());
    EXPECT_EQ(names_in(folder), test.survivors);
  }
}

TEST(CacheEviction, TakesTheOldestFirstAndKeepsListingOrderForEqualTimes) {
  auto entry = [](const char* name, std::uint64_t size, std::int64_t seconds) {
    return CacheEntry{.path = name, .size = size, .modified_seconds = seconds};
  };
  struct Case {
    std::vector<CacheEntry> entries;
    std::uint64_t cap;
    std::vector<std::size_t> victims;
  };
  // With z(4,5), a(10,5), m(1,9) and cap 4, the total 15 falls to 11 after z and to 1 after a, so
  // {0, 1}. A zero-size oldest entry is still taken, since deletion follows time order until the
  // total fits.
  const Case cases[] = {
      {{entry("a", 10, 5), entry("b", 10, 6)}, 20, {}},
      {{entry("a", 10, 7), entry("b", 10, 5), entry("c", 10, 6)}, 20, {1}},
      {{entry("a", 10, 7), entry("b", 10, 5), entry("c", 10, 6)}, 5, {1, 2, 0}},
      // Equal seconds: the listing decides, not the name or the size.
      {{entry("z", 4, 5), entry("a", 10, 5), entry("m", 1, 9)}, 11, {0}},
      {{entry("z", 4, 5), entry("a", 10, 5), entry("m", 1, 9)}, 4, {0, 1}},
      {{entry("a", 0, 1), entry("b", 30, 2)}, 25, {0, 1}},
      {{}, 0, {}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(eviction_victims(test.entries, test.cap), test.victims) << "cap " << test.cap;
  }
}

TEST_F(DiskCacheTest, StatsAndClearCountRegularFilesOnly) {
  auto cleared = cache.clear();
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared.value(), 0u);
  EXPECT_EQ(cache.stats().value().bytes, 0u);
  EXPECT_EQ(cache.stats().value().files, 0u);

  ASSERT_TRUE(cache.write("one", "12345", 1000).ok());
  ASSERT_TRUE(cache.write("two", "1234567", 1000).ok());
  std::ofstream(folder / "crashed.part") << "abc";  // left by a crash: an ordinary entry
  std::filesystem::create_directory(folder / "not-an-entry");
  // The directory and the link are skipped, so stats sees 5 + 7 + 3 = 15 bytes in 3 files and
  // clear leaves both in place.
  std::filesystem::create_symlink(folder / "one", folder / "link");

  auto stats = cache.stats();
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats.value().bytes, 15u);
  EXPECT_EQ(stats.value().files, 3u);
  EXPECT_EQ(cache.clear().value(), 15u);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"link", "not-an-entry"}));
}

TEST_F(DiskCacheTest, ConcurrentWritesOfOneKeyLeaveOneCompletePayload) {
  // A cap of 64 payloads stays above the entry plus all eight writers' temporaries, so eviction
  // never interferes and the survivor must be one writer's payload in full.
  constexpr int kWriters = 8;
  constexpr std::size_t kPayloadBytes = 256 * 1024;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      std::string payload(kPayloadBytes, static_cast<char>('a' + writer));
      for (int round = 0; round < 10; ++round) {
        if (!cache.write("shared", payload, 64 * kPayloadBytes).ok()) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"shared"});
  std::string stored = bytes_of(folder / "shared");
  ASSERT_EQ(stored.size(), kPayloadBytes);
  EXPECT_EQ(stored.find_first_not_of(stored.front()), std::string::npos) << "payloads were mixed";
}

TEST(DiskCache, AFolderThatCannotBeCreatedFailsWithTheSystemText) {
  TemporaryFolder data;
  // A regular file where the data folder should be makes folder creation fail with ENOTDIR, and
  // every operation fails because each begins with folder().
  std::ofstream(data.path() / "file") << "x";
  DiskCache cache(data.path() / "file");
  auto read = cache.read("key");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), std::strerror(ENOTDIR));
  EXPECT_FALSE(cache.write("key", "x", 10).ok());
  EXPECT_FALSE(cache.stats().ok());
  EXPECT_FALSE(cache.clear().ok());
}

}  // namespace
}  // namespace veltrin::host
