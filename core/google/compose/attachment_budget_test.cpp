#include "core/google/compose/attachment_budget.h"

#include <gtest/gtest.h>

namespace veltrin::google::compose {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

AttachmentRow file(std::string name, std::int64_t size, std::string mime = "application/pdf",
                   bool inline_part = false) {
  AttachmentRow row;
  row.filename = std::move(name);
  row.size = size;
  row.mime = std::move(mime);
  row.inline_part = inline_part;
  return row;
}

std::vector<std::string> names(const std::vector<AttachmentRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.filename);
  return out;
}

TEST(AttachmentBudget, TwoCopiesOfTheSamePdfAreTakenOnce) {
  const auto budget = attachment_budget({file("a.pdf", 5 * kMiB), file("a (copy).pdf", 5 * kMiB, "APPLICATION/PDF")});
  EXPECT_EQ(names(budget.files), std::vector<std::string>{"a.pdf"});
  EXPECT_TRUE(budget.skipped.empty());
  EXPECT_EQ(budget.total, 5 * kMiB);
}

TEST(AttachmentBudget, FourDifferentFilesOfFiveMiBTakeThreeAndSkipOne) {
  const auto budget =
      attachment_budget({file("1.pdf", 5 * kMiB), file("2.zip", 5 * kMiB, "application/zip"),
                         file("3.png", 5 * kMiB, "image/png"), file("4.doc", 5 * kMiB, "application/msword")});
  EXPECT_EQ(names(budget.files), (std::vector<std::string>{"1.pdf", "2.zip", "3.png"}));
  EXPECT_EQ(names(budget.skipped), std::vector<std::string>{"4.doc"});
  EXPECT_EQ(budget.total, 15 * kMiB);
}

TEST(AttachmentBudget, InlineRowsAreIgnoredAndSmallFilesStillFitAfterASkip) {
  const auto budget =
      attachment_budget({file("logo.png", 1000, "image/png", true), file("big.iso", 17 * kMiB),
                         file("huge.iso", 19 * kMiB, "application/x-iso"), file("fits.txt", kMiB, "text/plain"),
                         file("over.txt", 1, "text/csv"), file("same-as-skipped", 19 * kMiB, "application/x-iso")});
  EXPECT_EQ(names(budget.files), (std::vector<std::string>{"big.iso", "fits.txt"}));
  EXPECT_EQ(names(budget.skipped), (std::vector<std::string>{"huge.iso", "over.txt"}));
  EXPECT_EQ(budget.total, 18 * kMiB);
}

TEST(AttachmentBudget, SizesAndTheRefusalText) {
  struct Case {
    std::int64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {kMiB - 1, "1024 KB"},
      {kMiB, "1.0 MB"},
      {5 * kMiB / 2, "2.5 MB"},
      {10 * kMiB - 1, "10.0 MB"},
      {10 * kMiB, "10 MB"},
      {18 * kMiB + kMiB / 2, "19 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_file_size(c.bytes), c.text) << c.bytes;
  EXPECT_FALSE(exceeds_attachment_cap(18 * kMiB));
  EXPECT_TRUE(exceeds_attachment_cap(18 * kMiB + 1));
  EXPECT_EQ(attachments_too_large_text(20 * kMiB),
            "That is 20 MB of files, and Gmail takes about 18 MB. Remove something, or send a link.");
}

}  // namespace
}  // namespace veltrin::google::compose
