/*
 * Tests read_document against the real reader programs and against shell scripts placed first on
 * PATH under the name pdftotext. The scripts echo their arguments, fail, flood an output or hang,
 * and several write their pid to a file so a test can check the process was killed. Every test
 * ends by checking the read folder is empty, which shows the scratch subfolder goes away on
 * success and on each failure.
 */
#include "host/files/read_document.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/testing/temporary_folder.h"
#include "host/process/testing.h"

namespace veltrin::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Standard padded base64: each 3 bytes become 4 symbols; one leftover byte gives 2 symbols and
// "==", two leftover bytes give 3 symbols and "=", so "x" encodes as two symbols then "==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t index = 0;
  // The bound index + 2 < size stops before a partial group of three, which the branches below
  // finish.
  for (; index + 2 < bytes.size(); index += 3) {
    unsigned value = (static_cast<unsigned char>(bytes[index]) << 16) |
                     (static_cast<unsigned char>(bytes[index + 1]) << 8) | static_cast<unsigned char>(bytes[index + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(value >> shift) & 63];
  }
  if (index + 1 == bytes.size()) {
    unsigned value = static_cast<unsigned char>(bytes[index]) << 16;
    text += kAlphabet[(value >> 18) & 63];
    text += kAlphabet[(value >> 12) & 63];
    text += "==";
  } else if (index + 2 == bytes.size()) {
    unsigned value =
        (static_cast<unsigned char>(bytes[index]) << 16) | (static_cast<unsigned char>(bytes[index + 1]) << 8);
    for (int shift = 18; shift >= 6; shift -= 6) text += kAlphabet[(value >> shift) & 63];
    text += "=";
  }
  return text;
}

// A one-page PDF showing `text` in Helvetica, with a correct cross-reference table.
std::string tiny_pdf(const std::string& text) {
  // The text goes between parentheses unescaped, so it must contain no parentheses or backslashes.
  std::string stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  // Each object's starting byte offset is recorded for the cross-reference table.
  std::vector<std::size_t> offsets;
  for (std::size_t index = 0; index < objects.size(); ++index) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // The table has objects + 1 entries, entry 0 being the free entry, so /Size is 6 for these five
  // objects.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // A 10-digit zero-padded offset, then generation and flag; with the trailing space and newline
    // each entry is exactly 20 bytes.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class ReadDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::unsetenv("VELTRIN_FAKE_MISSING");
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // Puts a stand-in `pdftotext` running `script` first on PATH.
  void fake_pdftotext(const std::string& script) {
    fs::path bin = root_.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "pdftotext") << "#!/bin/sh\n" << script << "\n";
    // Owner-only permissions are enough for the test process to run the script.
    fs::permissions(bin / "pdftotext", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  }

  Result<std::string> read(std::string how, std::string name, std::string data_b64, ReaderLimits limits = {}) {
    return testing::run_on_loop(loop_, read_document(loop_.pool(), read_folder(), std::move(how), std::move(name),
                                                     std::move(data_b64), limits));
  }
  fs::path read_folder() const { return root_.path() / "data" / "read"; }
  // A read folder that was never created counts as empty.
  bool read_folder_is_empty() const { return !fs::exists(read_folder()) || fs::is_empty(read_folder()); }

  CoreLoop loop_{2};
  TemporaryFolder root_;
  std::string saved_path_;
};

TEST_F(ReadDocument, ReadsARealPdfAndRichText) {
  // The real readers (poppler-utils and pandoc, installed by scripts/setup).
  auto pdf = read("pdf", "../../report.pdf", base64(tiny_pdf("Quarterly numbers")));
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  EXPECT_EQ(pdf.value(), "Quarterly numbers");

  auto rich = read("rich", "notes.rtf", base64("{\\rtf1\\ansi {\\b Bold} plain text\\par}"));
  ASSERT_TRUE(rich.ok()) << rich.error().message();
  // The rich-text reader joins the bold run and the plain run into one line.
  EXPECT_EQ(rich.value(), "Bold plain text");
  EXPECT_TRUE(read_folder_is_empty());
}

