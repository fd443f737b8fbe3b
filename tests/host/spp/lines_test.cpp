// What the GLO link's reader makes of the bytes it reads: lines, replacement characters, dropped overlong lines.

#include <gtest/gtest.h>

#include "spp/lines.hpp"

namespace sluice::spp {
namespace {

// A well-formed sentence far below the line bound, used wherever a line must come through
// unchanged.
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
const std::string kFffd = "\xEF\xBF\xBD";

// Feeds every read through utf8_lossy and then one shared LineSplitter, so a partial line, a
// pending CR or a line being dropped carries over to the next read; it answers the completed lines
// in order.
std::vector<std::string> split(const std::vector<std::string>& reads) {
  LineSplitter s;
  std::vector<std::string> out;
  for (auto& r : reads)
    for (auto& l : s.push(utf8_lossy(r))) out.push_back(l);
  return out;
}

// Together the cases expect LF to end a line, CRs just before that LF to be cut, inner CRs and
// trailing blanks to stay, no empty lines, and unterminated text to be held back.
TEST(GloLines, SplitAsTheReceiverSendsThem) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF ends a sentence", {kGga + "\r\n"}, {kGga}},
      {"a sentence in two reads", {kGga.substr(0, 12), kGga.substr(12) + "\r\n"}, {kGga}},
      {"three in one read, the rest waits", {"$A*1\r\n$B*2\r\n$C*3\r\n$D"}, {"$A*1", "$B*2", "$C*3"}},
      {"CR LF alone and CR CR LF", {"\r\n\r\r\n"}, {}},
      {"an inner CR stays", {"A\rB\n"}, {"A\rB"}},
      {"trailing blanks stay", {"A \r\n"}, {"A "}},
      {"text after the last break is never a line", {"$A*1\r\n$B"}, {"$A*1"}},
      {"bad UTF-8 becomes U+FFFD", {"A\xFF" "B\n"}, {"A" + kFffd + "B"}},
      {"a character split between reads becomes two", {"\xC3", "\xA9\n"}, {kFffd + kFffd}},
      {"a whole character passes", {"\xC3\xA9\n"}, {"\xC3\xA9"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineSplitter s;
    std::vector<std::string> got;
    // Decoding runs per read before splitting, so a two-byte character cut between reads is
    // decoded as two broken pieces and gives two U+FFFD, as the split-character case expects.
    for (auto& r : c.reads)
      for (auto& l : s.push(utf8_lossy(r))) got.push_back(l);
    EXPECT_EQ(got, c.lines);
  }
}

TEST(GloLines, ALineOverTheBoundIsDroppedWholeAndTheNextPasses) {
  std::string big(10000, 'x');
  EXPECT_EQ(split({big + "\r\n" + kGga + "\r\n"}), (std::vector<std::string>{kGga}));
  // The same line in reads of 1024 bytes.
  LineSplitter s;
  std::vector<std::string> got;
  std::string all = big + "\r\n" + kGga + "\r\n";
  // These ASCII bytes skip utf8_lossy; substr clips the last chunk to what is left, and the
  // splitter must keep dropping across chunk boundaries until the break.
  for (std::size_t at = 0; at < all.size(); at += 1024)
    for (auto& l : s.push(all.substr(at, 1024))) got.push_back(l);
  EXPECT_EQ(got, (std::vector<std::string>{kGga}));
}

// The bound counts the sentence, not its line break, however the break arrives.
TEST(GloLines, TheBoundCountsTheLineWithoutItsBreak) {
  // at is exactly the bound and must pass, over is one byte past it; the cases with a CR before a
  // later read check that a CR waiting for its LF does not count towards the length.
  const std::string at(4096, 'y'), over(4097, 'y');
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::size_t lines;
  } cases[] = {
      {"4096 bytes and LF", {at + "\n"}, 1},
      {"4096 bytes and CR LF", {at + "\r\n"}, 1},
      {"4096 bytes and CR, LF in the next read", {at + "\r", "\n"}, 1},
      {"4096 bytes and CR CR LF in two reads", {at + "\r\r", "\n"}, 1},
      {"4097 bytes and LF", {over + "\n"}, 0},
      {"4097 bytes and CR LF", {over + "\r\n"}, 0},
      {"4097 bytes in two reads", {over.substr(0, 4000), over.substr(4000) + "\r\n"}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(split(c.reads).size(), c.lines);
  }
  // After a dropped line the next sentence passes again.
  EXPECT_EQ(split({over + "\r\n", kGga + "\r\n"}), (std::vector<std::string>{kGga}));
}

TEST(GloLines, Utf8DecodingReplacesEachBrokenSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},            // €
      {"\xE2\x82", kFffd},                         // cut short
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},      // a surrogate is no character
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // 😀
      {"\xC0\xAF", kFffd + kFffd},                  // overlong
      {"\x80", kFffd},
  };
  // As these cases expect, a truncated sequence becomes one U+FFFD, while a surrogate or an
  // overlong form becomes one per byte.
  for (auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace sluice::spp
