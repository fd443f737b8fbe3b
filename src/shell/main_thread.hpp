#pragma once

#include <functional>

namespace sluice::shell {

// Runs `job` on the thread that owns GLib's default main context (the GTK main thread). Called on that
// thread it runs at once; from any other thread it is queued, and jobs queued from one thread run in the
// order they were queued.
void run_on_main(std::function<void()> job);

// Queues `job` on the default main context even when called from the main thread (it runs on a later
// iteration of the loop).
void queue_on_main(std::function<void()> job);

}  // namespace sluice::shell
