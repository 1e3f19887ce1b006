/*
 * Tests `append_log_line` against real files in a temporary folder: line breaks flattened to
 * spaces, the folder recreated, rotation only at the threshold, and a single rotation under
 * concurrent writers.
 */
#include "host/log/log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/testing/temporary_folder.h"

namespace veltrin::host {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream contents;
  contents << stream.rdbuf();
  return contents.str();
}

void fill_file(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream stream(path, std::ios::binary);
  stream << std::string(bytes, 'x');
}

TEST(LogFile, LineBreaksBecomeSpacesAndTheFolderIsRecreated) {
  TemporaryFolder folder;
  auto logs = folder.path() / "logs" / "nested";
  ASSERT_TRUE(append_log_line(logs, "first\nsecond\r\nthird\rfourth").ok());
  // "\r\n" becomes two spaces because each character is replaced on its own.
  EXPECT_EQ(read_file(logs / "veltrin.log"), "first second  third fourth\n");

  // Removing the folder between writes shows it is created again on every call.
  std::filesystem::remove_all(folder.path() / "logs");
  ASSERT_TRUE(append_log_line(logs, "again").ok());
  EXPECT_EQ(read_file(logs / "veltrin.log"), "again\n");
}

TEST(LogFile, RotatesOnlyOnceTheThresholdIsReached) {
  TemporaryFolder folder;
  auto current = folder.path() / "veltrin.log";
  auto previous = folder.path() / "veltrin.1.log";
  fill_file(previous, 10);

  fill_file(current, kLogRotationBytes - 1);
  ASSERT_TRUE(append_log_line(folder.path(), "just under").ok());
  EXPECT_EQ(std::filesystem::file_size(current), kLogRotationBytes - 1 + 11);
  EXPECT_EQ(std::filesystem::file_size(previous), 10u) << "rotated before the threshold";

  ASSERT_TRUE(append_log_line(folder.path(), "after").ok());
  EXPECT_EQ(read_file(current), "after\n");
  EXPECT_EQ(std::filesystem::file_size(previous), kLogRotationBytes - 1 + 11);
}

TEST(LogFile, ConcurrentWritersNeverReplaceThePreviousGenerationWithAShortFile) {
  TemporaryFolder folder;
  auto current = folder.path() / "veltrin.log";
  auto previous = folder.path() / "veltrin.1.log";
  // The file starts exactly at the threshold, so the first write from any of the 8 writers
  // triggers rotation. The previous file must end up at exactly that size, because a second
  // rotation would replace it with a short file. All 400 lines (8 × 50) must start with "writer ",
  // which shows none were torn.
  fill_file(current, kLogRotationBytes);

  std::vector<std::thread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    writers.emplace_back([&folder, writer] {
      for (int line = 0; line < 50; ++line) {
        ASSERT_TRUE(append_log_line(folder.path(), "writer " + std::to_string(writer)).ok());
      }
    });
  }
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(std::filesystem::file_size(previous), kLogRotationBytes);
  std::istringstream lines(read_file(current));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_EQ(line.rfind("writer ", 0), 0u) << "a torn line: " << line;
  }
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace veltrin::host
