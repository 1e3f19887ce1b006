/*
 * Saves attachments handed over as base64 and limits which saved copies may be opened.
 * save_download decodes the data and checks its size, adds an extension from the MIME type when
 * the name lacks a plausible one, and cleans the name with safe_name. It then writes to a path the
 * save dialog chose, to the scratch folder for opening, or to the download folder under the first
 * free numbered name, marking each written file with its origin. open_download accepts only
 * regular files directly in that open folder whose extension is not a program type.
 */
#include "host/files/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/base/ascii.h"
#include "host/files/safe_name.h"
#include "host/process/scratch.h"
#include "host/process/text.h"

namespace veltrin::host {
namespace {

namespace fs = std::filesystem;

// Maps a URL-safe base64 symbol to its 6-bit value, or -1 for any other character; decode_b64
// turns '+' and '/' into '-' and '_' first.
int url_safe_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The extension of the last path component, as the file system sees it: none for "..", for a name
// without a dot and for a dot-file without another dot.
std::optional<std::string_view> extension_of(std::string_view name) {
  auto slash = name.rfind('/');
  std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (component == "..") return std::nullopt;
  auto dot = component.rfind('.');
  // Examples: "a/report.pdf" gives "pdf", ".bashrc" gives none, "archive.tar.gz" gives "gz", and
  // "name." gives an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

struct MimeExtension {
  std::string_view mime;
  std::string_view extension;
};

// Only these MIME types, compared after lowercasing and dropping any parameters, add an extension
// to a name.
constexpr std::array<MimeExtension, 21> kMimeExtensions = {{
    {"text/plain", "txt"},
    {"text/csv", "csv"},
    {"text/html", "html"},
    {"text/calendar", "ics"},
    {"image/png", "png"},
    {"image/gif", "gif"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
    {"image/heic", "heic"},
    {"image/tiff", "tiff"},
    {"image/svg+xml", "svg"},
    {"application/pdf", "pdf"},
    {"application/zip", "zip"},
    {"application/rtf", "rtf"},
    {"application/json", "json"},
    {"application/msword", "doc"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
}};

// Lowercase extensions that safe_to_open refuses; the file's extension is lowered before the
// search, so "RUN.SH" is refused too.
constexpr std::array<std::string_view, 50> kNeverOpened = {
    "app", "command",  "desktop", "sh",   "bash",        "zsh",      "csh",     "fish",     "pl",           "py",
    "rb",  "run",      "exe",     "bat",  "cmd",         "com",      "msi",     "scr",      "vbs",          "vbe",
    "js",  "jse",      "wsf",     "wsh",  "ps1",         "jar",      "so",      "dylib",    "dll",          "bin",
    "elf", "out",      "ko",      "scpt", "applescript", "workflow", "action",  "terminal", "mobileconfig", "pkg",
    "dmg", "appimage", "deb",     "rpm",  "webloc",      "fileloc",  "inetloc", "url",      "iqy",          "slk",
};

// A real extension is 1 to 8 ASCII letters or digits with at least one letter; "scan.2" fails, so
// with application/pdf it becomes "scan.2.pdf".
bool plausible_extension(std::string_view extension) {
  if (extension.empty() || extension.size() > 8) return false;
  bool has_letter = false;
  for (char c : extension) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return false;
    has_letter = has_letter || letter;
  }
  return has_letter;
}

// The download mark. Linux desktops read `user.xdg.origin.url` to tell where a file came from; the
// value names this app and the time of the save in hexadecimal seconds. Best effort.
void mark_downloaded(const fs::path& file) {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The 17-character prefix plus at most 16 hex digits fits well within the buffer.
  char value[64];
  int length = std::snprintf(value, sizeof value, "veltrin:download;%llx", static_cast<unsigned long long>(seconds));
  ::setxattr(file.c_str(), "user.xdg.origin.url", value, static_cast<std::size_t>(length), 0);
}

Result<void> write_all(int descriptor, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Error(std::strerror(errno));
    written += static_cast<std::size_t>(count);
  }
  return {};
}

// Writes `bytes` to an already opened file, closes it and marks it.
Result<void> finish_marked(int descriptor, const fs::path& file, std::string_view bytes) {
  auto written = write_all(descriptor, bytes);
  // The descriptor is closed even after a failed write, the write error wins over a close error,
  // and the mark is set only when both succeed.
  int closed = ::close(descriptor);
  if (!written) return written;
  if (closed != 0) return Error(std::strerror(errno));
  mark_downloaded(file);
  return {};
}

// Writes a new file in `folder` under `name` or the first free numbered form of it. Exclusive
// creation makes a name taken by a concurrent save count as taken.
Result<fs::path> write_new_numbered(const fs::path& folder, const std::string& name, std::string_view bytes) {
  // Example: for "a.pdf", n=1 tries "a.pdf", then "a (2).pdf", "a (3).pdf" and so on; once all 999
  // names are taken, the EEXIST text is returned.
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = folder / (n == 1 ? name : numbered(name, n));
    // With O_CREAT and O_EXCL, a name that exists in any form, a symbolic link included, fails
    // with EEXIST and is skipped as taken instead of being written through.
    int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return Error(std::strerror(errno));
    }
    VELTRIN_TRY(finish_marked(descriptor, candidate, bytes));
    return candidate;
  }
  return Error(std::strerror(EEXIST));
}

// Reads the first XDG_DOWNLOAD_DIR line, even a malformed one: the value must be in double quotes,
// a leading $HOME becomes home (with "/home/u", "$HOME/Files" gives "/home/u/Files"), and the
// result must be absolute.
std::optional<fs::path> download_folder_from_user_dirs(const fs::path& user_dirs, const std::string& home) {
  std::ifstream stream(user_dirs);
  for (std::string line; std::getline(stream, line);) {
    std::string_view text = trim(line);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!text.starts_with(kKey)) continue;
    text.remove_prefix(kKey.size());
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    std::string value(text.substr(1, text.size() - 2));
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    if (value.empty() || value.front() != '/') return std::nullopt;
    return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

// Decodes standard or URL-safe base64, with or without padding, by shifting 6 bits per symbol into
// an accumulator and emitting a byte whenever 8 are held. Example: "TWE" gives 18 bits, the two
// bytes "Ma" and 2 leftover bits, which must be zero.
Result<std::string> decode_b64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string decoded;
  decoded.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t offset = 0; offset < text.size(); ++offset) {
    char c = text[offset];
    // Standard base64 is read as its URL-safe twin.
    if (c == '+') c = '-';
    if (c == '/') c = '_';
    int value = url_safe_value(c);
    if (value < 0) {
      return Error("bad base64: invalid character " + std::to_string(static_cast<unsigned char>(text[offset])) +
                   " at offset " + std::to_string(offset));
    }
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      decoded.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  // After the padding is stripped, one symbol left over carries only 6 bits and can never complete
  // a byte.
  if (text.size() % 4 == 1) return Error("bad base64: invalid length");
  // Leftover bits must be zero, or the text was cut or altered.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    return Error("bad base64: invalid last symbol at offset " + std::to_string(text.size() - 1));
  }
  return decoded;
}

