/*
 * Tests the download helpers end to end: base64 decoding, naming (extension from the MIME type,
 * numbering, cleaning), the download-folder lookup, saving and opening. The SaveDownload fixture
 * points both folders at a fresh temporary root whose folders don't exist yet, so every save also
 * shows the folders get created, and files_under shows exactly which files landed anywhere under
 * that root. The OpenDownload fixture replaces the platform opener with a coroutine that only
 * records the path, so a test tells a refusal from an open by whether opened_ stays empty.
 */
#include "host/files/downloads.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/testing/temporary_folder.h"
#include "host/process/testing.h"

namespace veltrin::host {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes so saved contents compare exactly.
std::string contents_of(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream contents;
  contents << stream.rdbuf();
  return contents.str();
}

// Every file under `root`, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Only regular files count, so folders created along the way never show up in the sets
    // compared below.
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

TEST(DecodeB64, AcceptsBothAlphabetsPaddedOrNot) {
  const std::string bytes = "\xfb\xff\xbf hello?";
  // The four texts differ only in alphabet (+/ against -_) and in trailing padding, so all must
  // decode to the same bytes; the empty text decodes to an empty string, not an error.
  for (const char* text : {"+/+/IGhlbGxvPw==", "-_-_IGhlbGxvPw", "+/+/IGhlbGxvPw", "-_-_IGhlbGxvPw=="}) {
    auto decoded = decode_b64(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message();
    EXPECT_EQ(decoded.value(), bytes) << text;
  }
  EXPECT_EQ(decode_b64("").value(), "");
}

TEST(DecodeB64, RefusesBrokenText) {
  // Each message names the refused byte's value and its offset: the '$' in "ab$d" sits at offset
  // 2, the space in the next text at offset 4.
  EXPECT_EQ(decode_b64("ab$d").error().message(), "bad base64: invalid character 36 at offset 2");
  EXPECT_EQ(decode_b64("aGVs bG8=").error().message(), "bad base64: invalid character 32 at offset 4");
  // Five symbols leave one symbol after the last full group of four, which cannot make a byte, so
  // the length itself is refused.
  EXPECT_EQ(decode_b64("aGVsb").error().message(), "bad base64: invalid length");
  // Padding must end the text: the '=' at offset 7 is refused because a symbol follows it.
  EXPECT_EQ(decode_b64("aGVsbG9=x").error().message(), "bad base64: invalid character 61 at offset 7");
  // "QR" has an acceptable length, yet its last symbol is refused, so the final symbol gets a
  // check of its own beyond length and alphabet.
  EXPECT_EQ(decode_b64("QR").error().message(), "bad base64: invalid last symbol at offset 1");
}

TEST(WithExtension, AddsTheMimeTypesExtensionOnlyWhenTheNameLacksAPlausibleOne) {
  struct Case {
    std::string name;
    std::optional<std::string> mime;
    std::string expected;
  };
  // Reading the cases: MIME parameters, case and surrounding spaces are ignored; an existing
  // extension is kept even when it disagrees with the type; an all-digit, overlong or hyphenated
  // suffix doesn't count, so the type's extension is appended; an unknown or absent type leaves
  // the name alone; a leading dot alone is no extension.
  const Case cases[] = {
      {"report", "application/pdf; name=report", "report.pdf"},
      {"report", " Application/PDF ", "report.pdf"},
      {"archive.tar.gz", "application/zip", "archive.tar.gz"},
      {"scan.2024", "image/png", "scan.2024.png"},
      {"photo.jpeg", "image/png", "photo.jpeg"},
      {"notes.verylongext", "text/plain", "notes.verylongext.txt"},
      {"data.x-y", "text/csv", "data.x-y.csv"},
      {"report", "application/x-unknown", "report"},
      {"report", std::nullopt, "report"},
      {".profile", "text/plain", ".profile.txt"},
  };
  for (const auto& [name, mime, expected] : cases) EXPECT_EQ(with_extension(name, mime), expected) << name;
}

TEST(Numbered, KeepsTheExtensionAndFitsIn255Bytes) {
  EXPECT_EQ(numbered("report.pdf", 2), "report (2).pdf");
  // Only the last extension is kept apart, so the number lands between "tar" and "gz".
  EXPECT_EQ(numbered("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(numbered("README", 12), "README (12)");
  std::string long_name = std::string(251, 'a') + ".pdf";
  // 251 'a's plus ".pdf" is already 255 bytes; adding " (999)" (6 bytes) cuts the stem to 245
  // 'a's, so the number and extension both survive within 255.
  std::string result = numbered(long_name, 999);
  EXPECT_EQ(result.size(), 255u);
  EXPECT_TRUE(result.ends_with("a (999).pdf"));
}

TEST(SafeToOpen, RefusesProgramsScriptsAndNamesWithoutExtension) {
  // Extensions compare without regard to case ("Setup.EXE" refused, "PHOTO.JPG" allowed); a
  // trailing dot with an empty extension and an extension of non-ASCII bytes are refused too.
  for (const char* name : {"evil.sh", "Setup.EXE", "x.AppImage", "tool.desktop", "README", "mail.url", "lib.so",
                           "trailing.", "bad.\xff\xfe"}) {
    EXPECT_FALSE(safe_to_open(name)) << name;
  }
  for (const char* name : {"report.pdf", "PHOTO.JPG", "notes.txt", "archive.tar.gz", "sheet.xlsx"}) {
    EXPECT_TRUE(safe_to_open(name)) << name;
  }
}

TEST(UserDownloadFolder, FollowsTheEnvironmentThenUserDirsThenHome) {
  TemporaryFolder home;
  std::map<std::string, std::string> environment = {{"HOME", home.path().string()}};
  auto lookup = [&environment](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
  // With only HOME set and no user-dirs file, the answer is HOME/Downloads.
  EXPECT_EQ(user_download_folder(lookup).value(), home.path() / "Downloads");

  fs::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // The entry's $HOME is replaced by the HOME value, and the user-dirs entry wins over the
  // fallback.
  EXPECT_EQ(user_download_folder(lookup).value(), home.path() / "Fetched");

  environment["XDG_DOWNLOAD_DIR"] = "/srv/downloads";
  // An explicit XDG_DOWNLOAD_DIR wins over the user-dirs file.
  EXPECT_EQ(user_download_folder(lookup).value(), fs::path("/srv/downloads"));

  environment.erase("HOME");
  // HOME is required even while XDG_DOWNLOAD_DIR is still set, so without HOME the lookup fails
  // whatever else is there.
  EXPECT_EQ(user_download_folder(lookup).error().message(), "environment variable not found");
}

class SaveDownload : public ::testing::Test {
 protected:
  DownloadFolders folders() const {
    fs::path downloads = root_.path() / "home" / "Downloads";
    // downloads answers the same fixed path on each call; neither it nor open exists until a save
    // creates it.
    return {.open = root_.path() / "data" / "open", .downloads = [downloads] { return Result<fs::path>(downloads); }};
  }
  Result<std::string> save(std::string name, std::string data_b64, std::optional<std::string> dest = std::nullopt,
                           std::optional<std::uint64_t> expected_size = std::nullopt,
                           std::optional<std::string> mime = std::nullopt) {
    return save_download(folders(), {.name = std::move(name),
                                     .data_b64 = std::move(data_b64),
                                     .expected_size = expected_size,
                                     .dest = std::move(dest),
                                     .mime = std::move(mime)});
  }
  fs::path downloads() const { return root_.path() / "home" / "Downloads"; }
  fs::path open_folder() const { return root_.path() / "data" / "open"; }

  TemporaryFolder root_;
};

TEST_F(SaveDownload, NumbersRepeatedNamesAndNeverOverwrites) {
  // The first save takes its extension from the MIME type; the next two arrive named report.pdf,
  // find it taken and get the next free numbers, and the checks that follow show the first file
  // kept its own contents.
  EXPECT_EQ(save("report", "b25l", std::nullopt, std::nullopt, "application/pdf").value(),
            (downloads() / "report.pdf").string());
  EXPECT_EQ(save("report.pdf", "dHdv").value(), (downloads() / "report (2).pdf").string());
  EXPECT_EQ(save("report.pdf", "dGhyZWU").value(), (downloads() / "report (3).pdf").string());
  EXPECT_EQ(contents_of(downloads() / "report.pdf"), "one");
  EXPECT_EQ(contents_of(downloads() / "report (2).pdf"), "two");
  EXPECT_EQ(contents_of(downloads() / "report (3).pdf"), "three");
}

TEST_F(SaveDownload, HostileNamesStayInTheirFolder) {
  // Only the last path component survives, so "../.." cannot climb out of the open folder; a
  // script name like evil.sh is still saved, since refusing it is left to opening.
  EXPECT_EQ(save("../../x/evil.sh", "eA", "temp").value(), (open_folder() / "evil.sh").string());
  // The right-to-left override character is dropped, so the name shows how it really ends, in
  // .exe.
  EXPECT_EQ(save("in\u202Egpj.exe", "eA", "temp").value(), (open_folder() / "ingpj.exe").string());
  // A leading dot would hide the file, so "attachment" goes in front; a name of only control
  // characters becomes "attachment" itself.
  EXPECT_EQ(save(".profile", "eA").value(), (downloads() / "attachment.profile").string());
  EXPECT_EQ(save("\x01\x02", "eA").value(), (downloads() / "attachment").string());
  auto long_name = save(std::string(300, 'n') + ".pdf", "eA");
  // A 300-byte stem is cut so the whole name is 255 bytes with .pdf kept, 251 'n's as the set
  // below checks.
  EXPECT_EQ(fs::path(long_name.value()).filename().string().size(), 255u);

  EXPECT_EQ(files_under(root_.path()),
            (std::set<std::string>{"data/open/evil.sh", "data/open/ingpj.exe", "home/Downloads/attachment.profile",
                                   "home/Downloads/attachment", "home/Downloads/" + std::string(251, 'n') + ".pdf"}));
  // The open folder is made readable, writable and searchable by the owner alone.
  EXPECT_EQ(fs::status(open_folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SaveDownload, ChecksSizeAndData) {
  // The size check compares the decoded length, 5 here, not the length of the base64 text.
  EXPECT_EQ(save("a.txt", "aGVsbG8", std::nullopt, 4).error().message(), "expected 4 bytes, decoded 5");
  // An expected size of 0 passes with 5 decoded bytes, so 0 enforces no size.
  EXPECT_TRUE(save("b.txt", "aGVsbG8", std::nullopt, 0).ok());
  EXPECT_TRUE(save("c.txt", "aGVsbG8", std::nullopt, 5).ok());
  EXPECT_EQ(save("d.txt", "aGVs*G8").error().message(), "bad base64: invalid character 42 at offset 4");
  // Neither the size failure nor the bad base64 leaves a file behind.
  EXPECT_EQ(files_under(root_.path()), (std::set<std::string>{"home/Downloads/b.txt", "home/Downloads/c.txt"}));
}

TEST_F(SaveDownload, AChosenPathIsWrittenAsItIsWhileItsFolderExists) {
  fs::path chosen = root_.path() / "Chosen Name.bin";
  std::ofstream(chosen) << "old contents";
  // Unlike saves to the download folder, a chosen path replaces an existing file and the request's
  // name is ignored.
  EXPECT_EQ(save("ignored.pdf", "bmV3", chosen.string()).value(), chosen.string());
  EXPECT_EQ(contents_of(chosen), "new");

  // A chosen path whose folder is gone fails instead of creating the folder.
  EXPECT_EQ(save("x.pdf", "bmV3", (root_.path() / "gone" / "x.pdf").string()).error().message(),
            "that folder is not there any more");
}

TEST_F(SaveDownload, MarksTheFileWhereTheFileSystemAllows) {
  fs::path saved = save("marked.txt", "eA").value();
  char value[128];
  // The mark lives in the user.xdg.origin.url attribute; its value must start with the app's
  // download prefix checked below.
  ssize_t length = ::getxattr(saved.c_str(), "user.xdg.origin.url", value, sizeof value);
  // File systems without extended attributes still get the file, so the test is skipped there
  // rather than failed.
  if (length < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no extended attributes here";
  ASSERT_GT(length, 0);
  EXPECT_TRUE(std::string(value, static_cast<std::size_t>(length)).starts_with("veltrin:download;"));
}

TEST_F(SaveDownload, ConcurrentSavesOfOneNameAllGetTheirOwnFile) {
  constexpr int kThreads = 6, kSaves = 10;
  std::vector<std::thread> savers;
  std::vector<std::vector<std::string>> paths(kThreads);
  for (int thread = 0; thread < kThreads; ++thread) {
    savers.emplace_back([this, thread, &paths] {
      for (int save_number = 0; save_number < kSaves; ++save_number) {
        auto saved = save("same.txt", "c2FtZQ");
        if (saved.ok()) paths[thread].push_back(saved.value());
      }
    });
  }
  for (auto& saver : savers) saver.join();
  std::set<std::string> distinct;
  for (const auto& list : paths) distinct.insert(list.begin(), list.end());
  // 6 threads of 10 saves must give 60 distinct paths and 60 files; a failed save or two saves
  // sharing one file would make a count fall short.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kSaves));
  EXPECT_EQ(files_under(downloads()).size(), static_cast<std::size_t>(kThreads * kSaves));
}

class OpenDownload : public ::testing::Test {
 protected:
  Result<void> open(const std::string& path) {
    // Records the path instead of launching anything, so no application starts during tests.
    auto record = [this](fs::path file) -> Task<Result<void>> {
      opened_.push_back(file);
      co_return Result<void>();
    };
    return testing::run_on_loop(loop_, open_download(open_folder(), path, record));
  }
  fs::path open_folder() const { return root_.path() / "open"; }
  fs::path make(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    return file;
  }

  CoreLoop loop_{1};
  TemporaryFolder root_;
  std::vector<fs::path> opened_;
};

TEST_F(OpenDownload, OpensOnlyDocumentsSavedForOpening) {
  const std::string not_ours = "that is not a downloaded attachment";
  const std::string program = "that one is a program, not a document — save it and open it yourself";

  // Each of these gets the same refusal: a file outside the open folder, one in a subfolder of it,
  // a missing file, a ".." path leading out, and a symlink in the folder pointing out.
  EXPECT_EQ(open(make(root_.path() / "Downloads" / "report.pdf").string()).error().message(), not_ours);
  EXPECT_EQ(open(make(open_folder() / "sub" / "report.pdf").string()).error().message(), not_ours);
  EXPECT_EQ(open((open_folder() / "missing.pdf").string()).error().message(), not_ours);
  make(root_.path() / "outside.pdf");
  EXPECT_EQ(open((open_folder() / ".." / "outside.pdf").string()).error().message(), not_ours);
  fs::create_symlink(root_.path() / "outside.pdf", open_folder() / "link.pdf");
  EXPECT_EQ(open((open_folder() / "link.pdf").string()).error().message(), not_ours);

  // A script and a name without extension, though both inside the open folder, get the program
  // message.
  EXPECT_EQ(open(make(open_folder() / "evil.sh").string()).error().message(), program);
  EXPECT_EQ(open(make(open_folder() / "README").string()).error().message(), program);
  // No refused path ever reached the opener.
  EXPECT_TRUE(opened_.empty());

  ASSERT_TRUE(open(make(open_folder() / "report.pdf").string()).ok());
  // The opener receives the path exactly as given.
  EXPECT_EQ(opened_, std::vector<fs::path>{open_folder() / "report.pdf"});
}

}  // namespace
}  // namespace veltrin::host
