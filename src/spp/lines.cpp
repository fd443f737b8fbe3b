#include "spp/lines.hpp"

namespace sluice::spp {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (in(c, 0xC2, 0xDF)) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (in(c, 0xF1, 0xF3)) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    if (need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence; a broken or cut one becomes one replacement for that prefix.
    std::size_t got = 0;
    while (got < need && i + 1 + got < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1 + got]);
      if (got == 0 ? !in(n, lo, hi) : !in(n, 0x80, 0xBF)) break;
      ++got;
    }
    if (got == need) {
      out.append(s.substr(i, need + 1));
    } else {
      out += kReplacement;
    }
    i += 1 + got;
  }
  return out;
}

std::vector<std::string> LineSplitter::push(std::string_view text) {
  std::vector<std::string> lines;
  buffer_.append(text);
  std::size_t start = 0;
  for (std::size_t lf; (lf = buffer_.find('\n', start)) != std::string::npos; start = lf + 1) {
    std::string_view line(buffer_.data() + start, lf - start);
    if (dropping_) {
      dropping_ = false;
      continue;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (!line.empty() && line.size() <= kMaxLine) lines.emplace_back(line);
  }
  buffer_.erase(0, start);
  // The bound is on the line itself: CRs still waiting for their LF do not count, unless they pile up (then the
  // line could only end overlong or be a flood of CRs).
  std::size_t waiting = buffer_.size();
  while (waiting > 0 && buffer_[waiting - 1] == '\r') --waiting;
  if (waiting > kMaxLine || buffer_.size() > 2 * kMaxLine) {
    buffer_.clear();
    dropping_ = true;
  }
  return lines;
}

}  // namespace sluice::spp
