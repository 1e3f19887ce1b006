// Turning a PDF or a rich-text document into plain text with an outside reader program, so the
// assistant can read attachments and linked documents.
//
// Each call writes the document into its own subfolder of the scratch folder `read` and removes
// that subfolder however the call ends. The reader's output is taken up to a cap: a longer
// document answers its first part followed by a cut-off line instead of failing.
//
// Threading: a coroutine on the core loop; the file work is offloaded to the pool. Calls may run
// at once; the process-wide `READ_SEQ` counter keeps their subfolders apart.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::host {

struct ReaderLimits {
  std::chrono::milliseconds read = std::chrono::seconds(120);  // to read the whole output
  std::chrono::milliseconds exit = std::chrono::seconds(10);   // to exit after closing it
  std::size_t output_bytes = 16u * 1024u * 1024u;
  std::size_t error_bytes = 8192;
};

inline constexpr const char* kCutOffLine = "\n\n[cut off here: the document is longer than this reader will take]";

// `how` is "pdf" or "rich".
Task<Result<std::string>> read_document(boost::asio::thread_pool& pool, std::filesystem::path read_folder,
                                        std::string how, std::string name, std::string data_b64,
                                        ReaderLimits limits = {});

}  // namespace veltrin::host
