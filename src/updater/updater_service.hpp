#pragma once

// How the shell calls the self-updater.
//
// At start-up (after the configuration is built, before the window opens):
//
//   auto options = updater::options_from_config(config, argc, argv);   // settings.hpp
//   if (auto* e = updater::error_of(options)) { /* log e->text; the updater answers it to every call */ }
//   updater::Updater updater(std::get<updater::UpdaterOptions>(options));
//   updater::UpdaterService service(updater, events);                 // events: the page's EventSink
//
// In ShellServices::invoke (main thread), once the permission table has allowed the call:
//
//   if (service.invoke(call)) return;   // "plugin:updater|check", "|download", "|install",
//                                       // "|download_and_install": answered later, from the worker thread
//
// and for "plugin:process|restart":
//
//   auto pid = updater.relaunch();      // starts the installed program file by its path
//   if (error) answer the call with the error text; otherwise end the event loop with exit code 0
//
// (not "/proc/self/exe": after an install that names the replaced file, not the installed one).
//
// What the page sends and receives (ui/src/lib/updater/README.md holds the same):
//   check                 {}          → null, or {rid, version, currentVersion, body, date}
//   download              {rid: u32}  → null once the package is downloaded and verified
//   install               {rid: u32}  → null once it replaced the program file
//   download_and_install  {rid: u32}  → null once verified and installed
// During a download the event "updater://progress" carries, in order,
//   {rid, event: "Started", data: {contentLength: number|null}}, {rid, event: "Progress", data: {chunkLength}}
//   per chunk, {rid, event: "Finished"}; every event is emitted before the call is answered.
// Failures answer the updater's own text. No URL or path is taken from the page.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "commands/call.hpp"
#include "core/event_sink.hpp"
#include "updater/updater.hpp"

namespace sluice::updater {

// The progress event's name.
inline constexpr std::string_view kProgressEvent = "updater://progress";

// Runs the page's updater calls on one worker thread of its own, in the order they arrive (a download can
// take minutes; no runtime or main thread waits for it). Its owner stops it: the destructor gives up the
// running download, answers the calls still waiting with "the updater is shutting down" and joins.
class UpdaterService {
 public:
  UpdaterService(Updater& updater, EventSink& events);
  ~UpdaterService();

  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  // Takes the call when its name is one of the updater's ("plugin:updater|…") and answers it later, exactly
  // once; answers false (leaving the call untouched) for any other name.
  bool invoke(commands::Call& call);

 private:
  void run();
  void post(std::function<void()> job, commands::Resolver resolve);
  commands::CommandResult check();
  commands::CommandResult download(const std::string& command, const commands::Payload& args, bool install);
  commands::CommandResult install(const std::string& command, const commands::Payload& args);

  Updater& updater_;
  EventSink& events_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::function<void()>, commands::Resolver>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace sluice::updater
