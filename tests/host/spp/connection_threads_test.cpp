// The owner of the GLO connection threads: stopped and joined before the executor and sink they post into go.

#include "spp/connection_threads.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <asio/post.hpp>
#include <atomic>
#include <future>
#include <vector>

namespace sluice::spp {
namespace {

using namespace std::chrono_literals;

// Waits on the stop signal's descriptor, as a connection's reader does, bounded so a fault cannot hang the test.
void wait_for_stop(const StopSignal& stop) {
  pollfd fd{stop.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, 10'000), 1) << "the stop never came";
}

TEST(ConnectionThreads, StopAllRaisesEverySignalAndReturnsOnlyOnceEveryThreadHasEnded) {
  ConnectionThreads threads;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    auto stop = std::make_shared<StopSignal>();
    threads.start(stop, [stop, &ended](asio::io_context&) {
      wait_for_stop(*stop);
      std::this_thread::sleep_for(20ms);  // a slow way out still counts as ended once stop_all returns
      ++ended;
    });
  }
  EXPECT_EQ(threads.count(), 3u);
  EXPECT_EQ(threads.stop_all(5000ms), 0u);
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(threads.count(), 0u);
}

TEST(ConnectionThreads, ThreadsThatHaveEndedAreJoinedWhenTheNextStarts) {
  ConnectionThreads threads;
  auto stop = std::make_shared<StopSignal>();
  // Each start joins the earlier threads whose bodies have returned: only the newest is left held.
  for (int i = 0; i < 1000 && (i < 2 || threads.count() != 1); ++i) {
    threads.start(stop, [](asio::io_context&) {});
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(threads.count(), 1u);
}

TEST(ConnectionThreads, AThreadThatOutlastsTheBoundIsLetGoAndCounted) {
  ConnectionThreads threads;
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  auto stop = std::make_shared<StopSignal>();
  auto runtime = std::make_shared<std::atomic<asio::io_context*>>(nullptr);
  threads.start(stop, [released, finished, runtime](asio::io_context& io) {
    runtime->store(&io);
    released.wait();  // deaf to its stop
    finished->set_value();
  });
  EXPECT_EQ(threads.stop_all(50ms), 1u);
  EXPECT_TRUE(stop->raised());
  EXPECT_EQ(threads.count(), 0u);
  release->set_value();
  EXPECT_EQ(finished->get_future().wait_for(10s), std::future_status::ready);
  // Once it ends, the thread let go gives its runtime back itself: the next connection gets it.
  std::vector<LinkRuntime> others;
  bool given_back = false;
  for (int i = 0; i < 500 && !given_back; ++i) {
    auto io = take_link_runtime();
    given_back = io.get() == runtime->load();
    if (!given_back) {
      others.push_back(std::move(io));
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(given_back);
}

// A runtime given back is kept, not destroyed (a platform thread may still be signalling it), and the next
// connection gets it ready to run again.
TEST(LinkRuntimes, AGivenBackRuntimeIsTheNextTakenAndRunsAgain) {
  asio::io_context* first = nullptr;
  for (int round = 0; round < 2; ++round) {
    auto io = take_link_runtime();
    if (round == 0) first = io.get();
    EXPECT_EQ(io.get(), first);
    int ran = 0;
    asio::post(*io, [&ran] { ++ran; });
    io->run();
    EXPECT_EQ(ran, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace sluice::spp
