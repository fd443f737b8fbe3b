#include "updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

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

}  // namespace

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

  // Trying to create the temporary file is the writability check: it holds for root and for any file system.
  std::string temp = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
  if (file.fd < 0) {
    const int error = errno;
    return fail("cannot install the update: " + folder.string() + " is not writable (" + os_error(error) + ")");
  }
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
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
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