TEST_F(ReadDocument, RefusesUnknownKindsBadDataAndMissingReaders) {
  EXPECT_EQ(read("html", "a.html", base64("<p>x</p>")).error().message(), "cannot read html");
  // Offset 3 points at the '*' in "not*base64".
  EXPECT_EQ(read("pdf", "a.pdf", "not*base64").error().message(), "bad base64: invalid character 42 at offset 3");
  ::setenv("VELTRIN_FAKE_MISSING", "pdftotext", 1);
  // With the variable set the lookup fails before any program runs.
  EXPECT_EQ(read("pdf", "a.pdf", base64("x")).error().message(),
            "pdftotext is not installed (looked in Homebrew, /usr/local, ~/.local/bin and PATH)");
  ::unsetenv("VELTRIN_FAKE_MISSING");
  EXPECT_TRUE(read_folder_is_empty());
}

TEST_F(ReadDocument, PassesTheFileAndReportsReaderFailures) {
  // The script prints each argument followed by '|', so its output shows the exact argument list.
  fake_pdftotext("printf '%s|' \"$@\"");
  auto arguments = read("pdf", "in put.pdf", base64("x"));
  ASSERT_TRUE(arguments.ok()) << arguments.error().message();
  EXPECT_TRUE(arguments.value().starts_with("-layout|-q|-enc|UTF-8|" + read_folder().string() + "/"));
  // The name with a space arrives as one argument, followed by the "-" for standard output.
  EXPECT_TRUE(arguments.value().ends_with("/in put.pdf|-|"));

  fake_pdftotext("echo '  Syntax Error: broken  ' >&2; exit 1");
  // The reader's standard error, trimmed of spaces, becomes the message.
  EXPECT_EQ(read("pdf", "a.pdf", base64("x")).error().message(), "Syntax Error: broken");
  fake_pdftotext("exit 3");
  // Nothing on standard error, so the message falls back to the program name.
  EXPECT_EQ(read("pdf", "a.pdf", base64("x")).error().message(), "pdftotext failed");
  // A flood on standard error keeps only its first 8192 bytes.
  fake_pdftotext("head -c 3000000 /dev/zero | tr '\\0' e >&2; exit 1");
  // 3,000,000 bytes on standard error shrink to the default error_bytes cap of 8192.
  EXPECT_EQ(read("pdf", "a.pdf", base64("x")).error().message(), std::string(8192, 'e'));
  EXPECT_TRUE(read_folder_is_empty());
}

TEST_F(ReadDocument, AHugeOutputIsCutOffAndTheReaderKilled) {
  // 20 MiB of 'a' exceeds the 16 MiB cap; the script then sleeps, so only a kill can end it.
  fake_pdftotext("echo $$ > \"$(dirname \"$0\")/pid\"; head -c 20971520 /dev/zero | tr '\\0' a; sleep 100");
  auto text = read("pdf", "big.pdf", base64("x"));
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Exactly the cap's 16 MiB of text plus the cut-off line comes back.
  EXPECT_EQ(text.value().size(), 16u * 1024 * 1024 + std::string(kCutOffLine).size());
  EXPECT_TRUE(text.value().ends_with(kCutOffLine));
  EXPECT_EQ(text.value().substr(0, 8), "aaaaaaaa");
  EXPECT_FALSE(testing::process_exists(testing::pid_from_file(root_.path() / "bin" / "pid")));
  EXPECT_TRUE(read_folder_is_empty());
}

TEST_F(ReadDocument, ReadersThatHangAreKilledAtTheirLimits) {
  // Limits short enough that each hang costs under a second.
  ReaderLimits short_limits{.read = 500ms, .exit = 300ms};
  fake_pdftotext("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 100");
  // exec keeps the script's pid and its open standard output, so reading never finishes; 500 ms
  // truncates to "0s" in the message.
  EXPECT_EQ(read("pdf", "a.pdf", base64("x"), short_limits).error().message(), "pdftotext timed out after 0s");
  EXPECT_FALSE(testing::process_exists(testing::pid_from_file(root_.path() / "bin" / "pid")));

  // Here the output does end, since sleep runs with standard output and error closed, but the
  // process outlives the 300 ms exit limit.
  fake_pdftotext("echo text; echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 100 >&- 2>&-");
  EXPECT_EQ(read("pdf", "a.pdf", base64("x"), short_limits).error().message(), "pdftotext would not exit");
  EXPECT_FALSE(testing::process_exists(testing::pid_from_file(root_.path() / "bin" / "pid")));
  EXPECT_TRUE(read_folder_is_empty());
}

}  // namespace
}  // namespace veltrin::host
