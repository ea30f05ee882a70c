// Kernel memory: the guarded heap every kernel buffer comes from, the static first-fit memory
// pool that callers may supply instead, and the kernel library's own log form.
//
// Guarded heap block for a request of n bytes (one system allocation of n + 48 bytes):
//   [0,4) n   [4,16) unused   [16,32) head guard 2,4,...,32   [32,32+n) caller   then tail guard.
// Pool block inside a cell payload starting at P: padding up to A (multiple of 64), int32 padding
// length at A, int32 n at A + 64, head guard at A + 80, caller bytes at A + 96, tail guard after.
//
// In sanitizer builds the guard bytes are poisoned for the sanitizer while the block is live, so a
// stray touch is reported at once; the release unpoisons them just long enough to check them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "ntiBase/nti_result.h"

// ---------------------------------------------------------------- kernel log form
// Every kernel message goes to the Android log under the tag "QAL_<suffix>" and to standard
// output. It is not filtered by the process-wide debug level.
void ntiLogPrint(int priority, const char* tagSuffix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The kernel source path as messages show it: __FILE__ from its "src/" component on.
constexpr const char* ntiSourcePath(const char* file) {
  const char* found = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (p[0] == 's' && p[1] == 'r' && p[2] == 'c' && p[3] == '/' &&
        (p == file || p[-1] == '/'))
      found = p;
  }
  return found;
}

#define NTI_LOG_TAG_DBG "LOG_DBG"
#define NTI_LOG_TAG_STACK "MEM_STACK"

// A failed precondition or step: "%s %d ret=%d\n".
#define NTI_LOG_RET(ret) \
  ntiLogPrint(6, NTI_LOG_TAG_DBG, "%s %d ret=%d\n", ntiSourcePath(__FILE__), __LINE__, (int)(ret))
// A failed allocation: "%s %d ptr=%p\n".
#define NTI_LOG_PTR(ptr)                                                                     \
  ntiLogPrint(6, NTI_LOG_TAG_DBG, "%s %d ptr=%p\n", ntiSourcePath(__FILE__), __LINE__,       \
              (const void*)(ptr))
// A failed pool image: "%s %d orvaImage.data[0]=%p\n".
#define NTI_LOG_IMG(img)                                                                     \
  ntiLogPrint(6, NTI_LOG_TAG_DBG, "%s %d orvaImage.data[0]=%p\n", ntiSourcePath(__FILE__),   \
              __LINE__, (const void*)((img).data[0]))

// Kernel check: log the "ret=" line and return code when cond is false.
#define NTI_CHECK_RET(cond, code) \
  do {                            \
    if (!(cond)) {                \
      NTI_LOG_RET(code);          \
      return (code);              \
    }                             \
  } while (0)
// Silent kernel check: return code when cond is false, without a message.
#define NTI_CHECK_SILENT(cond, code) \
  do {                               \
    if (!(cond)) return (code);      \
  } while (0)
// Allocation check: log the "ptr=" line and return 5 when ptr is null.
#define NTI_CHECK_PTR(ptr)           \
  do {                               \
    if ((ptr) == nullptr) {          \
      NTI_LOG_PTR(ptr);              \
      return ODKResultNoMemory;      \
    }                                \
  } while (0)

// ---------------------------------------------------------------- guarded heap
constexpr int kNtiHeapOverhead = 48;  // bytes added to every heap request
constexpr int kNtiGuardSize = 16;

// Null for n < 1 or when the system heap is exhausted.
void* ntiMalloc(int n);
// Checks both guards (one log line per damaged byte) and releases the block all the same.
void ntiFree(void* p);

// Test hook: the n-th following ntiMalloc call (n >= 1) fails as if the heap were exhausted;
// n <= 0 switches the hook off. The hook fires once.
void ntiSetAllocFailAfter(int n);

// ---------------------------------------------------------------- memory pool
struct CellHeader {
  int32_t lSize;  // payload bytes; -1 marks the end of the chain
  int32_t used;   // 0 free, 1 allocated
  void* pMutex;   // first cell: the pool's mutex; otherwise untouched
  void* reserved;
};
static_assert(sizeof(CellHeader) == 24, "cell header is 24 bytes");

constexpr int kNtiCellHeaderSize = 24;
constexpr int kNtiPoolBlockOverhead = 176;  // payload bytes a block needs beyond its n
constexpr int kNtiPoolNameSize = 32;

struct NtiMemPool {
  CellHeader* pFirstCell = nullptr;
  int32_t usedSize = 0;
  int32_t maxUsedSize = 0;
  int32_t debugLevel = 0;
  int32_t totalSize = 0;
  char name[kNtiPoolNameSize] = {};
  uint8_t* pMemHead = nullptr;
  std::mutex mutex;
  // Set when the pool obtained its block itself and must give it back on destruction.
  void* pOwnedBlock = nullptr;
};

// Lays out a fresh pool over block (size bytes), or over a block of that size taken from the
// system heap when block is null. The pool head is the block rounded up to 8 bytes and the pool
// size the rest rounded down to 8; it needs at least the first header and the end header (48).
// The first cell is free with a payload of totalSize - 48. Returns 0, 3 (bad arguments) or 5.
[[nodiscard]] int ntiMemPoolCreate(NtiMemPool* pool, void* block, int size, const char* name,
                                   int debugLevel);
// Gives back a block the pool obtained itself and clears the record. Returns 0 or 3 (no pool).
int ntiMemPoolDestroy(NtiMemPool* pool);

// First-fit allocation; a null pool calls ntiMalloc(n). Null for n < 1, when no free cell is
// large enough, or when a damaged cell is met on the walk.
void* ntiMemPoolMalloc(NtiMemPool* pool, int n);
// Release with merging of free neighbours; a null pool calls ntiFree(p). A pointer that the
// pool did not hand out is refused (logged with result 4) and the pool is left as it was.
void ntiMemPoolFree(NtiMemPool* pool, void* p);
// 0, or 9 (ODKResultMemCorrupted) for damaged guards or a cell outside the pool.
[[nodiscard]] int ntiCheckMemHeadTailTag(NtiMemPool* pool, CellHeader* cell);
