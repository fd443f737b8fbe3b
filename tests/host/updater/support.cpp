#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// The current environment, handed unchanged to each spawned tool.
extern char** environ;

namespace sluice::updater::test {

TempDir::TempDir() {
  std::random_device rd;
  // Random names, up to 100 tries: create_directory returns false when the name already exists, so
  // a clash just tries again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("sluice-updater-" + std::to_string(rd()));
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added first so remove_all can enter folders that lack them; errors are
  // swallowed so the destructor does not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps CR bytes as they are, which the CRLF signature test relies on.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A failed open and a short write both show up in the stream state checked here.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int run_tool(const std::vector<std::string>& argv, std::string* errors) {
  // The words are copied because posix_spawnp takes non-const char pointers.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  // The tool's diagnostics go to a file of their own, read back for the caller.
  char log[] = "/tmp/sluice-tool-XXXXXX";
  // mkstemp replaces the X's in place, so log then holds the real file name.
  const int log_fd = mkstemp(log);
  if (log_fd < 0) throw std::runtime_error("no temporary file for " + argv[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tool reads nothing and its stdout is discarded; only stderr goes to the log.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child gets its own copy of the descriptor through the file actions, so the parent closes
  // its copy right away.
  close(log_fd);
  auto finish = [&](int code) {
    if (errors != nullptr) *errors = read_file(log);
    unlink(log);
    return code;
  };
  // The log is removed even when the spawn fails, before throwing.
  if (rc != 0) {
    finish(0);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  // 600 polls 100 ms apart give the 60 s named below; a tool killed by a signal reports 128.
  for (int i = 0; i < 600; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return finish(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A hung tool is killed and then reaped so that no zombie process is left.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  finish(0);
  throw std::runtime_error(argv[0] + " did not finish within 60 s");
}

namespace {

// Like run_tool, but any nonzero exit throws with the command line and the tool's diagnostics.
void tool(const std::vector<std::string>& argv) {
  std::string errors;
  if (run_tool(argv, &errors) != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error("failed: " + line + "\n" + errors);
  }
}

}  // namespace

TestPki make_pki(const fs::path& folder, std::string_view name) {
  const std::string n(name);
  // Only the CA certificate, the server certificate and the server key are returned; the CA key,
  // the request and the extension file stay in the folder.
  TestPki pki{folder / (n + "-ca.pem"), folder / (n + "-server.pem"), folder / (n + "-server.key")};
  const fs::path ca_key = folder / (n + "-ca.key");
  const fs::path csr = folder / (n + "-server.csr");
  const fs::path ext = folder / (n + "-server.ext");
  write_file(ext,
             "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // A self-signed P-256 CA, valid for two days and allowed only to sign certificates and
  // revocation lists.
  tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", pki.ca_pem, "-days", "2", "-subj", "/CN=Sluice test CA " + n, "-addext",
        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
        pki.server_key, "-out", csr, "-subj", "/CN=127.0.0.1"});
  // -CAcreateserial writes a serial number file beside the CA certificate as part of signing.
  tool({"openssl", "x509", "-req", "-in", csr, "-CA", pki.ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out",
        pki.server_pem, "-days", "2", "-extfile", ext});
  return pki;
}

MinisignKey make_minisign_key(const fs::path& folder, std::string_view name) {
  MinisignKey key{folder / (std::string(name) + ".pub"), folder / (std::string(name) + ".key")};
  // -W leaves the secret key without a password, so later signing needs no prompt.
  tool({"minisign", "-G", "-W", "-p", key.pub, "-s", key.sec});
  return key;
}

std::string MinisignKey::pubkey_base64() const { return base64(read_file(pub)); }

std::string minisign_sign(const MinisignKey& key, const fs::path& file, std::string_view trusted_comment,
                          bool legacy) {
  // The signature lands beside the file as file.minisig and is overwritten on each call.
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", key.sec, "-m", file, "-x", sig, "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  tool(argv);
  return read_file(sig);
}

// Standard base64 with padding; for example, the two bytes "Ma" give v = 0x4D6100, whose 6-bit
// groups 19, 22 and 4 are T, W and E, so the result is "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Whole three-byte groups first; one or two leftover bytes are padded below, and an empty input
  // gives an empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

// Decoding stops at the first character outside the alphabet, so padding, whitespace or a line
// break ends the output there; unsigned wraparound in value is harmless because only its low bits
// are read.
std::string unbase64(std::string_view text) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const auto at = kDigits.find(c);
    if (at == std::string_view::npos) break;  // "=" or the end
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// A last line without a newline is kept, a trailing newline adds no empty line, blank lines in the
// middle stay, and CR is not stripped.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// ---- the loopback HTTPS server ----

struct HttpsServer::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Response> routes;
  std::vector<std::string> requests;

  // Every request is logged, including those answered with 404.
  Response route(const std::string& path) {
    std::lock_guard lock(mutex);
    requests.push_back(path);
    auto it = routes.find(path);
    if (it == routes.end()) return Response{404, "not found\n", true, {}};
    return it->second;
  }

  asio::awaitable<void> connection(asio::ip::tcp::socket socket) {
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls);
    // Each connection gets 10 seconds: the timer closes the socket, which makes the pending
    // operation fail and land in the catch.
    asio::steady_timer bound(io, std::chrono::seconds(10));
    bound.async_wait([&stream](std::error_code ec) {
      if (!ec) stream.lowest_layer().close();
    });
    try {
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      // The request head is capped at 16 KiB, and a longer head fails the read.
      asio::streambuf head(16 * 1024);
      co_await asio::async_read_until(stream, head, "\r\n\r\n", asio::use_awaitable);
      std::istream in(&head);
      std::string method, target;
      in >> method >> target;
      Response r = route(target);

      // Any status below 400 gets the reason "OK", redirects included.
      std::string reply = "HTTP/1.1 " + std::to_string(r.status) + (r.status < 400 ? " OK" : " Error") + "\r\n";
      if (!r.location.empty()) reply += "Location: " + r.location + "\r\n";
      // Without Content-Length the client can only find the body's end when the connection closes.
      if (r.send_length) reply += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      reply += "Connection: close\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(reply), asio::use_awaitable);
      // The body in pieces, so that the client sees more than one chunk.
      for (std::size_t at = 0; at < r.body.size(); at += 4096) {
        co_await asio::async_write(stream, asio::buffer(r.body.data() + at, std::min<std::size_t>(4096, r.body.size() - at)),
                                   asio::use_awaitable);
        // The pause comes only between pieces, never after the last one.
        if (r.pause.count() > 0 && at + 4096 < r.body.size()) {
          asio::steady_timer wait(io, r.pause);
          co_await wait.async_wait(asio::use_awaitable);
        }
        // A stall waits 12 s after the first piece, longer than the 10-second bound on the
        // connection.
        if (r.stall) {
          asio::steady_timer wait(io, std::chrono::seconds(12));
          co_await wait.async_wait(asio::use_awaitable);  // the connection's bound closes it first
        }
      }
      std::error_code ignored;
      stream.shutdown(ignored);
    } catch (const std::exception&) {
      // the client went away or refused the certificate
    }
    // Cancelling the bound stops its handler from closing a stream that is about to go out of
    // scope.
    bound.cancel();
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      std::error_code ec;
      auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // An accept error ends the loop, and no more connections are taken.
      if (ec) co_return;
      // Connections run detached, so a slow client does not hold up the next accept.
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }
};

HttpsServer::HttpsServer(const fs::path& cert_pem, const fs::path& key_pem) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(cert_pem);
  impl_->tls.use_private_key_file(key_pem, asio::ssl::context::pem);
  // Port 0 asks the system for a free port, and port() reads back the one it chose.
  asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // The accept coroutine is queued before the thread starts, so run() has work and does not return
  // at once.
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpsServer::~HttpsServer() {
  // Stopping the context abandons any connection still in progress; join then waits for run() to
  // return.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void HttpsServer::serve(const std::string& path, Response response) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(response);
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t HttpsServer::count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count(impl_->requests.begin(), impl_->requests.end(), path));
}

}  // namespace sluice::updater::test
