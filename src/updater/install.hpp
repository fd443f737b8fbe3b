#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "updater/result.hpp"

namespace sluice::updater {

// Replaces the program file at `program` with `contents` so that it is always either the old file or the
// new one whole: the new file is written next to it under a temporary name, given the old file's mode (or
// 0755), flushed to disk, renamed over the old one, and the folder is flushed. A folder that cannot be
// written is refused with a text naming it, and nothing is changed.
// What an earlier one left when it was cut off between creating its temporary file and renaming it is
// removed first.
Result<Done> replace_program_file(const std::filesystem::path& program, std::string_view contents);

// Removes the temporary files of installs over `program` that were cut off: files beside it named as
// `replace_program_file` names them, regular, owned by this user and, where the file system keeps marks,
// carrying the mark it gives them. Anything else is left alone. Answers how many were removed.
std::size_t remove_leftover_updates(const std::filesystem::path& program);

// Starts `program` by its path (so the file installed there runs, not the one this process was started
// from) with `args` after the program name, in a session of its own, and answers its pid. The caller then
// ends this process. The program gets the host's environment without the collector options the host set for
// its own web process.
Result<pid_t> launch_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// The path this process was started from, read once at start-up before any update replaces it.
Result<std::filesystem::path> running_program_path();

}  // namespace sluice::updater
