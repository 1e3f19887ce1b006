/*
 * Implements the flat file cache with POSIX calls. Every public operation first gets the cache
 * folder through folder(), which creates it and forces mode 0700. A write lands in a uniquely
 * named temporary file, is renamed over the entry, and is followed by one listing of the folder,
 * whose entries eviction_victims ranks oldest first for deletion. A read bumps the file's times,
 * so use keeps an entry young. The only shared state is the counter that makes temporary names
 * unique.
 */
#include "host/cache/disk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "host/files/safe_name.h"

namespace veltrin::host {
namespace {

// The atomic fetch-and-increment gives each temporary name in this process a distinct number
// across threads, and the process id separates processes.
std::atomic<std::uint64_t> next_write{0};

std::string system_text(int error) {
  return std::strerror(error);
}

// A temporary name no other write uses, in the same folder so that the rename is atomic. It keeps
// the entry's name as far as it fits, which makes a file left by a crash recognisable.
std::string temporary_name(const std::string& entry_name) {
  std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(next_write++) + ".part";
  return entry_name.substr(0, utf8_prefix_length(entry_name, kMaxFileNameBytes - suffix.size())) + suffix;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL refuses an existing file, so two writes never share a temporary; mode 0600 keeps the
  // entry private.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return Error(system_text(errno));
  while (!bytes.empty()) {
    // write may store fewer bytes than asked, so the loop drops what was written and sends the
    // rest; EINTR retries without progress.
    ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(descriptor);
      return Error(system_text(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  if (::close(descriptor) != 0) return Error(system_text(errno));
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return Error(system_text(errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(descriptor);
      return Error(system_text(error));
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return bytes;
}

std::uint64_t total_size(const std::vector<CacheEntry>& entries) {
  return std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const CacheEntry& entry) { return sum + entry.size; });
}

}  // namespace

std::vector<CacheEntry> cache_entries(const std::filesystem::path& folder) {
  std::vector<CacheEntry> entries;
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return entries;
  for (const auto& item : listing) {
    struct stat details {};
    // lstat does not follow links, so links, folders and other non-regular files are never counted
    // or evicted; a file that vanishes after listing is skipped.
    if (::lstat(item.path().c_str(), &details) != 0 || !S_ISREG(details.st_mode)) continue;
    entries.push_back(CacheEntry{.path = item.path(),
                                 .size = static_cast<std::uint64_t>(details.st_size),
                                 .modified_seconds = static_cast<std::int64_t>(details.st_mtim.tv_sec)});
  }
  return entries;
}

// Example: sizes 10, 10 and 10 with times 7, 5 and 6 and cap 20 total 30. Sorted by time the order
// is 1, 2, 0, and deleting position 1 leaves 20, which fits, so the answer is {1}.
std::vector<std::size_t> eviction_victims(const std::vector<CacheEntry>& entries, std::uint64_t cap_bytes) {
  std::uint64_t total = total_size(entries);
  if (total <= cap_bytes) return {};
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // stable_sort keeps listing order among equal seconds, and sorting positions lets the answer
  // index the caller's vector.
  std::stable_sort(order.begin(), order.end(), [&entries](std::size_t left, std::size_t right) {
    return entries[left].modified_seconds < entries[right].modified_seconds;
  });
  std::vector<std::size_t> victims;
  for (std::size_t position : order) {
    if (total <= cap_bytes) break;
    victims.push_back(position);
    total -= entries[position].size;
  }
  return victims;
}

DiskCache::DiskCache(std::filesystem::path data_folder) : data_folder_(std::move(data_folder)) {}

Result<std::filesystem::path> DiskCache::folder() const {
  auto folder = data_folder_ / kCacheFolderName;
  std::error_code error;
  // create_directories succeeds when the folder exists. chmod runs every time, so a folder made
  // with other permissions is set to 0700.
  std::filesystem::create_directories(folder, error);
  if (error) return Error(error.message());
  if (::chmod(folder.c_str(), 0700) != 0) return Error(system_text(errno));
  return folder;
}

Result<std::optional<std::string>> DiskCache::read(std::string_view key) const {
  auto path = VELTRIN_TRY(folder()) / safe_name(key);
  std::error_code ignored;
  // Any error from this check, such as a missing file, answers an empty optional rather than an
  // error.
  if (!std::filesystem::is_regular_file(path, ignored)) return std::optional<std::string>();
  auto bytes = VELTRIN_TRY(read_file(path));
  // Reading is use: the entry becomes the most recently used. Failing to record that is harmless.
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
  return std::optional<std::string>(std::move(bytes));
}

Result<void> DiskCache::write(std::string_view key, std::string_view bytes, std::uint64_t cap_bytes) const {
  auto cache_folder = VELTRIN_TRY(folder());
  // An entry that alone exceeds the budget would evict everything and then itself.
  if (bytes.size() > cap_bytes) return {};

  std::string name = safe_name(key);
  // The temporary is in the cache folder itself, so the rename replaces the entry in one step and
  // a reader sees either the old or the new complete payload.
  auto temporary = cache_folder / temporary_name(name);
  if (auto written = write_file(temporary, bytes); !written.ok()) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), (cache_folder / name).c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return Error(system_text(error));
  }

  // The listing includes the entry just written and the temporaries of other writes still in
  // progress.
  auto entries = cache_entries(cache_folder);
  for (std::size_t victim : eviction_victims(entries, cap_bytes)) {
    // A file that cannot be deleted stays and is counted again by the next write.
    ::unlink(entries[victim].path.c_str());
  }
  return {};
}

Result<CacheStats> DiskCache::stats() const {
  auto entries = cache_entries(VELTRIN_TRY(folder()));
  return CacheStats{.bytes = total_size(entries), .files = entries.size()};
}

Result<std::uint64_t> DiskCache::clear() const {
  auto entries = cache_entries(VELTRIN_TRY(folder()));
  // Unlink failures are ignored, and such files still count in the answered total.
  for (const auto& entry : entries) ::unlink(entry.path.c_str());
  return total_size(entries);
}

}  // namespace veltrin::host
