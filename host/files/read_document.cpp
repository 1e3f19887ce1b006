/*
 * Converts one document to plain text by writing it into a fresh scratch subfolder and running a
 * reader program on it. Decoding and writing run on the pool; then the kind picks a reader, tool
 * locates its program, and run_child runs it under the limits from ReaderLimits. The child's
 * ending is mapped to text or to an error naming the program. The Scratch object owns the
 * subfolder for the whole coroutine, so it goes away on every return path.
 */
#include "host/files/read_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base/ascii.h"
#include "host/files/downloads.h"
#include "host/files/safe_name.h"
#include "host/process/child_process.h"
#include "host/process/scratch.h"
#include "host/process/text.h"
#include "host/process/tool.h"

namespace veltrin::host {
namespace {

namespace fs = std::filesystem;

// Paired with the process id, it gives each call a subfolder name no other call in this process
// uses.
std::atomic<unsigned long long> READ_SEQ{0};

// The document's path goes between the two argument lists.
struct Reader {
  std::string program;
  std::vector<std::string> arguments_before_file;
  std::vector<std::string> arguments_after_file;
};

std::optional<Reader> reader_for(const std::string& how) {
  // The trailing "-" after the file makes pdftotext write to standard output instead of a text
  // file.
  if (how == "pdf") return Reader{"pdftotext", {"-layout", "-q", "-enc", "UTF-8"}, {"-"}};
  // Plain text on standard output, one paragraph per line as the document has it.
  if (how == "rich") return Reader{kRichTextReader, {"--to", "plain", "--wrap", "none"}, {}};
  return std::nullopt;
}

std::string text_of(std::string_view bytes) {
  std::string text = lossy_utf8(bytes);
  return std::string(trim(text));
}

// Decodes the document and writes it into a fresh subfolder of `read_folder`; answers the file.
Result<fs::path> write_document(const fs::path& subfolder, const std::string& name, const std::string& data_b64) {
  // Decoding comes first, so bad base64 fails before any folder exists.
  std::string bytes = VELTRIN_TRY(decode_b64(data_b64));
  VELTRIN_TRY(scratch_dir(subfolder.parent_path()));
  // mkdir fails when the subfolder already exists, so a call never writes into another call's
  // folder.
  if (::mkdir(subfolder.c_str(), 0700) != 0) return Error(std::strerror(errno));
  // safe_name keeps the file directly inside the subfolder; a name like "../../report.pdf" still
  // lands there.
  fs::path file = subfolder / safe_name(name);
  VELTRIN_TRY(write_new_file(file, bytes));
  return file;
}

}  // namespace

Task<Result<std::string>> read_document(boost::asio::thread_pool& pool, fs::path read_folder, std::string how,
                                        std::string name, std::string data_b64, ReaderLimits limits) {
  Scratch subfolder(read_folder / (std::to_string(::getpid()) + "-" + std::to_string(READ_SEQ.fetch_add(1))));
  auto write = [&subfolder, &name, &data_b64] { return write_document(subfolder.path(), name, data_b64); };
  // The lambda holds references into this frame; they stay valid because the coroutine waits here
  // until it finishes.
  auto file = co_await offload(pool, std::move(write));
  if (!file) co_return std::move(file).error();

  std::optional<Reader> reader = reader_for(how);
  // The kind is checked only after writing, so an unknown kind with bad data reports the bad
  // base64; the scratch subfolder still takes the written file with it.
  if (!reader) co_return Error("cannot read " + how);
  std::optional<fs::path> program = tool(reader->program);
  if (!program) co_return Error(not_installed_message(reader->program));

  ChildRequest request;
  request.program = *program;
  request.arguments = reader->arguments_before_file;
  request.arguments.push_back(file.value().string());
  request.arguments.insert(request.arguments.end(), reader->arguments_after_file.begin(),
                           reader->arguments_after_file.end());
  request.time_limit = limits.read;
  request.exit_limit = limits.exit;
  request.output_cap = limits.output_bytes;
  request.error_cap = limits.error_bytes;
  ChildResult result = co_await run_child(std::move(request));

  const std::string& program_name = reader->program;
  switch (result.end) {
    case ChildEnd::kStartFailed:
    case ChildEnd::kFailed: co_return Error(program_name + ": " + result.failure);
    case ChildEnd::kTimedOut:
      // duration_cast truncates, so a 500 ms limit reports "after 0s".
      co_return Error(program_name + " timed out after " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.read).count()) + "s");
    case ChildEnd::kWouldNotExit: co_return Error(program_name + " would not exit");
    // Output past the cap isn't an error: the text read so far comes back followed by the cut-off
    // line.
    case ChildEnd::kOutputCapped: co_return text_of(result.standard_output) + kCutOffLine;
    case ChildEnd::kExited: break;
  }
  if (result.success) co_return text_of(result.standard_output);
  std::string error_text = lossy_utf8(result.standard_error);
  std::string_view trimmed = trim(error_text);
  // Trimmed standard error becomes the message; an exit with nothing on it gives "<program>
  // failed".
  co_return Error(trimmed.empty() ? program_name + " failed" : std::string(trimmed));
}

}  // namespace veltrin::host
