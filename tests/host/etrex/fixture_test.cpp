// The shared session vectors (tests/fixtures/gfdi/session.json) against the host's session and flows.

#include <fstream>

#include "etrex/download.hpp"
#include "etrex/upload.hpp"
#include "gfdi/builders.hpp"
#include "handheld.hpp"

namespace sluice::etrex::test {
namespace {

// Reads and parses the shared vector file on every call. nlohmann's parse throws on an unreadable
// or malformed file, which fails the test.
nlohmann::json vectors() {
  std::ifstream in(std::string(SLUICE_FIXTURES_DIR) + "/gfdi/session.json");
  return nlohmann::json::parse(in);
}
Bytes hex(const nlohmann::json& j) { return gfdi::hex_decode(j.get<std::string>()); }

TEST(SessionVectors, MlMessagesPiecesAndFlowAnswers) {
  auto v = vectors();
  EXPECT_EQ(ml_message(5, 0), hex(v["mlMessages"]["closeAll"]));
  EXPECT_EQ(ml_message(0, 1), hex(v["mlMessages"]["register"]));
  std::vector<std::size_t> sizes;
  // A frame of the listed size, filled with 1s, is split for handle 33, and the resulting piece
  // sizes must match the vectors.
  for (auto& p : gfdi_pieces(Bytes(v["frame45Pieces"]["frameBytes"].get<std::size_t>(), 1), 33)) sizes.push_back(p.size());
  EXPECT_EQ(sizes, v["frame45Pieces"]["pieceSizes"].get<std::vector<std::size_t>>());
  // Each case gets a fresh flow, so every payload is answered from the flow's starting state. Any
  // flow value other than "download" uses the upload flow with an empty plan.
  for (auto& c : v["flowAnswers"]) {
    SCOPED_TRACE(c["what"].get<std::string>());
    std::optional<Bytes> answer;
    if (c["flow"] == "download") {
      TrackDownloadFlow f;
      answer = f.handle(hex(c["payload"]));
    } else {
      PlanUploadFlow f(EtrexPlan{});
      answer = f.handle(hex(c["payload"]));
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(gfdi::hex_encode(*answer), c["answer"]);
  }
}

TEST_F(SessionFixture, RegisterResponsesAndStartSyncBodiesAsTheVectorsSay) {
  auto v = vectors();
  for (auto& c : v["registerResponses"]) {
    SCOPED_TRACE(c["what"].get<std::string>());
    // With the scripted handheld silent on registration, the only registration response the host
    // sees is the vector's bytes, sent by the notify below.
    handheld.answer_registration = false;
    auto p = start(etrex_download_tracks(state, kHandheldId, 1, 3000, 3000));
    world->notify(kHandheld, handheld.receive, hex(c["hex"]));
    settle();
    while (!p.done()) advance(std::chrono::milliseconds(100));
    auto log = texts(value(**p.result)["log"]);
    // For a response without a handle, the log must not claim the handheld's default handle 0x21 =
    // 33. Otherwise, the second log line must name the vector's handle.
    if (c["handle"].is_null()) {
      EXPECT_EQ(std::count(log.begin(), log.end(), "registered handle=33"), 0);
    } else {
      EXPECT_EQ(log.at(1), "registered handle=" + std::to_string(c["handle"].get<int>()));
    }
  }
  // The full and incremental bodies differ only in their first argument. The wrapped packet adds
  // smart-message framing with request id 1.
  EXPECT_EQ(gfdi::build_start_sync(1, 2), hex(v["startSync"]["downloadFull"]["body"]));
  EXPECT_EQ(gfdi::build_start_sync(2, 2), hex(v["startSync"]["downloadIncremental"]["body"]));
  EXPECT_EQ(gfdi::smart_message_wrap(1, gfdi::build_start_sync(1, 2)), hex(v["startSync"]["downloadFull"]["packet"]));
  EXPECT_EQ(gfdi::build_start_sync(1, 30, gfdi::SYNC_CAPABILITY_DESCRIPTORS), hex(v["startSync"]["upload"]["body"]));
  EXPECT_EQ(gfdi::build_response_body(5024, device_information_reply()).payload,
            hex(v["deviceInformationResponse"]["body"]));
}

}  // namespace
}  // namespace sluice::etrex::test
