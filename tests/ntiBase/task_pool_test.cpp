/*
 * Checks that a pool of worker threads cuts a stage into stripes, runs them and hands back one
 * combined code. Each test passes a lambda to the pool and compares what it recorded with the
 * expected cut, thread and result. Shared counters are atomic, while a plain slot is written by
 * one stripe and read only after the stage has returned. Setting queueOnly leaves stripes queued
 * until the test thread drains them or the pool stops.
 */
#include "ntiBase/nti_task_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;

// Kernel log lines carrying a result code, as the kernel writes them for a failed stage.
std::vector<std::string> retLines(const ocu_test::LogCapture& capture) {
  std::vector<std::string> out;
  // An empty result does not mean an empty log, since other tags and priorities are skipped;
  // callers count the raw records as well.
  for (const auto& r : capture.records())
    if (r.tag == "QAL_LOG_DBG" && r.priority == 6 && r.text.find("ret=") != std::string::npos)
      out.push_back(r.text);
  return out;
}

// The -1 bounds match no real stripe, so a slot that was never written fails the bounds checks.
struct StripeRecord {
  int32_t begin = -1;
  int32_t end = -1;
  std::thread::id thread;
};

TEST(TaskPoolTest, FourWorkersCutTenRowsIntoTheStripeTable) {
  NtiTaskPool pool;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 4), 0);
  ASSERT_EQ(ntiTaskPoolWorkerCount(&pool), 4);

  std::array<StripeRecord, 4> seen;
  std::atomic<int> calls{0};
  const int code = ntiTaskPoolRunRows(&pool, 10, [&](int32_t begin, int32_t end) -> int32_t {
    // The callback gets no stripe index, so the slot follows from the begin row. The cuts are 10 *
    // i / 4 rounded down: 2, 5 and 7 for i = 1, 2 and 3.
    const int slot = begin == 0 ? 0 : begin == 2 ? 1 : begin == 5 ? 2 : 3;
    seen[slot] = {begin, end, std::this_thread::get_id()};
    ++calls;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(calls.load(), 4);
  const int32_t expected[4][2] = {{0, 2}, {2, 5}, {5, 7}, {7, 10}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].begin, expected[i][0]) << "stripe " << i;
    EXPECT_EQ(seen[i].end, expected[i][1]) << "stripe " << i;
    // The stripes run on the workers, not on the caller.
    EXPECT_NE(seen[i].thread, std::this_thread::get_id()) << "stripe " << i;
  }
  EXPECT_TRUE(pool.results.empty());
}

TEST(TaskPoolTest, StripeRowsCoverEveryRowOnce) {
  for (int32_t height : {1, 3, 10, 17, 1080}) {
    for (int32_t count : {1, 2, 3, 4, 7, 16}) {
      int32_t next = 0;
      // Each stripe must begin where the one before ended, which together with the final check
      // against height rules out gaps and overlaps. Empty stripes are allowed, as with 1 row in 16
      // stripes; 17 rows in 4 stripes may give at most 5 rows each.
      for (int32_t i = 0; i < count; ++i) {
        int32_t b = 0, e = 0;
        ntiStripeRows(height, i, count, &b, &e);
        EXPECT_EQ(b, next);
        EXPECT_GE(e, b);
        EXPECT_LE(e - b, height / count + 1);
        next = e;
      }
      EXPECT_EQ(next, height) << height << " rows, " << count << " stripes";
    }
  }
  // Near the largest image side the product height * index must not overflow.
  int32_t b = 0, e = 0;
  // 2000000000 * 3 is 6000000000, beyond the int32_t limit of 2147483647, although the quotient
  // 1500000000 fits.
  ntiStripeRows(2000000000, 3, 4, &b, &e);
  EXPECT_EQ(b, 1500000000);
  EXPECT_EQ(e, 2000000000);
}

