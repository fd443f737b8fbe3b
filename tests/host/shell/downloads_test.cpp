/*
 * Tests the two steps of saving a download: safe_download_name reduces the page's suggested name
 * to a bare file name, and unique_destination picks a path in the folder that no existing file
 * already uses.
 */
#include "shell/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sluice::shell {
namespace {

TEST(Downloads, ASuggestedNameNeverLeavesTheDownloadFolder) {
  const struct {
    const char* suggested;
    const char* saved;
  } cases[] = {
      {"Val Ferret_P-07.xlsx", "Val Ferret_P-07.xlsx"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"sub/dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"a\nb\tc\x7f.zip", "abc.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.saved) << c.suggested;
}

TEST(Downloads, AnExistingFileIsNeverReplaced) {
  // The process id keeps separate test runs in different folders, and remove_all clears anything
  // left over from an earlier run.
  const auto dir = std::filesystem::temp_directory_path() / ("sluice-downloads-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_EQ(unique_destination(dir, "backup.zip"), dir / "backup.zip");
  std::ofstream(dir / "backup.zip") << "first";
  // The counter goes before the extension ("backup (1).zip", then "(2)"). A name with no extension
  // gets the counter at its end.
  EXPECT_EQ(unique_destination(dir, "backup.zip"), dir / "backup (1).zip");
  std::ofstream(dir / "backup (1).zip") << "second";
  EXPECT_EQ(unique_destination(dir, "backup.zip"), dir / "backup (2).zip");
  EXPECT_EQ(unique_destination(dir, "notes"), dir / "notes");
  std::ofstream(dir / "notes") << "x";
  EXPECT_EQ(unique_destination(dir, "notes"), dir / "notes (1)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sluice::shell
