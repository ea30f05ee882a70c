#include "ntiBase/nti_mem.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "orvalog/orva_log.h"

#if defined(__GLIBC__) || defined(__ANDROID__)
#include <malloc.h>
#define NTI_HAVE_USABLE_SIZE 1
#endif

#if defined(OCU_ASAN) || defined(__SANITIZE_ADDRESS__)
#define NTI_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NTI_ASAN 1
#endif
#endif

#if defined(NTI_ASAN)
#include <sanitizer/asan_interface.h>
#define NTI_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define NTI_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define NTI_POISON(p, n) ((void)(p), (void)(n))
#define NTI_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// ---------------------------------------------------------------- log form

void ntiLogPrint(int priority, const char* tagSuffix, const char* format, ...) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "QAL_%s", tagSuffix != nullptr ? tagSuffix : "");
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  __o_android_log_vprint(priority, tag, format, args);
  std::vprintf(format, copy);
  va_end(copy);
  va_end(args);
}

namespace {

// ---------------------------------------------------------------- guards

constexpr int kHeapHeader = 32;     // n, unused bytes and the head guard before the caller's bytes
constexpr int kPoolAlign = 64;
constexpr int kPoolGuardOffset = 80;  // head guard, from A
constexpr int kPoolDataOffset = 96;   // caller's bytes, from A
constexpr int kPoolNOffset = 64;      // n, from A

inline uint8_t guardValue(int i) { return static_cast<uint8_t>(2 + 2 * i); }

void writeGuard(uint8_t* g) {
  for (int i = 0; i < kNtiGuardSize; ++i) g[i] = guardValue(i);
}

// One line per damaged byte, head and tail interleaved byte by byte. Returns the damaged count.
int checkGuards(const uint8_t* head, const uint8_t* tail) {
  int damaged = 0;
  for (int i = 0; i < kNtiGuardSize; ++i) {
    const int e = guardValue(i);
    if (head[i] != e) {
      ntiLogPrint(6, NTI_LOG_TAG_DBG, "error, memory out of head bounds  %d to %d\n", e, head[i]);
      ++damaged;
    }
    if (tail[i] != e) {
      ntiLogPrint(6, NTI_LOG_TAG_DBG, "error, memory out of tail bounds  %d to %d\n", e, tail[i]);
      ++damaged;
    }
  }
  return damaged;
}

inline int32_t loadI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storeI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

std::atomic<int> gAllocFailCountdown{0};

// True when the test hook says this allocation must fail.
bool allocFailNow() {
  int c = gAllocFailCountdown.load(std::memory_order_relaxed);
  while (c > 0 && !gAllocFailCountdown.compare_exchange_weak(c, c - 1)) {
  }
  return c == 1;
}

}  // namespace

// ---------------------------------------------------------------- guarded heap

void ntiSetAllocFailAfter(int n) { gAllocFailCountdown.store(n > 0 ? n : 0); }

void* ntiMalloc(int n) {
  if (n < 1) return nullptr;
  if (allocFailNow()) return nullptr;
  auto* base = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n) + kNtiHeapOverhead));
  if (base == nullptr) return nullptr;
  storeI32(base, n);
  std::memset(base + 4, 0, 12);
  uint8_t* user = base + kHeapHeader;
  writeGuard(user - kNtiGuardSize);
  writeGuard(user + n);
  // The header goes with the head guard: nothing but ntiFree may touch it.
  NTI_POISON(base, kHeapHeader);
  NTI_POISON(user + n, kNtiGuardSize);
  return user;
}

void ntiFree(void* p) {
  if (p == nullptr) return;
  auto* user = static_cast<uint8_t*>(p);
  uint8_t* base = user - kHeapHeader;
  NTI_UNPOISON(base, kHeapHeader);
  const int32_t n = loadI32(base);
  bool sizeKnown = n >= 0;
#if defined(NTI_HAVE_USABLE_SIZE)
  // A damaged size would send the tail check outside the block.
  sizeKnown = sizeKnown &&
              static_cast<size_t>(n) + kNtiHeapOverhead <= malloc_usable_size(base);
#endif
  if (sizeKnown) {
    NTI_UNPOISON(user + n, kNtiGuardSize);
    checkGuards(user - kNtiGuardSize, user + n);
  } else {
    NTI_LOG_RET(ODKResultMemCorrupted);
  }
  std::free(base);
}

// ---------------------------------------------------------------- memory pool

