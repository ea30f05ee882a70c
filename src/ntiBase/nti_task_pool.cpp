#include "ntiBase/nti_task_pool.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "ntiBase/nti_mem.h"

namespace {

constexpr int32_t kMaxWorkers = 256;

// Holds `queueLock` for one scope: test-and-set with acquire in a busy loop, clear with release.
class QueueLockHold {
 public:
  explicit QueueLockHold(std::atomic_flag& flag) : flag_(flag) {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~QueueLockHold() { flag_.clear(std::memory_order_release); }
  QueueLockHold(const QueueLockHold&) = delete;
  QueueLockHold& operator=(const QueueLockHold&) = delete;

 private:
  std::atomic_flag& flag_;
};

bool popFront(NtiTaskPool* pool, std::function<void()>* task) {
  QueueLockHold hold(pool->queueLock);
  if (pool->tasks.empty()) return false;
  *task = std::move(pool->tasks.front());
  pool->tasks.pop_front();
  return true;
}

void workerLoop(NtiTaskPool* pool) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(pool->mutex);
      // Queued work is finished before a stop is obeyed, so that no stage waits forever.
      while (!popFront(pool, &task)) {
        if (pool->stopping) return;
        ++pool->idleWorkers;
        pool->wakeup.wait(lock);
        --pool->idleWorkers;
      }
    }
    // A packaged task stores the job's exception in its future; nothing escapes here.
    task();
  }
}

// Waits for every future in `results` in order; ORs the codes and keeps the first exception.
int32_t drainResults(NtiTaskPool* pool, std::exception_ptr* firstError) {
  int32_t code = 0;
  for (auto& result : pool->results) {
    if (!result.valid()) continue;
    try {
      code |= result.get();
    } catch (...) {
      if (!*firstError) *firstError = std::current_exception();
    }
  }
  pool->results.clear();
  return code;
}

}  // namespace

NtiTaskPool::~NtiTaskPool() { ntiTaskPoolStop(this); }

int ntiTaskPoolStart(NtiTaskPool* pool, int32_t workerCount) {
  if (pool == nullptr || workerCount < 1 || workerCount > kMaxWorkers || !pool->workers.empty())
    return ODKResultCheckFailed;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->stopping = false;
  }
  try {
    pool->workers.reserve(static_cast<size_t>(workerCount));
    for (int32_t i = 0; i < workerCount; ++i) pool->workers.emplace_back(workerLoop, pool);
  } catch (const std::exception&) {
    ntiTaskPoolStop(pool);
    return ODKResultNoMemory;
  }
  return ODKResultSuccess;
}

void ntiTaskPoolStop(NtiTaskPool* pool) {
  if (pool == nullptr || pool->workers.empty()) return;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->stopping = true;
  }
  pool->wakeup.notify_all();
  for (auto& worker : pool->workers)
    if (worker.joinable()) worker.join();
  pool->workers.clear();
  std::lock_guard<std::mutex> lock(pool->mutex);
  pool->stopping = false;
}

int32_t ntiTaskPoolRunQueued(NtiTaskPool* pool) {
  if (pool == nullptr) return 0;
  size_t pending;
  {
    QueueLockHold hold(pool->queueLock);
    pending = pool->tasks.size();
  }
  int32_t ran = 0;
  std::function<void()> task;
  while (pending-- > 0 && popFront(pool, &task)) {
    task();
    ++ran;
  }
  return ran;
}

int32_t ntiTaskPoolWorkerCount(const NtiTaskPool* pool) {
  return pool == nullptr ? 0 : static_cast<int32_t>(pool->workers.size());
}

std::future<int32_t> ntiTaskPoolQueueStripe(NtiTaskPool* pool, const NtiStripeJob& job,
                                            int32_t index, int32_t count) {
  auto task = std::make_shared<std::packaged_task<int32_t()>>(
      [job, index, count]() -> int32_t { return job(index, count); });
  std::future<int32_t> result = task->get_future();
  {
    QueueLockHold hold(pool->queueLock);
    pool->tasks.emplace_back([task]() { (*task)(); });
  }
  if (pool->queueOnly != 1) {
    // Passing through the mutex orders this wake-up after any worker's look at the queue, so a
    // worker that has just found the queue empty is already waiting and cannot miss it.
    { std::lock_guard<std::mutex> lock(pool->mutex); }
    pool->wakeup.notify_one();
  }
  return result;
}

int ntiTaskPoolRunStage(NtiTaskPool* pool, const NtiStripeJob& job) {
  const int32_t count = ntiTaskPoolWorkerCount(pool);
  // Without workers the stage runs inline rather than doing nothing.
  if (count == 0) return job(0, 1);

  pool->results.clear();
  std::exception_ptr firstError;
  try {
    pool->results.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
      pool->results.push_back(ntiTaskPoolQueueStripe(pool, job, i, count));
  } catch (...) {
    // Stripes already queued still use the caller's data: let them finish before leaving.
    firstError = std::current_exception();
  }
  std::exception_ptr stripeError;
  const int32_t code = drainResults(pool, &stripeError);
  if (firstError) std::rethrow_exception(firstError);
  if (stripeError) std::rethrow_exception(stripeError);
  if (code != 0) NTI_LOG_RET(code);
  return code;
}

void ntiStripeRows(int32_t height, int32_t index, int32_t count, int32_t* rowBegin,
                   int32_t* rowEnd) {
  if (count < 1) {
    *rowBegin = 0;
    *rowEnd = height;
    return;
  }
  *rowBegin = static_cast<int32_t>(static_cast<int64_t>(height) * index / count);
  *rowEnd = static_cast<int32_t>(static_cast<int64_t>(height) * (index + 1) / count);
}

int ntiTaskPoolRunRows(NtiTaskPool* pool, int32_t height, const NtiRowJob& job) {
  return ntiTaskPoolRunStage(pool, [height, &job](int32_t index, int32_t count) -> int32_t {
    int32_t rowBegin = 0;
    int32_t rowEnd = 0;
    ntiStripeRows(height, index, count, &rowBegin, &rowEnd);
    if (rowBegin >= rowEnd) return ODKResultSuccess;
    return job(rowBegin, rowEnd);
  });
}
