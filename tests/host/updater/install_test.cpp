#include "updater/install.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/web_process_collector.hpp"
#include "support.hpp"
#include "updater/updater.hpp"

namespace sluice::updater {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` on a thread without the capabilities that let root write anywhere (capabilities belong to
// the thread on Linux), so that a folder without write permission refuses root as it refuses anyone.
template <class F>
void without_override(F body) {
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[cap / 32].effective &= ~(1u << (cap % 32));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    body();
  }).join();
}

TEST(Install, ReplacesTheFileWholeKeepingItsMode) {
  TempDir dir;
  const fs::path program = dir / "sluice";
  test::write_file(program, "old program");
  ASSERT_EQ(chmod(program.c_str(), 0750), 0);
  // A process still running the old file keeps reading the old file: the new one is another inode.
  const int running = open(program.c_str(), O_RDONLY);
  ASSERT_GE(running, 0);

  const std::string package(300 * 1024, 'n');
  auto done = replace_program_file(program, package);
  ASSERT_FALSE(error_of(done)) << error_of(done)->text;

  EXPECT_EQ(test::read_file(program), package);
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"sluice"});  // no temporary file left behind
  char old[16] = {};
  EXPECT_EQ(pread(running, old, sizeof old, 0), 11);
  EXPECT_STREQ(old, "old program");
  close(running);
}

TEST(Install, AMissingProgramFileIsCreatedExecutable) {
  TempDir dir;
  ASSERT_FALSE(error_of(replace_program_file(dir / "sluice", "#!/bin/sh\n")));
  struct stat st {};
  ASSERT_EQ(stat((dir / "sluice").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(Install, AFolderThatCannotBeWrittenIsRefusedAndNothingChanges) {
  TempDir dir;
  const fs::path folder = dir / "bin";
  fs::create_directory(folder);
  const fs::path program = folder / "sluice";
  test::write_file(program, "old program");
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  without_override([&] {
    auto done = replace_program_file(program, "new program");
    ASSERT_TRUE(error_of(done));
    EXPECT_EQ(error_of(done)->text, "cannot install the update: " + folder.string() + " is not writable (Permission denied)");
  });
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(test::read_file(program), "old program");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"sluice"});
}

TEST(Install, RefusesWhatIsNotAProgramFile) {
  TempDir dir;
  fs::create_directory(dir / "sluice");
  EXPECT_EQ(error_of(replace_program_file(dir / "sluice", "x"))->text,
            "cannot install the update: " + (dir / "sluice").string() + " is not a file");
  EXPECT_EQ(error_of(replace_program_file("sluice", "x"))->text,
            "cannot install the update: the program's location sluice is not known");
}

// An install over `program` in a child process that the kernel kills while it writes the temporary file
// (the file may grow to 4 KiB only): what a kill between the temporary file's creation and its rename leaves.
void install_killed_while_writing(const fs::path& program) {
  const std::string package(64 * 1024, 'p');
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    replace_program_file(program, package);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
}

TEST(Install, WhatAKilledInstallLeftIsRemovedAtTheNextStartAndOtherFilesStay) {
  TempDir dir;
  const fs::path program = dir / "sluice";
  test::write_file(program, "old program");
  install_killed_while_writing(program);
  std::vector<std::string> left = folder_names(dir.path());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(".sluice.update-")) << left[0];

  // Files that only look like it: another program's, another user's, unmarked on a file system that keeps
  // marks, a name of another length, a link and a folder of the same shape.
  test::write_file(dir / ".other.update-Ab12Cd", "another program's");
  test::write_file(dir / ".sluice.update-Zz99Yy", "not marked");
  test::write_file(dir / ".sluice.update-owner1", "another user's");
  ASSERT_EQ(setxattr((dir / ".sluice.update-owner1").c_str(), "user.sluice.update", "com.sluice.app", 14, 0), 0);
  ASSERT_EQ(chown((dir / ".sluice.update-owner1").c_str(), 65534, 65534), 0);
  test::write_file(dir / ".sluice.update-long123", "longer name");
  ASSERT_EQ(setxattr((dir / ".sluice.update-long123").c_str(), "user.sluice.update", "com.sluice.app", 14, 0), 0);
  fs::create_symlink(program, dir / ".sluice.update-Link01");
  fs::create_directory(dir / ".sluice.update-Dir001");
  const std::vector<std::string> others{".other.update-Ab12Cd", ".sluice.update-Dir001", ".sluice.update-Link01",
                                        ".sluice.update-Zz99Yy", ".sluice.update-long123", ".sluice.update-owner1", "sluice"};

  UpdaterOptions options;
  options.program = program;
  Updater next_start(options);
  EXPECT_EQ(folder_names(dir.path()), others);
  EXPECT_EQ(test::read_file(program), "old program");
  EXPECT_EQ(test::read_file(dir / ".other.update-Ab12Cd"), "another program's");
}

TEST(Install, AnInstallFirstRemovesWhatAKilledOneLeft) {
  TempDir dir;
  const fs::path program = dir / "sluice";
  test::write_file(program, "old program");
  install_killed_while_writing(program);
  // A second install cut off in turn takes the first one's file away before it leaves its own.
  install_killed_while_writing(program);
  ASSERT_EQ(folder_names(dir.path()).size(), 2u);
  ASSERT_FALSE(error_of(replace_program_file(program, "new program")));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"sluice"});
  EXPECT_EQ(test::read_file(program), "new program");
}

// Waits (bounded) for `pid` to end; answers whether it ended with status 0.
bool wait_ok(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  return false;
}

TEST(Relaunch, StartsTheFileNowInstalledAtThePathWithTheArguments) {
  TempDir dir;
  const fs::path program = dir / "sluice";
  const fs::path out = dir / "out";
  test::write_file(program, "#!/bin/sh\necho old > '" + out.string() + "'\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // The update arrives while the old program runs.
  ASSERT_FALSE(error_of(replace_program_file(
      program, "#!/bin/sh\necho \"new $$ $(cut -d' ' -f6 /proc/$$/stat) $*\" > '" + out.string() + "'\n")));

  auto pid = launch_program(program, {"--automation", "two words"});
  ASSERT_FALSE(error_of(pid)) << error_of(pid)->text;
  const pid_t child = std::get<pid_t>(pid);
  ASSERT_TRUE(wait_ok(child));
  // The new program ran, as the process answered, in a session of its own, with the arguments unchanged.
  EXPECT_EQ(test::read_file(out), "new " + std::to_string(child) + " " + std::to_string(child) +
                                      " --automation two words\n");
}

TEST(Relaunch, TheNewProgramGetsTheHostsEnvironmentWithoutTheCollectorOptionsItSet) {
  TempDir dir;
  const fs::path program = dir / "sluice";
  const fs::path out = dir / "environment";
  test::write_file(program, "#!/bin/sh\nenv > '" + out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" +
                                out.string() + "'\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // One option the user started the host with, one the host sets for its web process.
  setenv("JSC_percentCPUPerMBForEdenTimer", "7", 1);
  unsetenv("JSC_useGenerationalGC");
  setenv("SLUICE_TEST_HOST_VARIABLE", "kept", 1);
  shell::set_web_process_collector();
  ASSERT_STREQ(std::getenv("JSC_useGenerationalGC"), "false");

  auto pid = launch_program(program, {});
  ASSERT_FALSE(error_of(pid)) << error_of(pid)->text;
  ASSERT_TRUE(wait_ok(std::get<pid_t>(pid)));
  const std::string environment = "\n" + test::read_file(out);
  EXPECT_NE(environment.find("\nSLUICE_TEST_HOST_VARIABLE=kept\n"), std::string::npos) << environment;
  EXPECT_NE(environment.find("\nJSC_percentCPUPerMBForEdenTimer=7\n"), std::string::npos) << environment;
  EXPECT_EQ(environment.find("JSC_useGenerationalGC"), std::string::npos) << environment;
  unsetenv("JSC_percentCPUPerMBForEdenTimer");
  unsetenv("JSC_useGenerationalGC");
  unsetenv("SLUICE_TEST_HOST_VARIABLE");
}

TEST(Relaunch, AProgramThatCannotStartIsAnError) {
  TempDir dir;
  auto pid = launch_program(dir / "missing", {});
  ASSERT_TRUE(error_of(pid));
  EXPECT_EQ(error_of(pid)->text, "cannot restart the application: starting " + (dir / "missing").string() +
                                     " failed (No such file or directory)");
}

TEST(Relaunch, TheRunningProgramIsFoundByItsPath) {
  auto self = running_program_path();
  ASSERT_FALSE(error_of(self));
  EXPECT_EQ(std::get<fs::path>(self).filename(), "sluice_updater_test");
}

}  // namespace
}  // namespace sluice::updater