namespace {

inline uintptr_t addrOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

inline uint8_t* bytesOf(CellHeader* c) { return reinterpret_cast<uint8_t*>(c); }

inline CellHeader* nextCell(CellHeader* c) {
  return reinterpret_cast<CellHeader*>(bytesOf(c) + kNtiCellHeaderSize + c->lSize);
}

// Offset of a cell from the pool head, or -1 when the header does not lie inside the pool on an
// 8-byte boundary (such an address cannot be read as a header).
int64_t cellOffset(const NtiMemPool* pool, const CellHeader* cell) {
  const uintptr_t head = addrOf(pool->pMemHead);
  const uintptr_t c = addrOf(cell);
  if (c < head) return -1;
  const uintptr_t off = c - head;
  if (off > static_cast<uintptr_t>(pool->totalSize - kNtiCellHeaderSize) || (off & 7u) != 0)
    return -1;
  return static_cast<int64_t>(off);
}

// Header bounds of a cell that is not the end header.
bool cellBoundsOk(const NtiMemPool* pool, int64_t offset, int32_t lSize) {
  return lSize >= 0 && (lSize & 7) == 0 &&
         offset + lSize <= static_cast<int64_t>(pool->totalSize) - 2 * kNtiCellHeaderSize;
}

struct PoolBlock {
  uint8_t* a = nullptr;     // 64-aligned start of the block record
  uint8_t* user = nullptr;  // caller's bytes
  int32_t n = 0;
};

// Locates the block of a used cell whose header bounds are sound; false when its recorded size
// does not fit the payload (a damaged block record).
bool cellBlock(CellHeader* cell, PoolBlock* out) {
  uint8_t* payload = bytesOf(cell) + kNtiCellHeaderSize;
  const uintptr_t pa = addrOf(payload);
  const uintptr_t aa = (pa + (kPoolAlign - 1)) & ~static_cast<uintptr_t>(kPoolAlign - 1);
  uint8_t* a = payload + (aa - pa);
  const int64_t room = static_cast<int64_t>(cell->lSize) - static_cast<int64_t>(aa - pa);
  if (room < kPoolDataOffset + kNtiGuardSize) return false;
  const int32_t n = loadI32(a + kPoolNOffset);
  if (n < 0 || static_cast<int64_t>(n) + kPoolDataOffset + kNtiGuardSize > room) return false;
  out->a = a;
  out->user = a + kPoolDataOffset;
  out->n = n;
  return true;
}

// Checks a live block's guards; the guards stay poisoned around the check.
int checkBlockGuards(const PoolBlock& b) {
  NTI_UNPOISON(b.a + kPoolGuardOffset, kNtiGuardSize);
  NTI_UNPOISON(b.user + b.n, kNtiGuardSize);
  const int damaged = checkGuards(b.a + kPoolGuardOffset, b.user + b.n);
  NTI_POISON(b.a + kPoolGuardOffset, kNtiGuardSize);
  NTI_POISON(b.user + b.n, kNtiGuardSize);
  return damaged;
}

void logCellDamage(const NtiMemPool* pool, const char* file, int line) {
  ntiLogPrint(3, pool->name, "%s %d,ntiCheckMemHeadTailTag error\n", file, line);
}

// The cell check, optionally without the guards of one cell whose guards the caller has just
// checked itself (a release reports each damaged byte of its own block once).
int checkCell(NtiMemPool* pool, CellHeader* cell, const CellHeader* guardsDone) {
  if (cell == nullptr) return ODKResultSuccess;
  const int64_t offset = cellOffset(pool, cell);
  if (offset < 0) {
    ntiLogPrint(3, pool->name, "%s %d,pCellHeader - pMemHead = %d,pCellHeader->lSize = %d",
                ntiSourcePath(__FILE__), __LINE__,
                static_cast<int>(static_cast<intptr_t>(addrOf(cell) - addrOf(pool->pMemHead))),
                0);
    return ODKResultMemCorrupted;
  }
  if (cell->lSize == -1) return ODKResultSuccess;
  // Bounds come before the block record: a damaged size must not lead the guard check astray.
  if (!cellBoundsOk(pool, offset, cell->lSize) || (cell->used != 0 && cell->used != 1)) {
    ntiLogPrint(3, pool->name, "%s %d,pCellHeader - pMemHead = %d,pCellHeader->lSize = %d",
                ntiSourcePath(__FILE__), __LINE__, static_cast<int>(offset), cell->lSize);
    return ODKResultMemCorrupted;
  }
  if (cell->used == 1 && cell != guardsDone) {
    PoolBlock b;
    if (!cellBlock(cell, &b) || checkBlockGuards(b) != 0) {
      logCellDamage(pool, ntiSourcePath(__FILE__), __LINE__);
      return ODKResultMemCorrupted;
    }
  }
  return ODKResultSuccess;
}

void peakReport(const NtiMemPool* pool) {
  __o_android_log_print(3, "QAL_" NTI_LOG_TAG_STACK, "\n\n");
  std::puts("\n");
  const float mb = static_cast<float>(pool->usedSize) / 1024.0f / 1024.0f;
  ntiLogPrint(3, pool->name, "******%s Start Max memory allocation = %fm\n", pool->name,
              static_cast<double>(mb));
  __o_android_log_print(3, "QAL_" NTI_LOG_TAG_STACK, "\n******END Max memory allocation\n");
  std::puts("\n******END Max memory allocation");
}

void addUsage(NtiMemPool* pool, int64_t delta) {
  int64_t v = static_cast<int64_t>(pool->usedSize) + delta;
  if (v < 0) v = 0;
  if (v > INT32_MAX) v = INT32_MAX;
  pool->usedSize = static_cast<int32_t>(v);
}

}  // namespace

