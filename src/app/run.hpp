#pragma once

namespace sluice {

// The whole start-up of the program; never returns. The process exits with the event loop's exit code at
// once when the loop ends: tasks are not stopped, threads not joined, states not dropped.
[[noreturn]] void run(int argc, char** argv);

}  // namespace sluice
