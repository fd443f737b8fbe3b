/*
 * Starts a Python launcher as a child process on two pipes; it brings up a private bus and the
 * test service and answers each command with one JSON line. The first line gives the bus address,
 * exported as DBUS_SYSTEM_BUS_ADDRESS, and the control socket's path, which is then connected.
 * Requests on the control socket are newline-ended JSON carrying an increasing id, and records,
 * wait_record and wait_state are built on call, the waits polling every 20 ms. Bus faults are
 * launcher commands followed by a new control connection; the destructor waits about 5 s for the
 * launcher to end, then kills it, and removes the temporary directory.
 */
#include "sim_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace sluice::test {

namespace {

// Every launcher line, the fault commands' answers included, may take 15 s; each control request
// gets 10 s overall.
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kCallTimeout = std::chrono::seconds(10);

// Every key of match must be present with an equal value; other fields of the record are ignored,
// and an empty match accepts every record.
bool contains(const nlohmann::json& record, const nlohmann::json& match) {
  for (auto& [k, v] : match.items())
    if (!record.contains(k) || record[k] != v) return false;
  return true;
}

}  // namespace

// mkdtemp fills in the X's of tmpl in place, giving the directory for the profile and the
// launcher's run files.
SimService::SimService(const nlohmann::json& profile) {
  char tmpl[] = "/tmp/bluez-gtest-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  auto profile_path = dir_ + "/profile.json";
  std::ofstream(profile_path) << profile.dump();

  int in[2], out[2];
  // The pipes are close-on-exec, so the child keeps only the dup2 copies as stdin and stdout
  // across exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  launcher_ = ::fork();
  // In the child, _exit(127) after a failed exec leaves the parent's state and atexit handlers
  // alone.
  if (launcher_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    std::string script = std::string(SLUICE_BLUEZ_SIM_DIR) + "/launch.py";
    std::string dir = dir_ + "/run";
    ::execl("/usr/bin/python3", "python3", script.c_str(), "--profile", profile_path.c_str(), "--dir", dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent writes commands into in and reads answers from out.
  to_launcher_ = in[1];
  from_launcher_ = out[0];
  auto ready = read_launcher_line(kStartTimeout);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ready["bus"].get<std::string>().c_str(), 1);
  connect_control(ready["control"].get<std::string>());
}

// Bytes are read until a newline is buffered, each poll bounded by the time left; end of file or
// the deadline stops the loop, and any bytes after the newline stay for the next call.
nlohmann::json SimService::read_launcher_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (launcher_buffer_.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{from_launcher_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    auto n = ::read(from_launcher_, buf, sizeof buf);
    if (n <= 0) break;
    launcher_buffer_.append(buf, n);
  }
  auto nl = launcher_buffer_.find('\n');
  if (nl == std::string::npos) throw std::runtime_error("the BlueZ-compatible service's launcher did not answer");
  auto line = nlohmann::json::parse(launcher_buffer_.substr(0, nl));
  launcher_buffer_.erase(0, nl + 1);
  return line;
}

// One command line out, one JSON line back; an answer carrying "error" becomes an exception with
// its text.
nlohmann::json SimService::launcher(const std::string& command) {
  auto text = command + "\n";
  if (::write(to_launcher_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot reach the launcher");
  auto answer = read_launcher_line(kStartTimeout);
  if (answer.contains("error")) throw std::runtime_error(answer["error"].get<std::string>());
  return answer;
}

// Any old socket is closed and buffer_ cleared first, so no partial reply from a previous service
// is parsed on the new connection.
void SimService::connect_control(const std::string& path) {
  if (control_ >= 0) ::close(control_);
  buffer_.clear();
  control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(control_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot reach the control socket");
}

// With control_ at -1, a call before start_bus fails on send and throws.
void SimService::kill_bus() {
  launcher("kill-bus");
  if (control_ >= 0) ::close(control_);
  control_ = -1;
}

void SimService::start_bus() { connect_control(launcher("start-bus")["control"].get<std::string>()); }

void SimService::restart_service() { connect_control(launcher("restart-service")["control"].get<std::string>()); }

// Closing to_launcher_ tells the launcher to stop; it is reaped within 100 polls of 50 ms, about 5
// s, or killed and waited for.
SimService::~SimService() {
  if (control_ >= 0) ::close(control_);
  if (to_launcher_ >= 0) ::close(to_launcher_);
  if (from_launcher_ >= 0) ::close(from_launcher_);
  if (launcher_ > 0) {
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(launcher_, nullptr, WNOHANG) == launcher_) {
        launcher_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (launcher_ > 0) {
      ::kill(launcher_, SIGKILL);
      ::waitpid(launcher_, nullptr, 0);
    }
  }
  // The error_code overload keeps the destructor from throwing if the directory cannot be removed.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// op and id are written into fields, replacing any given; MSG_NOSIGNAL makes a closed peer an
// error rather than SIGPIPE.
nlohmann::json SimService::call(const std::string& op, nlohmann::json fields) {
  fields["op"] = op;
  fields["id"] = ++next_id_;
  auto text = fields.dump() + "\n";
  if (::send(control_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("control socket write failed");
  auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      auto msg = nlohmann::json::parse(buffer_.substr(0, nl));
      buffer_.erase(0, nl + 1);
      // Lines without this id, such as a late answer to an earlier call that timed out, are
      // dropped.
      if (!msg.contains("id") || msg["id"] != next_id_) continue;
      if (!msg["ok"].get<bool>()) throw std::runtime_error(msg["error"].get<std::string>());
      return msg["result"];
    }
    // The 10 s deadline covers the whole call, not each read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{control_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("the control socket did not answer " + op);
    char buf[65536];
    auto n = ::recv(control_, buf, sizeof buf, 0);
    if (n <= 0) throw std::runtime_error("the control socket closed");
    buffer_.append(buf, n);
  }
}

// Every call fetches all records and filters them here.
nlohmann::json SimService::records(const nlohmann::json& match) {
  auto out = nlohmann::json::array();
  for (auto& r : call("records")) {
    if (contains(r, match)) out.push_back(r);
  }
  return out;
}

// Records are queried at least once and the deadline checked only after each query, so a slow
// answer can run past timeout; a null json means no match.
nlohmann::json SimService::wait_record(const nlohmann::json& match, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto found = records(match);
    if (!found.empty()) return found[0];
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Like wait_record, the state is fetched again every 20 ms until the predicate holds or the
// deadline has passed.
bool SimService::wait_state(const std::function<bool(const nlohmann::json&)>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred(call("state"))) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace sluice::test