int ntiCheckMemHeadTailTag(NtiMemPool* pool, CellHeader* cell) {
  if (cell == nullptr) return ODKResultSuccess;
  if (pool == nullptr || pool->pMemHead == nullptr) return ODKResultMemCorrupted;
  return checkCell(pool, cell, nullptr);
}

int ntiMemPoolCreate(NtiMemPool* pool, void* block, int size, const char* name, int debugLevel) {
  NTI_CHECK_RET(pool != nullptr, ODKResultCheckFailed);
  NTI_CHECK_RET(size >= 2 * kNtiCellHeaderSize + 8, ODKResultCheckFailed);
  void* owned = nullptr;
  if (block == nullptr) {
    owned = std::malloc(static_cast<size_t>(size));
    if (owned == nullptr) {
      NTI_LOG_PTR(owned);
      return ODKResultNoMemory;
    }
    block = owned;
  }
  const uintptr_t raw = addrOf(block);
  const uintptr_t head = (raw + 7) & ~static_cast<uintptr_t>(7);
  const int64_t usable = (static_cast<int64_t>(size) - static_cast<int64_t>(head - raw)) & ~int64_t{7};
  if (usable < 2 * kNtiCellHeaderSize) {
    std::free(owned);
    NTI_LOG_RET(ODKResultCheckFailed);
    return ODKResultCheckFailed;
  }
  std::lock_guard<std::mutex> lock(pool->mutex);
  pool->pOwnedBlock = owned;
  pool->pMemHead = static_cast<uint8_t*>(block) + (head - raw);
  pool->totalSize = static_cast<int32_t>(usable);
  pool->usedSize = 0;
  pool->maxUsedSize = 0;
  pool->debugLevel = debugLevel;
  std::snprintf(pool->name, sizeof pool->name, "%s", name != nullptr ? name : "");
  NTI_UNPOISON(pool->pMemHead, static_cast<size_t>(pool->totalSize));

  auto* first = reinterpret_cast<CellHeader*>(pool->pMemHead);
  first->lSize = pool->totalSize - 2 * kNtiCellHeaderSize;
  first->used = 0;
  first->pMutex = &pool->mutex;
  first->reserved = nullptr;
  auto* end = reinterpret_cast<CellHeader*>(pool->pMemHead + pool->totalSize - kNtiCellHeaderSize);
  end->lSize = -1;
  end->used = 0;
  end->pMutex = nullptr;
  end->reserved = nullptr;
  pool->pFirstCell = first;
  return ODKResultSuccess;
}

int ntiMemPoolDestroy(NtiMemPool* pool) {
  NTI_CHECK_RET(pool != nullptr, ODKResultCheckFailed);
  std::lock_guard<std::mutex> lock(pool->mutex);
  // The block goes back to its owner with no guard left poisoned.
  if (pool->pMemHead != nullptr) NTI_UNPOISON(pool->pMemHead, static_cast<size_t>(pool->totalSize));
  std::free(pool->pOwnedBlock);
  pool->pOwnedBlock = nullptr;
  pool->pFirstCell = nullptr;
  pool->pMemHead = nullptr;
  pool->totalSize = 0;
  pool->usedSize = 0;
  pool->maxUsedSize = 0;
  return ODKResultSuccess;
}

