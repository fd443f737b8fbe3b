#pragma once

#include <string_view>

namespace sluice {

// Stops the program: writes the message and a newline to the standard error stream and aborts at once,
// without unwinding or cleaning anything up.
[[noreturn]] void stop_program(std::string_view message);

}  // namespace sluice