TEST(TaskPoolTest, StageResultIsTheOrOfStripeCodesLoggedOnce) {
  struct Case {
    std::array<int32_t, 4> codes;
    int expected;
  };
  // The cases tell an OR from other combinations: 1 and 4 give 5 where a maximum gives 4, and four
  // 4s stay 4 where a sum gives 16.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0},
      {{0, 0, 3, 0}, 3},
      {{1, 0, 4, 0}, 5},
      {{4, 4, 4, 4}, 4},
  };
  NtiTaskPool pool;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 4), 0);
  for (const Case& c : cases) {
    ocu_test::LogCapture capture;
    const int code = ntiTaskPoolRunStage(
        &pool, [&](int32_t index, int32_t count) -> int32_t {
          EXPECT_EQ(count, 4);
          return c.codes[static_cast<size_t>(index)];
        });
    EXPECT_EQ(code, c.expected);
    const auto lines = retLines(capture);
    if (c.expected == 0) {
      EXPECT_TRUE(capture.records().empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("src/ntiBase/nti_task_pool"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(" ret=" + std::to_string(c.expected)), std::string::npos)
          << lines[0];
      EXPECT_EQ(capture.records().size(), 1u);
    }
  }
}

TEST(TaskPoolTest, ExceptionOfAStripeIsRethrownAfterEveryStripeFinished) {
  NtiTaskPool pool;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 4), 0);
  std::array<std::atomic<bool>, 4> done{};
  bool caught = false;
  try {
    (void)ntiTaskPoolRunStage(&pool, [&](int32_t index, int32_t) -> int32_t {
      // Throws while stripes 2 and 3 still sleep. A caller that rethrew at the first failure would
      // find their flags false, and those stripes would go on using locals that are gone.
      if (index == 1) throw std::runtime_error("stripe 1 failed");
      // The later stripes are slow: the caller must still wait for them.
      if (index > 1) std::this_thread::sleep_for(20ms);
      done[static_cast<size_t>(index)] = true;
      return 0;
    });
  } catch (const std::runtime_error& e) {
    caught = true;
    EXPECT_STREQ(e.what(), "stripe 1 failed");
  }
  EXPECT_TRUE(caught);
  EXPECT_TRUE(done[0]);
  EXPECT_TRUE(done[2]);
  EXPECT_TRUE(done[3]);
  EXPECT_TRUE(pool.results.empty());

  // The pool is still usable.
  EXPECT_EQ(ntiTaskPoolRunStage(&pool, [](int32_t, int32_t) -> int32_t { return 0; }), 0);
}

TEST(TaskPoolTest, QueueOnlyWakesNoWorkerAndTheOwnerRunsTheTasks) {
  NtiTaskPool pool;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 3), 0);
  // Wait until every worker sleeps on the condition variable.
  for (;;) {
    {
      // A worker that is not asleep yet could find the queued stripes without being woken, which
      // would spoil the check that none has run.
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (pool.idleWorkers == 3) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  pool.queueOnly = 1;

  std::array<std::thread::id, 3> ranOn{};
  std::atomic<int> ran{0};
  std::atomic<bool> finished{false};
  int stageCode = -1;
  // The stage blocks until its stripes are done, so it needs its own thread while this one drains
  // the queue. stageCode is a plain int, read only after the join.
  std::thread caller([&] {
    stageCode = ntiTaskPoolRunStage(&pool, [&](int32_t index, int32_t) -> int32_t {
      ranOn[static_cast<size_t>(index)] = std::this_thread::get_id();
      ++ran;
      return 0;
    });
    finished = true;
  });

  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.load(), 0) << "a worker was woken";
  EXPECT_FALSE(finished.load());

  int served = 0;
  // Loops on finished because the stage returns some time after its last stripe has been served.
  while (!finished.load()) {
    served += ntiTaskPoolRunQueued(&pool);
    std::this_thread::sleep_for(1ms);
  }
  caller.join();
  EXPECT_EQ(stageCode, 0);
  EXPECT_EQ(served, 3);
  for (const auto& id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(TaskPoolTest, StopFinishesQueuedTasksAndThePoolCanStartAgain) {
  NtiTaskPool pool;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 2), 0);
  pool.queueOnly = 1;
  std::vector<std::future<int32_t>> futures;
  for (int32_t i = 0; i < 5; ++i)
    futures.push_back(ntiTaskPoolQueueStripe(
        &pool, [](int32_t index, int32_t count) -> int32_t { return index * 10 + count; }, i, 5));
  ntiTaskPoolStop(&pool);
  EXPECT_EQ(ntiTaskPoolWorkerCount(&pool), 0);
  for (int32_t i = 0; i < 5; ++i) {
    // A zero wait only polls, so the task must already be complete when the stop returns. Stripe
    // 2, for example, yields 2 * 10 + 5 = 25.
    ASSERT_EQ(futures[static_cast<size_t>(i)].wait_for(0s), std::future_status::ready);
    EXPECT_EQ(futures[static_cast<size_t>(i)].get(), i * 10 + 5);
  }

  // Cleared so that workers serve the next stage; nothing below drains the queue by hand.
  pool.queueOnly = 0;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 2), 0);
  EXPECT_EQ(ntiTaskPoolRunStage(&pool, [](int32_t i, int32_t) -> int32_t { return i == 1; }), 1);
}