// Example: "invoice" with "Application/PDF; name=x" becomes "invoice.pdf", while "invoice.pdf" or
// an unknown type leaves the name unchanged.
std::string with_extension(std::string_view name, const std::optional<std::string>& mime) {
  if (!mime) return std::string(name);
  std::string type = to_ascii_lower(trim(std::string_view(*mime).substr(0, mime->find(';'))));
  auto found = std::find_if(kMimeExtensions.begin(), kMimeExtensions.end(),
                            [&](const MimeExtension& entry) { return entry.mime == type; });
  if (found == kMimeExtensions.end()) return std::string(name);
  auto extension = extension_of(name);
  if (extension && plausible_extension(*extension)) return std::string(name);
  return std::string(name) + "." + std::string(found->extension);
}

// Puts " (n)" before the extension and cuts the stem at a UTF-8 boundary so the whole name fits
// kMaxFileNameBytes; for example "a.pdf" with 2 becomes "a (2).pdf", and an empty name becomes
// "attachment (2)".
std::string numbered(std::string_view name, int n) {
  auto extension = extension_of(name);
  std::string_view stem = name;
  if (extension) stem = name.substr(0, name.size() - extension->size() - 1);
  if (stem.empty()) stem = "attachment";
  std::string suffix = " (" + std::to_string(n) + ")";
  if (extension) suffix += "." + std::string(*extension);
  // When the suffix alone fills the limit, room is zero and the stem is dropped entirely.
  std::size_t room = suffix.size() >= kMaxFileNameBytes ? 0 : kMaxFileNameBytes - suffix.size();
  return std::string(stem.substr(0, utf8_prefix_length(stem, room))) + suffix;
}