void* ntiMemPoolMalloc(NtiMemPool* pool, int n) {
  if (pool == nullptr) return ntiMalloc(n);
  if (n < 1 || pool->pFirstCell == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(pool->mutex);
  if (checkCell(pool, pool->pFirstCell, nullptr) != ODKResultSuccess) return nullptr;
  const int64_t need = (static_cast<int64_t>(n) + kNtiPoolBlockOverhead + 7) & ~int64_t{7};

  CellHeader* cell = pool->pFirstCell;
  for (;;) {
    if (cell->lSize == -1) return nullptr;
    if (cell->used == 0 && cell->lSize >= need) break;
    CellHeader* next = nextCell(cell);
    if (checkCell(pool, next, nullptr) != ODKResultSuccess) return nullptr;
    cell = next;
  }

  const int64_t rest = cell->lSize - need - kNtiCellHeaderSize;
  if (rest >= 32) {
    auto* split = reinterpret_cast<CellHeader*>(bytesOf(cell) + kNtiCellHeaderSize + need);
    split->lSize = static_cast<int32_t>(rest);
    split->used = 0;
    cell->lSize = static_cast<int32_t>(need);
  }
  cell->used = 1;

  uint8_t* payload = bytesOf(cell) + kNtiCellHeaderSize;
  const uintptr_t pa = addrOf(payload);
  const uintptr_t aa = (pa + (kPoolAlign - 1)) & ~static_cast<uintptr_t>(kPoolAlign - 1);
  uint8_t* a = payload + (aa - pa);
  storeI32(a, static_cast<int32_t>(aa - pa));
  storeI32(a + kPoolNOffset, n);
  uint8_t* user = a + kPoolDataOffset;
  writeGuard(a + kPoolGuardOffset);
  writeGuard(user + n);
  NTI_POISON(a + kPoolGuardOffset, kNtiGuardSize);
  NTI_POISON(user + n, kNtiGuardSize);

  if (pool->debugLevel >= 4) {
    addUsage(pool, static_cast<int64_t>(n) + kNtiPoolBlockOverhead);
    if (pool->usedSize > pool->maxUsedSize) {
      pool->maxUsedSize = pool->usedSize;
      peakReport(pool);
    }
  }
  return user;
}

void ntiMemPoolFree(NtiMemPool* pool, void* p) {
  if (pool == nullptr) {
    ntiFree(p);
    return;
  }
  if (p == nullptr || pool->pFirstCell == nullptr) return;
  std::lock_guard<std::mutex> lock(pool->mutex);

  // Find the cell that handed out p by its headers alone before trusting anything stored near
  // p: a pointer the pool never handed out is refused without a byte of the pool changing.
  CellHeader* target = nullptr;
  bool damaged = false;
  for (CellHeader* c = pool->pFirstCell;;) {
    const int64_t off = cellOffset(pool, c);
    if (off < 0) {
      damaged = true;
      break;
    }
    if (c->lSize == -1) break;
    if (!cellBoundsOk(pool, off, c->lSize)) {
      damaged = true;
      break;
    }
    PoolBlock b;
    if (c->used == 1 && cellBlock(c, &b) && b.user == p) {
      target = c;
      break;
    }
    c = nextCell(c);
  }

  if (target == nullptr && !damaged) {
    NTI_LOG_RET(ODKResultInvalidParam);
    return;
  }
  if (target == nullptr) {
    // The walk as a release makes it, for its messages; it stops at the damaged cell.
    for (CellHeader* c = pool->pFirstCell;; c = nextCell(c)) {
      if (checkCell(pool, c, nullptr) != ODKResultSuccess || c->lSize == -1) return;
    }
  }

  PoolBlock block;
  (void)cellBlock(target, &block);
  NTI_UNPOISON(block.a + kPoolGuardOffset, kNtiGuardSize);
  NTI_UNPOISON(block.user + block.n, kNtiGuardSize);
  checkGuards(block.a + kPoolGuardOffset, block.user + block.n);

  // Every cell on the way is verified; the block's own guards were reported just above.
  CellHeader* prev = nullptr;
  CellHeader* cell = pool->pFirstCell;
  if (checkCell(pool, cell, target) != ODKResultSuccess) {
    NTI_POISON(block.a + kPoolGuardOffset, kNtiGuardSize);
    NTI_POISON(block.user + block.n, kNtiGuardSize);
    return;
  }
  while (cell != target) {
    prev = cell;
    cell = nextCell(cell);
    if (checkCell(pool, cell, target) != ODKResultSuccess) {
      NTI_POISON(block.a + kPoolGuardOffset, kNtiGuardSize);
      NTI_POISON(block.user + block.n, kNtiGuardSize);
      return;
    }
  }

  if (pool->debugLevel >= 4) addUsage(pool, -(static_cast<int64_t>(block.n) + kNtiPoolBlockOverhead));
  cell->used = 0;
  CellHeader* next = nextCell(cell);
  const int64_t nextOff = cellOffset(pool, next);
  if (nextOff >= 0 && next->lSize != -1 && next->used == 0 &&
      cellBoundsOk(pool, nextOff, next->lSize))
    cell->lSize += next->lSize + kNtiCellHeaderSize;
  if (prev != nullptr && prev->used == 0) prev->lSize += cell->lSize + kNtiCellHeaderSize;
}
