// Task pool: worker threads that run row stripes of kernel stages.
//
// A kernel operation that is handed a pool cuts each stage of its work into horizontal stripes,
// one per worker, queues them and waits for all of them before it starts the next stage. The
// kernel never creates a thread: the pool and its workers belong to the caller, who starts them
// with ntiTaskPoolStart and stops them with ntiTaskPoolStop (the destructor stops a pool that is
// still running). Without a pool a stage runs once over all rows on the calling thread.
//
// Producer side: `tasks` is guarded by the spin flag `queueLock` alone; the producer appends at
// the back and then wakes one idle worker (unless `queueOnly` is 1). Workers take tasks from the
// front under the same flag and wait on `wakeup` (paired with `mutex`) while nothing is queued.
// Only the thread that runs a stage may use `results`, and one stage at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

struct NtiTaskPool {
  // Futures of the tasks queued by the stage that is running.
  std::vector<std::future<int32_t>> results;
  // Worker threads; their number is the number of stripes per stage.
  std::vector<std::thread> workers;
  std::deque<std::function<void()>> tasks;
  std::mutex mutex;
  std::condition_variable wakeup;
  // 1: tasks are queued without waking a worker; the owner runs them (ntiTaskPoolRunQueued).
  int32_t queueOnly = 0;
  std::atomic_flag queueLock = ATOMIC_FLAG_INIT;

  // Owner's side, guarded by `mutex`: set to end the workers; number of workers asleep on
  // `wakeup`.
  bool stopping = false;
  int32_t idleWorkers = 0;

  NtiTaskPool() = default;
  NtiTaskPool(const NtiTaskPool&) = delete;
  NtiTaskPool& operator=(const NtiTaskPool&) = delete;
  ~NtiTaskPool();
};

// A stripe job: processes stripe `index` of `count` and returns a result code (nti_result.h).
using NtiStripeJob = std::function<int32_t(int32_t index, int32_t count)>;
// A row job: processes destination rows rowBegin <= y < rowEnd and returns a result code.
using NtiRowJob = std::function<int32_t(int32_t rowBegin, int32_t rowEnd)>;

// Starts `workerCount` workers (1 ... 256) on an idle pool. 3 for a bad count or a pool that
// already has workers, 5 when a thread cannot be started (the workers started are stopped).
// A pool left without workers runs every stage inline on the calling thread.
[[nodiscard]] int ntiTaskPoolStart(NtiTaskPool* pool, int32_t workerCount);

// Wakes every worker, lets them finish the tasks still queued, and joins them. The pool can be
// started again afterwards. A null pool or a pool without workers is left alone.
void ntiTaskPoolStop(NtiTaskPool* pool);

// Runs, on the calling thread, the tasks queued at the moment of the call; returns how many ran.
// This is how an owner serves a pool whose `queueOnly` is 1.
int32_t ntiTaskPoolRunQueued(NtiTaskPool* pool);

// Number of stripes a stage is cut into: the number of workers.
int32_t ntiTaskPoolWorkerCount(const NtiTaskPool* pool);

// Queues one job for stripe `index` of `count` and returns its future, which receives the job's
// code or the exception that it threw. The job is copied into the task. A stage keeps these
// futures in `results`.
std::future<int32_t> ntiTaskPoolQueueStripe(NtiTaskPool* pool, const NtiStripeJob& job,
                                            int32_t index, int32_t count);

// Runs one stage: queues one stripe per worker (index 0 first), waits for all of them in queue
// order and returns the OR of their codes; a nonzero OR is logged once. If a stripe threw, the
// first exception in queue order is rethrown, but only after every stripe has finished, so that
// no stripe outlives the caller's data. A null pool, or a pool without workers, runs job(0, 1)
// on the calling thread and returns its code.
[[nodiscard]] int ntiTaskPoolRunStage(NtiTaskPool* pool, const NtiStripeJob& job);

// Rows of stripe `index` of `count` over a stage of `height` rows:
// [height * index / count, height * (index + 1) / count).
void ntiStripeRows(int32_t height, int32_t index, int32_t count, int32_t* rowBegin,
                   int32_t* rowEnd);

// ntiTaskPoolRunStage over the rows of an output of `height` rows: each stripe calls
// job(rowBegin, rowEnd) with its rows; without workers job(0, height) runs inline. A stripe
// left without rows (height below the worker count) does not call the job and counts as 0.
[[nodiscard]] int ntiTaskPoolRunRows(NtiTaskPool* pool, int32_t height, const NtiRowJob& job);
