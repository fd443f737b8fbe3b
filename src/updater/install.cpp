#include "updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "shell/web_process_collector.hpp"

namespace sluice::updater {
namespace {

std::string os_error(int error) { return std::strerror(error); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Marks a temporary file of an install as this program's own (where the file system keeps such marks), so
// that a later clean-up never takes another program's file that only looks like one.
constexpr const char* kMarkName = "user.sluice.update";
constexpr std::string_view kMarkValue = "com.sluice.app";
constexpr std::string_view kTempTail = ".update-";
constexpr std::size_t kTempRandom = 6;  // the XXXXXX that mkostemp fills in

std::string temp_prefix(const std::filesystem::path& program) { return "." + program.filename().string() + std::string(kTempTail); }

bool is_temp_name(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTempRandom || !name.starts_with(prefix)) return false;
  for (char c : std::string_view(name).substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Whether the file carries this program's mark; a file system without marks counts every file as marked.
bool carries_mark(const std::string& path) {
  char value[64];
  const ssize_t n = ::lgetxattr(path.c_str(), kMarkName, value, sizeof value);
  if (n < 0) return errno == ENOTSUP;
  return std::string_view(value, static_cast<std::size_t>(n)) == kMarkValue;
}

}  // namespace

std::size_t remove_leftover_updates(const std::filesystem::path& program) {
  if (program.empty() || !program.is_absolute()) return 0;
  const std::string prefix = temp_prefix(program);
  std::error_code ec;
  std::filesystem::directory_iterator entries(program.parent_path(), ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!is_temp_name(name, prefix)) continue;
    const std::string path = entry.path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (!carries_mark(path)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

Result<Done> replace_program_file(const std::filesystem::path& program, std::string_view contents) {
  if (program.empty() || !program.is_absolute()) {
    return fail("cannot install the update: the program's location " + program.string() + " is not known");
  }
  const std::filesystem::path folder = program.parent_path();

  mode_t mode = 0755;
  struct stat old {};
  if (::stat(program.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) return fail("cannot install the update: " + program.string() + " is not a file");
    mode = old.st_mode & 07777;
  }

  // What an earlier install cut off left behind goes first, so that two packages never lie there at once.
  remove_leftover_updates(program);

  // Trying to create the temporary file is the writability check: it holds for root and for any file system.
  std::string temp = (folder / (temp_prefix(program) + "XXXXXX")).string();
  Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
  if (file.fd < 0) {
    const int error = errno;
    return fail("cannot install the update: " + folder.string() + " is not writable (" + os_error(error) + ")");
  }
  // Best effort: where the file system keeps no marks, the name and the owner tell the file apart.
  ::fsetxattr(file.fd, kMarkName, kMarkValue.data(), kMarkValue.size(), 0);
  auto abandon = [&](const std::string& what) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail("cannot install the update: " + what + " (" + os_error(error) + ")");
  };
  if (!write_all(file.fd, contents)) return abandon("writing " + temp + " failed");
  if (::fchmod(file.fd, mode) != 0) return abandon("setting the mode of " + temp + " failed");
  if (::fsync(file.fd) != 0) return abandon("flushing " + temp + " failed");
  if (::close(file.fd) != 0) {
    file.fd = -1;
    return abandon("closing " + temp + " failed");
  }
  file.fd = -1;
  if (::rename(temp.c_str(), program.c_str()) != 0) return abandon("replacing " + program.string() + " failed");

  // The rename itself reaches the disk only with the folder.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return Done{};
}

Result<pid_t> launch_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // The new copy sets the collector options for its own web process, and knows them as its own.
  std::unique_ptr<char*, decltype(&g_strfreev)> environment(shell::environment_for_programs(), g_strfreev);
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environment.get());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("cannot restart the application: starting " + program.string() + " failed (" + os_error(rc) + ")");
  return pid;
}

Result<std::filesystem::path> running_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the program's own path cannot be read (" + ec.message() + ")");
  // A file replaced or removed since this process started no longer names the program.
  if (path.string().ends_with(" (deleted)")) return fail("the program's file was replaced or removed since it started");
  return path;
}

}  // namespace sluice::updater