bool safe_to_open(const fs::path& file) {
  std::string file_name = file.filename().string();
  auto extension = extension_of(file_name);
  // A name with no extension, an empty one or invalid UTF-8 in it is refused outright.
  if (!extension || extension->empty() || !is_valid_utf8(*extension)) return false;
  std::string lowered = to_ascii_lower(*extension);
  return std::find(kNeverOpened.begin(), kNeverOpened.end(), lowered) == kNeverOpened.end();
}

// Order: an absolute XDG_DOWNLOAD_DIR, then user-dirs.dirs under an absolute XDG_CONFIG_HOME or
// ~/.config, then ~/Downloads; only HOME is required.
Result<fs::path> user_download_folder(const std::function<const char*(const char*)>& environment_value) {
  const char* home = environment_value("HOME");
  if (home == nullptr) return Error("environment variable not found");
  if (const char* configured = environment_value("XDG_DOWNLOAD_DIR"); configured != nullptr && configured[0] == '/') {
    return fs::path(configured);
  }
  const char* config_home = environment_value("XDG_CONFIG_HOME");
  fs::path config =
      config_home != nullptr && config_home[0] == '/' ? fs::path(config_home) : fs::path(home) / ".config";
  if (auto named = download_folder_from_user_dirs(config / "user-dirs.dirs", home)) return *named;
  return fs::path(home) / "Downloads";
}

Result<std::string> save_download(const DownloadFolders& folders, const SaveRequest& request) {
  std::string bytes = VELTRIN_TRY(decode_b64(request.data_b64));
  // A missing or zero expected size skips the check.
  if (request.expected_size && *request.expected_size != 0 && *request.expected_size != bytes.size()) {
    return Error("expected " + std::to_string(*request.expected_size) + " bytes, decoded " +
                 std::to_string(bytes.size()));
  }
  std::string name = safe_name(with_extension(request.name, request.mime));

  // dest has three cases: a path the user chose, "temp" for a copy to open, or nothing for the
  // download folder.
  if (request.dest && *request.dest != "temp") {
    fs::path chosen(*request.dest);
    std::error_code error;
    if (!fs::is_directory(chosen.parent_path(), error)) return Error("that folder is not there any more");
    // The save dialog has already asked whether to replace an existing file.
    int descriptor = ::open(chosen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return Error(std::strerror(errno));
    VELTRIN_TRY(finish_marked(descriptor, chosen, bytes));
    return chosen.string();
  }

  fs::path folder;
  if (request.dest) {
    folder = folders.open;
    VELTRIN_TRY(scratch_dir(folder));
  } else {
    folder = VELTRIN_TRY(folders.downloads());
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return Error(error.message());
  }
  fs::path written = VELTRIN_TRY(write_new_numbered(folder, name, bytes));
  return lossy_utf8(written.string());
}

// The arguments are taken by value because the coroutine can run after the caller's temporaries
// are gone. The parent check compares paths as written, so the file must be named directly inside
// open_folder.
Task<Result<void>> open_download(fs::path open_folder, std::string path, Opener opener) {
  fs::path file(path);
  std::error_code error;
  // A symbolic link is not one of the app's copies, whatever it points at.
  if (file.parent_path() != open_folder || !fs::is_regular_file(fs::symlink_status(file, error))) {
    co_return Error("that is not a downloaded attachment");
  }
  if (!safe_to_open(file)) co_return Error("that one is a program, not a document — save it and open it yourself");
  co_return co_await opener(std::move(file));
}

}  // namespace veltrin::host
