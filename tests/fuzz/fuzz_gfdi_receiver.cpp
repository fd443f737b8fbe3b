// The GFDI receiver against arbitrary link bytes. The first byte picks how the rest is cut into pieces; the
// messages must not depend on the cut, every delivered message must fit the length field, and a message that
// arrived with a good CRC must come back the same after encoding it again. COBS must round-trip any bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gfdi/gfdi.hpp"

using namespace sluice::gfdi;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const ByteView stream(data + 1, size - 1);

  GfdiReassembler whole;
  const std::vector<GfdiMessage> all = whole.push(stream);

  GfdiReassembler cut;
  std::vector<GfdiMessage> pieces;
  for (std::size_t pos = 0; pos < stream.size(); pos += piece) {
    for (auto& m : cut.push(stream.subspan(pos, std::min(piece, stream.size() - pos)))) pieces.push_back(std::move(m));
  }
  check(pieces == all, "messages do not depend on how the stream is cut");
  check(cut.buffered() == whole.buffered() && whole.buffered() <= stream.size(), "same bytes left buffered");

  for (const GfdiMessage& m : all) {
    check(m.payload.size() <= max_payload, "payload fits the length field");
    check(m.compact || m.seq == 0, "sequence only from a compact word");
    if (!m.crc_ok || m.compact) continue;
    const auto framed = encode_message(m.type, m.payload);
    check(framed.has_value(), "a received payload can be sent again");
    GfdiReassembler again;
    const auto back = again.push(*framed);
    check(back.size() == 1 && back[0] == m, "a good message survives encoding again");
  }

  const Bytes framed = cobs_encode(stream);
  check(framed.size() >= 2 && framed.front() == 0 && framed.back() == 0, "frame delimiters");
  const ByteView body = ByteView(framed).subspan(1, framed.size() - 2);
  for (std::uint8_t b : body) check(b != 0, "no zero inside a frame");
  check(cobs_decode(body) == Bytes(stream.begin(), stream.end()), "COBS round trip");
  return 0;
}
