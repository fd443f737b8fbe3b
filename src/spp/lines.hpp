#pragma once

// Text lines from a serial link: each read decoded by itself as UTF-8 (invalid sequences become U+FFFD), lines
// split at LF with the CRs and LFs at their end stripped, empty lines dropped, and a line longer than
// kMaxLine bytes (not counting its line break) dropped whole.

#include <string>
#include <string_view>
#include <vector>

namespace sluice::spp {

std::string utf8_lossy(std::string_view bytes);

class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 4096;
  // Appends one read's text; answers the lines it completed, in order.
  std::vector<std::string> push(std::string_view text);

 private:
  std::string buffer_;
  bool dropping_ = false;  // the rest of an overlong line, up to its LF, goes unseen
};

}  // namespace sluice::spp
