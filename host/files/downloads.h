// Saving attachments and opening the saved copies.
//
// Bytes arrive as base64 from the page. A download goes to the user's download folder, to a path
// the user chose in the save dialog, or to the private scratch folder `open` from which the app
// opens documents. Names are cleaned with `safe_name` first; a name already taken in the folder
// gets " (2)", " (3)", … and no existing file is ever replaced, also when two saves of one name
// race (each candidate is created exclusively). Every written file carries the download mark, an
// extended attribute telling the desktop where the file came from; file systems without extended
// attributes still get the file.
//
// Opening is limited to the app's own copies in `open` and refuses every program or script type,
// so a mail cannot make the app start code with one click.
//
// Threading: `save_download` blocks (blocking pool); `open_download` is a coroutine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "host/platform/opener.h"

namespace veltrin::host {

// Standard or URL-safe base64, padded or not. Fails with "bad base64: <reason>".
Result<std::string> decode_b64(std::string_view text);

// `name` with the extension the MIME type stands for, unless it already has a plausible one.
std::string with_extension(std::string_view name, const std::optional<std::string>& mime);

// "<stem> (<n>).<extension>", at most 255 bytes.
std::string numbered(std::string_view name, int n);

// False for names without an extension and for program and script types.
bool safe_to_open(const std::filesystem::path& file);

// The user's download folder: XDG_DOWNLOAD_DIR from `environment_value`, else the one named in
// `user-dirs.dirs` of the configuration folder, else ~/Downloads. Fails when HOME is unset.
Result<std::filesystem::path> user_download_folder(const std::function<const char*(const char*)>& environment_value);

struct SaveRequest {
  std::string name;
  std::string data_b64;
  std::optional<std::uint64_t> expected_size;
  std::optional<std::string> dest;  // none: downloads; "temp": the `open` folder; else a path
  std::optional<std::string> mime;
};

struct DownloadFolders {
  std::filesystem::path open;  // the scratch folder `open`
  std::function<Result<std::filesystem::path>()> downloads;
};

// Writes the file and answers its path.
Result<std::string> save_download(const DownloadFolders& folders, const SaveRequest& request);

Task<Result<void>> open_download(std::filesystem::path open_folder, std::string path, Opener opener);

}  // namespace veltrin::host
