// The disk cache for inline images: a flat folder `attcache` in the data folder holding one file per
// key, named by `safe_name`(key). A file's modification time is the entry's last use (a write, or a
// read through `read`), in whole seconds; when a write takes the folder past the caller's byte
// budget, the least recently used files are deleted. There is no index: every write lists the
// folder once.
//
// Threading: every operation may run on several pool threads at once without a lock. A write goes
// to a temporary file of its own and is renamed into place, so concurrent writes of one key leave
// exactly one complete payload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "host/command_table.h"

namespace veltrin::host {

inline constexpr std::string_view kCacheFolderName = "attcache";

struct CacheEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;  // since the Unix epoch; 0 when unknown
};

// The regular files of `folder` in listing order; other kinds and files whose details cannot be
// read are skipped. A folder that cannot be listed counts as empty.
std::vector<CacheEntry> cache_entries(const std::filesystem::path& folder);

// Which entries to delete so that the rest fit in `cap_bytes`: the oldest first, entries with equal
// times in listing order, and no more than needed. Answers positions in `entries`.
std::vector<std::size_t> eviction_victims(const std::vector<CacheEntry>& entries, std::uint64_t cap_bytes);

struct CacheStats {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

class DiskCache {
 public:
  explicit DiskCache(std::filesystem::path data_folder);

  // The entry's bytes, or nothing when there is none. Reading counts as use.
  Result<std::optional<std::string>> read(std::string_view key) const;
  // Stores `bytes` under `key` unless they alone exceed `cap_bytes`, then evicts down to the budget.
  Result<void> write(std::string_view key, std::string_view bytes, std::uint64_t cap_bytes) const;
  Result<CacheStats> stats() const;
  // Deletes every entry; answers the total size found when clearing began.
  Result<std::uint64_t> clear() const;

  // `attcache` in the data folder, created with its parents and set to mode 0700.
  Result<std::filesystem::path> folder() const;

 private:
  std::filesystem::path data_folder_;
};

// Registers `cache_read`, `cache_write`, `cache_stats` and `cache_clear`.
void register_cache_commands(CommandTable& table, std::filesystem::path data_folder);

}  // namespace veltrin::host
