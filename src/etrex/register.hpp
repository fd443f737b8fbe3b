#pragma once

namespace sluice::commands {
class CommandTable;
}

namespace sluice::etrex {
// Sets the bodies of etrex_upload_plan and etrex_download_tracks.
void register_etrex_commands(commands::CommandTable& table);
}  // namespace sluice::etrex
