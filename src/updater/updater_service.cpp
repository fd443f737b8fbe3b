/*
 * Runs the page's "plugin:updater|…" calls on a dedicated worker thread so a long download never
 * blocks the caller. invoke turns each call into a closure, and post queues it under mutex_. run
 * pops the closures one at a time and executes them outside the lock. Progress goes out through
 * the EventSink before the call's resolver gets the result. The destructor sets stopping_ and
 * takes the queue in one locked step, then cancels the updater so the running job ends, joins the
 * worker and answers every job that never ran.
 */
#include "updater/updater_service.hpp"

#include <array>
#include <variant>

#include "commands/arguments.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"

namespace sluice::updater {
namespace {

using commands::CommandError;
using commands::CommandResult;

// Stripped from the call name, so "plugin:updater|install" becomes the command "install".
constexpr std::string_view kPrefix = "plugin:updater|";

// Any updater result becomes either an error carrying the updater's own text or JSON null on
// success.
template <class T>
CommandResult answer(const Result<T>& r) {
  if (auto* e = error_of(r)) return CommandError{e->text};
  return nlohmann::json(nullptr);
}

// The handle of the update to act on, with the same extraction rules and texts as the host's own commands.
std::variant<std::uint32_t, CommandError> rid_of(const std::string& command, const commands::Payload& args) {
  // One u32 argument named "rid", so failures come back in extract_args's own wording for this
  // command name.
  static constexpr std::array<commands::ArgSpec, 1> kRid{{{"rid", commands::ArgKind::U32}}};
  commands::CommandSpec schema{command, kRid, commands::StateKind::None, commands::RunMode::Task};
  auto extracted = commands::extract_args(schema, args);
  if (auto* e = std::get_if<CommandError>(&extracted)) return *e;
  return std::get<commands::ExtractedArgs>(extracted).u32("rid");
}

}  // namespace

UpdaterService::UpdaterService(Updater& updater, EventSink& events)
    : updater_(updater), events_(events), worker_([this] { run(); }) {}

UpdaterService::~UpdaterService() {
  // Pending jobs are taken out in the same locked step that sets stopping_, so run never starts
  // one of them and post can no longer add any.
  std::deque<std::pair<std::function<void()>, commands::Resolver>> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(jobs_);
  }
  // Cancelling before join ends a download in progress; without it join could wait for the whole
  // transfer.
  updater_.cancel();
  wake_.notify_all();
  worker_.join();
  // Resolved outside the lock, after the worker is gone, so each queued call is still answered
  // exactly once.
  for (auto& [job, resolve] : left) resolve(CommandError{"the updater is shutting down"});
}

bool UpdaterService::invoke(commands::Call& call) {
  if (!call.name.starts_with(kPrefix)) return false;
  const std::string command = call.name.substr(kPrefix.size());
  // The payload is moved out of the call, which is why invoke leaves the call untouched only when
  // it returns false.
  commands::Payload args = std::move(call.args);
  commands::Resolver resolve = call.resolve;
  std::function<CommandResult()> body;
  if (command == "check") {
    body = [this] { return check(); };
  } else if (command == "download" || command == "download_and_install") {
    // command and args are captured by value because the closure runs later on the worker thread,
    // after the call itself is gone.
    body = [this, command, args] { return download(command, args, command == "download_and_install"); };
  } else if (command == "install") {
    body = [this, command, args] { return install(command, args); };
  } else {
    // A name with the prefix but an unknown command, such as "plugin:updater|foo", is answered at
    // once and still counts as taken.
    resolve(CommandError{"Command " + call.name + " not found"});
    return true;
  }
  post(
      [body, resolve, name = call.name] {
        // CommandResult needs a value before the try block assigns it; this placeholder is always
        // overwritten.
        CommandResult result = CommandError{};
        try {
          result = body();
        } catch (...) {
          // Any exception becomes an error for this call, so the resolver still runs once and the
          // worker loop survives.
          result = commands::failed_with(name, std::current_exception());
        }
        resolve(std::move(result));
      },
      resolve);
  return true;
}

// The resolver travels with the job so the destructor can answer jobs it drops; once stopping, the
// call is refused immediately, outside the lock.
void UpdaterService::post(std::function<void()> job, commands::Resolver resolve) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.emplace_back(std::move(job), std::move(resolve));
      wake_.notify_one();
      return;
    }
  }
  resolve(CommandError{"the updater is shutting down"});
}

void UpdaterService::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // The predicate guards against spurious wake-ups and against a notify that came before the
      // wait.
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Returns even if jobs remain, because the destructor has already taken them from the queue.
      if (stopping_) return;
      job = std::move(jobs_.front().first);
      jobs_.pop_front();
    }
    // Runs without the lock so invoke can keep queueing calls during a long download.
    job();
  }
}

CommandResult UpdaterService::check() {
  auto found = updater_.check();
  if (auto* e = error_of(found)) return CommandError{e->text};
  const auto& update = std::get<std::optional<Update>>(found);
  if (!update) return nlohmann::json(nullptr);
  // Notes and date are optional; a missing one is sent as null rather than left out.
  auto or_null = [](const std::optional<std::string>& s) { return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr); };
  // ordered_json keeps the keys in the order written; the page's "body" field comes from the
  // update's notes.
  return nlohmann::ordered_json{{"rid", update->rid},
                        {"version", update->version},
                        {"currentVersion", update->current_version},
                        {"body", or_null(update->notes)},
                        {"date", or_null(update->date)}};
}

CommandResult UpdaterService::download(const std::string& command, const commands::Payload& args, bool and_install) {
  auto rid = rid_of(command, args);
  if (auto* e = std::get_if<CommandError>(&rid)) return *e;
  const std::uint32_t id = std::get<std::uint32_t>(rid);

  // Every progress event carries the rid, so the page can tell which update it belongs to.
  auto emit = [this, id](const char* kind, std::optional<nlohmann::ordered_json> data) {
    nlohmann::ordered_json payload{{"rid", id}, {"event", kind}};
    if (data) payload["data"] = std::move(*data);
    events_.emit(kProgressEvent, std::move(payload));
  };
  // The listener captures emit by reference and is only valid for this call; with three chunks the
  // page sees Started, Progress three times, then Finished.
  ProgressListener progress{
      [&](std::optional<std::uint64_t> length) {
        emit("Started", nlohmann::ordered_json{{"contentLength", length ? nlohmann::ordered_json(*length)
                                                                        : nlohmann::ordered_json(nullptr)}});
      },
      [&](std::size_t chunk) { emit("Progress", nlohmann::ordered_json{{"chunkLength", chunk}}); },
      [&] { emit("Finished", std::nullopt); },
  };
  return and_install ? answer(updater_.download_and_install(id, progress)) : answer(updater_.download(id, progress));
}

CommandResult UpdaterService::install(const std::string& command, const commands::Payload& args) {
  auto rid = rid_of(command, args);
  if (auto* e = std::get_if<CommandError>(&rid)) return *e;
  return answer(updater_.install(std::get<std::uint32_t>(rid)));
}

}  // namespace sluice::updater
