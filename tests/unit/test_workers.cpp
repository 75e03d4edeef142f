// The threads behind the copy, the export and the reading by offset: blocks
// reach the writer in order whatever order the workers finish them in, and a
// writer that stops is obeyed before the program goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Workers.h"

namespace {

TEST(Workers, BlocksArriveInOrderHoweverTheyAreMade) {
  for (unsigned threads : {1u, 3u, 8u}) {
    for (std::size_t ahead : {1u, 2u, 10u}) {
      std::vector<std::size_t> got;
      const bool ok = InOrder(
          200, threads, ahead,
          [](std::size_t i, std::vector<char>& out) {
            // Later blocks often finish first.
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            out.assign(1 + i % 5, static_cast<char>(i % 128));
            out.push_back(static_cast<char>(i / 128));
          },
          [&](const std::vector<char>& block) {
            got.push_back(static_cast<std::size_t>(block[block.size() - 1]) * 128 +
                          static_cast<std::size_t>(block[0]));
            return block.size() == 2 + got.back() % 5;
          });
      EXPECT_TRUE(ok) << threads << " threads, " << ahead << " ahead";
      ASSERT_EQ(got.size(), 200u);
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << threads << " threads, " << ahead << " ahead";
    }
  }
}

TEST(Workers, AWriterThatStopsEndsTheWorkersFirst) {
  std::atomic<int> making{0};
  std::atomic<std::size_t> made{0};
  std::size_t taken = 0;
  const bool ok = InOrder(
      10000, 4, 6,
      [&](std::size_t, std::vector<char>& out) {
        ++making;
        out.assign(16, 'x');
        ++made;
        --making;
      },
      [&](const std::vector<char>&) { return ++taken < 5; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(taken, 5u);
  // No block is being made once it returns, and only a few were made ahead.
  EXPECT_EQ(making.load(), 0);
  EXPECT_LE(made.load(), 5u + 6u);
}

TEST(Workers, EveryPieceIsTakenOnce) {
  for (unsigned threads : {1u, 2u, 8u}) {
    std::atomic<int> next{0};
    std::vector<std::atomic<int>> done(5000);
    RunWorkers(threads, [&] {
      for (int i; (i = next++) < 5000;) ++done[static_cast<std::size_t>(i)];
    });
    int wrong = 0;
    for (auto& d : done) wrong += d.load() != 1;
    EXPECT_EQ(wrong, 0) << threads << " threads";
  }
  EXPECT_GE(WorkerThreads(), 1u);
  EXPECT_LE(WorkerThreads(), 8u);
}

}  // namespace