TEST(TaskPoolTest, StartRefusesBadCountsAndARunningPool) {
  NtiTaskPool pool;
  EXPECT_EQ(ntiTaskPoolStart(nullptr, 2), 3);
  EXPECT_EQ(ntiTaskPoolStart(&pool, 0), 3);
  EXPECT_EQ(ntiTaskPoolStart(&pool, -1), 3);
  EXPECT_EQ(ntiTaskPoolStart(&pool, 257), 3);
  ASSERT_EQ(ntiTaskPoolStart(&pool, 2), 0);
  // The refused second start must leave the two running workers in place, as the next check shows.
  EXPECT_EQ(ntiTaskPoolStart(&pool, 2), 3);
  EXPECT_EQ(ntiTaskPoolWorkerCount(&pool), 2);
}

TEST(TaskPoolTest, WithoutWorkersTheStageRunsInlineOverAllRows) {
  NtiTaskPool idle;  // never started
  for (NtiTaskPool* pool : {static_cast<NtiTaskPool*>(nullptr), &idle}) {
    int calls = 0;
    std::thread::id where;
    const int code = ntiTaskPoolRunRows(pool, 10, [&](int32_t begin, int32_t end) -> int32_t {
      // A plain int is enough here because the callback runs on the calling thread.
      ++calls;
      where = std::this_thread::get_id();
      EXPECT_EQ(begin, 0);
      EXPECT_EQ(end, 10);
      return 4;
    });
    EXPECT_EQ(code, 4);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(where, std::this_thread::get_id());
  }
}

TEST(TaskPoolTest, MoreWorkersThanRowsSkipEmptyStripes) {
  NtiTaskPool pool;
  // With cuts at 3 * i / 8 rounded down, only stripes 2, 5 and 7 hold a row, hence three calls.
  ASSERT_EQ(ntiTaskPoolStart(&pool, 8), 0);
  std::atomic<int> rows{0};
  std::atomic<int> calls{0};
  const int code = ntiTaskPoolRunRows(&pool, 3, [&](int32_t begin, int32_t end) -> int32_t {
    EXPECT_LT(begin, end);
    rows += end - begin;
    ++calls;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rows.load(), 3);
  EXPECT_EQ(calls.load(), 3);
}

// Many short stages back to back: each stripe writes its own rows of a shared plane, and the
// next stage reads what the previous one wrote (a stage ends only when all its stripes have).
TEST(TaskPoolTest, ConsecutiveStagesSeeEachOthersRows) {
  constexpr int32_t kRows = 37;
  NtiTaskPool pool;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 4), 0);
  std::vector<int64_t> plane(kRows, 1);
  for (int stage = 0; stage < 200; ++stage) {
    // Stripes write separate elements of a fresh vector, so they need no lock, and plane stays
    // unchanged until the swap after the stage.
    std::vector<int64_t> next(kRows, 0);
    const int code = ntiTaskPoolRunRows(&pool, kRows, [&](int32_t begin, int32_t end) -> int32_t {
      for (int32_t y = begin; y < end; ++y) {
        // Reads rows outside its stripe, written by other stripes of the previous stage.
        const int64_t above = plane[static_cast<size_t>((y + kRows - 1) % kRows)];
        next[static_cast<size_t>(y)] = (plane[static_cast<size_t>(y)] + above) % 1000003;
      }
      return 0;
    });
    ASSERT_EQ(code, 0);
    plane.swap(next);
  }
  // The same recurrence on one thread.
  std::vector<int64_t> ref(kRows, 1);
  for (int stage = 0; stage < 200; ++stage) {
    std::vector<int64_t> next(kRows, 0);
    for (int32_t y = 0; y < kRows; ++y)
      next[static_cast<size_t>(y)] =
          (ref[static_cast<size_t>(y)] + ref[static_cast<size_t>((y + kRows - 1) % kRows)]) %
          1000003;
    ref.swap(next);
  }
  EXPECT_EQ(plane, ref);
}

}  // namespace
