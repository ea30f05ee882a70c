// Kernel memory: guarded heap blocks, the first-fit pool and the kernel log form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ntiBase/nti_mem.h"
#include "orva_image_types.h"
#include "support/log_capture.h"

#if defined(OCU_ASAN) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// From the sanitizer runtime's allocator interface (not every compiler ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
// Two macros can announce a sanitizer build; the rest of the file tests this single one.
#define TEST_ASAN 1
#else
#include <malloc.h>
#endif

namespace {

// Guard bytes are poisoned in sanitizer builds: the tests unpoison what they inspect or damage.
void exposeBytes(const void* p, size_t n) {
#if defined(TEST_ASAN)
  // The bytes stay open after this call; nothing here poisons them again.
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}
void poke(uint8_t* p, uint8_t v) {
  exposeBytes(p, 1);
  *p = v;
}
uint8_t peek(const uint8_t* p) {
  exposeBytes(p, 1);
  return *p;
}
int32_t peekI32(const uint8_t* p) {
  // Opens exactly the four bytes that are read. memcpy then avoids any demand on the alignment of
  // p.
  exposeBytes(p, 4);
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Bytes the heap has handed out at present, used to see a large block come and go.
size_t heapInUse() {
#if defined(TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 mi = mallinfo2();
  // glibc counts blocks it maps separately in hblkhd and not in uordblks. Large requests are
  // usually served that way, so both figures are needed.
  return mi.uordblks + mi.hblkhd;
#endif
}

// Builds the text for one damaged head byte: e is the value the guard should hold there, found the
// value actually read.
std::string headLine(int e, int found) {
  return "error, memory out of head bounds  " + std::to_string(e) + " to " + std::to_string(found);
}
std::string tailLine(int e, int found) {
  return "error, memory out of tail bounds  " + std::to_string(e) + " to " + std::to_string(found);
}

// ---------------------------------------------------------------- log form

TEST(KernelLog, SourcePathFromItsSrcComponent) {
  // The path is cut at the last directory named exactly src. With two of them the later one wins,
  // and mysrc does not count, so that path comes back whole.
  EXPECT_STREQ(ntiSourcePath("/work/x/src/ntiBase/nti_mem.cpp"), "src/ntiBase/nti_mem.cpp");
  EXPECT_STREQ(ntiSourcePath("src/imgproc/a.cpp"), "src/imgproc/a.cpp");
  EXPECT_STREQ(ntiSourcePath("/a/src/b/src/c.cpp"), "src/c.cpp");
  EXPECT_STREQ(ntiSourcePath("/a/mysrc/c.cpp"), "/a/mysrc/c.cpp");
}

// Written to the Android log and to standard output with no level test: the kernel library
// does not link the pipeline's log and its debug level.
TEST(KernelLog, LinesGoToBothSinksUnfiltered) {
  ocu_test::LogCapture logs;
  testing::internal::CaptureStdout();
  // Must stay directly above the first log macro: the expected texts use line, line + 1 and line +
  // 3, the last because img is declared in between.
  const int line = __LINE__ + 1;
  NTI_LOG_RET(5);
  NTI_LOG_PTR(nullptr);
  OImage img{};
  NTI_LOG_IMG(img);
  // Ends the capture before the first check, so that failure messages reach the real output.
  const std::string out = testing::internal::GetCapturedStdout();

  const std::string where = std::string(ntiSourcePath(__FILE__)) + " ";
  const std::vector<std::string> want = {where + std::to_string(line) + " ret=5",
                                         where + std::to_string(line + 1) + " ptr=(nil)",
                                         where + std::to_string(line + 3) + " orvaImage.data[0]=(nil)"};
  ASSERT_EQ(logs.records().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(logs.records()[i].priority, 6);
    EXPECT_EQ(logs.records()[i].tag, "QAL_LOG_DBG");
    EXPECT_EQ(logs.records()[i].text, want[i]);
  }
  EXPECT_EQ(out, want[0] + "\n" + want[1] + "\n" + want[2] + "\n");
}

// ---------------------------------------------------------------- guarded heap

TEST(GuardedHeap, RefusesEmptyRequests) {
  // Zero and negative sizes give null and releasing null does nothing, all without a log line.
  ocu_test::LogCapture logs;
  EXPECT_EQ(ntiMalloc(0), nullptr);
  EXPECT_EQ(ntiMalloc(-5), nullptr);
  ntiFree(nullptr);
  EXPECT_TRUE(logs.records().empty());
}

// Pins the block layout around the caller's pointer p: the requested size as a 32-bit integer at p
// - 32, a 16-byte guard at p - 16 and another directly behind the last requested byte. The tail
// guard is not aligned: for 10 bytes it starts at p + 10.
TEST(GuardedHeap, BlockLayout) {
  auto* p = static_cast<uint8_t*>(ntiMalloc(10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
#if defined(TEST_ASAN)
  // The caller's bytes are open, everything the layout adds is closed.
  EXPECT_FALSE(__asan_address_is_poisoned(p));
  EXPECT_FALSE(__asan_address_is_poisoned(p + 9));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 10));
  EXPECT_TRUE(__asan_address_is_poisoned(p - 1));
  EXPECT_TRUE(__asan_address_is_poisoned(p - 16));
  EXPECT_TRUE(__asan_address_is_poisoned(p - 32));
#endif
  EXPECT_EQ(peekI32(p - 32), 10);
  for (int i = 0; i < 16; ++i) {
    // Guard byte i holds 2 + 2 * i, so both guards run 2, 4, 6 up to 32. The expected value in a
    // damage report therefore tells which byte was hit.
    EXPECT_EQ(peek(p - 16 + i), 2 + 2 * i) << i;
    EXPECT_EQ(peek(p + 10 + i), 2 + 2 * i) << i;
  }
  // Filling all ten requested bytes must not touch either guard, so the release stays silent.
  std::memset(p, 0xFF, 10);
  ocu_test::LogCapture logs;
  ntiFree(p);
  EXPECT_TRUE(logs.records().empty());
}

// One line per damaged byte, in byte order with head before tail; the block is released anyway.
TEST(GuardedHeap, DamagedGuardsAreReportedAndTheBlockReleased) {
  struct Damage {
    int offset;  // from the caller's pointer; the tail guard starts at n
    uint8_t value;
  };
  struct Case {
    const char* what;
    int n;
    std::vector<Damage> damage;
    std::vector<std::string> lines;
  };
  // Offsets translate to guard values like this: with n = 7, offset 8 is tail byte 1 and should
  // hold 4, and offset 22 is tail byte 15 and should hold 32. Offset -1 is head byte 15, also 32.
  const std::vector<Case> cases = {
      {"one byte past a 10-byte block", 10, {{10, 0x7F}}, {tailLine(2, 127)}},
      {"last head byte", 10, {{-1, 0}}, {headLine(32, 0)}},
      {"first head byte", 24, {{-16, 200}}, {headLine(2, 200)}},
      {"both ends",
       7,
       {{7, 1}, {8, 1}, {-16, 9}, {22, 0}},
       {headLine(2, 9), tailLine(2, 1), tailLine(4, 1), tailLine(32, 0)}},
  };
  for (const Case& c : cases) {
    auto* p = static_cast<uint8_t*>(ntiMalloc(c.n));
    ASSERT_NE(p, nullptr);
    // The damage is done in the order listed, but the last case lists its tail bytes before the
    // head byte, so the report order cannot come from the order of writing.
    for (const Damage& d : c.damage) poke(p + d.offset, d.value);
    ocu_test::LogCapture logs;
    ntiFree(p);
    EXPECT_EQ(logs.texts("QAL_LOG_DBG"), c.lines) << c.what;
    for (const auto& r : logs.records()) EXPECT_EQ(r.priority, 6) << c.what;
  }

  // A large block makes the release visible in the heap's own figures.
  const int big = 4 << 20;
  const size_t before = heapInUse();
  auto* p = static_cast<uint8_t*>(ntiMalloc(big));
  ASSERT_NE(p, nullptr);
  EXPECT_GE(heapInUse(), before + big);
  // One byte is damaged at each end: the first tail byte and head byte 13. That makes the two
  // lines expected below.
  poke(p + big, 0);
  poke(p - 3, 0);
  {
    ocu_test::LogCapture logs;
    ntiFree(p);
    EXPECT_EQ(logs.records().size(), 2u);
  }
  // Half the block size is left as a margin for small allocations made in between, such as the
  // captured log text.
  EXPECT_LT(heapInUse(), before + big / 2);
}

// With 2 the first allocation succeeds, the second fails and the third succeeds again: the hook
// disarms itself after firing. Other tests in the process depend on it being off at the end.
TEST(GuardedHeap, FailureHookFailsTheNthFollowingAllocationOnce) {
  ntiSetAllocFailAfter(2);
  void* a = ntiMalloc(8);
  void* b = ntiMalloc(8);
  void* c = ntiMalloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  ntiSetAllocFailAfter(1);
  ntiSetAllocFailAfter(0);  // switched off again before it fires
  void* d = ntiMalloc(8);
  EXPECT_NE(d, nullptr);
  for (void* p : {a, c, d}) ntiFree(p);
}

// ---------------------------------------------------------------- memory pool

using Cell = std::tuple<int, int, int>;  // offset from the pool head, lSize, used

// Offsets count from pMemHead, the aligned start of the pool, which can lie behind the start of a
// caller's block.
CellHeader* cellAt(NtiMemPool& pool, int offset) {
  return reinterpret_cast<CellHeader*>(pool.pMemHead + offset);
}

// Reads the cells straight from memory: each has a 24-byte header, and the next header follows
// lSize bytes after it. The walk ends at the closing cell with lSize -1, which is listed too. It
// takes no lock and checks no bounds, so the chain must be intact and no other thread may be using
// the pool.
std::vector<Cell> chain(NtiMemPool& pool) {
  std::vector<Cell> out;
  int off = 0;
  for (;;) {
    const CellHeader* c = cellAt(pool, off);
    out.emplace_back(off, c->lSize, c->used);
    if (c->lSize == -1) break;
    off += 24 + c->lSize;
  }
  return out;
}

// After every release no two free cells are neighbours.
bool noAdjacentFreeCells(const std::vector<Cell>& cells) {
  // The closing cell also has used = 0, so the bound i + 2 leaves it out; otherwise a free last
  // cell would count as having a free neighbour.
  for (size_t i = 0; i + 2 < cells.size(); ++i)
    if (std::get<2>(cells[i]) == 0 && std::get<2>(cells[i + 1]) == 0) return false;
  return true;
}

// Gives each test its own 4096-byte pool at level 3, where no peak report is written. TearDown
// also checks that destroying it succeeds.
class Pool : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ntiMemPoolCreate(&pool, nullptr, 4096, "tpool", 3), 0); }
  void TearDown() override { EXPECT_EQ(ntiMemPoolDestroy(&pool), 0); }
  // One free cell and the closing one: 4096 less two 24-byte headers leaves 4048, and the closing
  // header sits at 24 + 4048 = 4072.
  std::vector<Cell> fresh() const { return {Cell{0, 4048, 0}, Cell{4072, -1, 0}}; }
  uint8_t* alloc(int n) { return static_cast<uint8_t*>(ntiMemPoolMalloc(&pool, n)); }
  NtiMemPool pool;
};

TEST_F(Pool, FreshLayout) {
  EXPECT_EQ(pool.totalSize, 4096);
  EXPECT_EQ(pool.pFirstCell, reinterpret_cast<CellHeader*>(pool.pMemHead));
  EXPECT_STREQ(pool.name, "tpool");
  EXPECT_EQ(chain(pool), fresh());
  EXPECT_EQ(pool.pFirstCell->pMutex, &pool.mutex);
  EXPECT_EQ(ntiCheckMemHeadTailTag(&pool, pool.pFirstCell), 0);
  // Checking a null cell counts as success.
  EXPECT_EQ(ntiCheckMemHeadTailTag(&pool, nullptr), 0);
}

TEST_F(Pool, SplitsOnAllocationAndMergesOnRelease) {
  uint8_t* p = alloc(100);
  ASSERT_NE(p, nullptr);
  // 100 bytes need 100 + 176 = 276, rounded up to 280. The next header is at 24 + 280 = 304, and
  // 4048 - 280 - 24 = 3744 bytes stay free.
  EXPECT_EQ(chain(pool), (std::vector<Cell>{{0, 280, 1}, {304, 3744, 0}, {4072, -1, 0}}));
  // The block record starts on a multiple of 64 and the caller's bytes follow 96 bytes later,
  // which leaves a remainder of 32.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 32u);
  // Block record: padding length at A, n at A + 64, guards around the caller's bytes.
  uint8_t* a = p - 96;
  const uint8_t* payload = pool.pMemHead + 24;
  EXPECT_EQ(peekI32(a), a - payload);
  // At most 63 bytes are skipped to reach a multiple of 64. Together with the 96 bytes before the
  // caller's data and the 16-byte tail guard that is 175, so the 176 added to each request covers
  // the worst case.
  EXPECT_LE(a - payload, 63);
  EXPECT_EQ(peekI32(a + 64), 100);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(peek(a + 80 + i), 2 + 2 * i);
    EXPECT_EQ(peek(p + 100 + i), 2 + 2 * i);
  }
  std::memset(p, 0x11, 100);
  ntiMemPoolFree(&pool, p);
  EXPECT_EQ(chain(pool), fresh());
}

TEST_F(Pool, LeftoverBelow32BytesIsNotSplitOff) {
  // need = (n + 176) rounded to 8; the rest after the header is lSize - need - 24.
  uint8_t* whole = alloc(3824);  // need 4000, rest 24
  ASSERT_NE(whole, nullptr);
  // The 24 spare bytes stay inside the cell: its lSize remains 4048 instead of shrinking to 4000,
  // so nothing is lost when it is released.
  EXPECT_EQ(chain(pool), (std::vector<Cell>{{0, 4048, 1}, {4072, -1, 0}}));
  ntiMemPoolFree(&pool, whole);
  uint8_t* split = alloc(3816);  // need 3992, rest 32
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(chain(pool), (std::vector<Cell>{{0, 3992, 1}, {4016, 32, 0}, {4072, -1, 0}}));
  ntiMemPoolFree(&pool, split);
  EXPECT_EQ(chain(pool), fresh());
}

TEST_F(Pool, ReleasesInAnyOrderLeaveOneFreeCell) {
  // next_permutation visits all orders only when it starts from the sorted one. Three blocks give
  // six rounds.
  std::vector<int> order = {0, 1, 2};
  do {
    uint8_t* blocks[3] = {alloc(40), alloc(300), alloc(8)};
    for (uint8_t* b : blocks) ASSERT_NE(b, nullptr);
    for (int i : order) {
      ntiMemPoolFree(&pool, blocks[i]);
      EXPECT_TRUE(noAdjacentFreeCells(chain(pool)));
    }
    // Each round has to end in the fresh layout, since the next one allocates from the same pool.
    EXPECT_EQ(chain(pool), fresh()) << order[0] << order[1] << order[2];
  } while (std::next_permutation(order.begin(), order.end()));
}

// The search starts at the head of the pool each time and takes the first free cell that is large
// enough, which the returned addresses reveal.
TEST_F(Pool, FirstFit) {
  uint8_t* a = alloc(100);
  uint8_t* b = alloc(200);
  uint8_t* c = alloc(100);
  ASSERT_TRUE(a && b && c);
  ntiMemPoolFree(&pool, b);
  // The hole has 376 bytes and this request needs 328. The 24 left after a new header are too few
  // to split off, so the whole hole is used.
  uint8_t* small = alloc(150);  // fits the hole that b left
  EXPECT_EQ(small, b);
  ntiMemPoolFree(&pool, small);
  // Needs 480 bytes, more than the 376 of the hole.
  uint8_t* large = alloc(300);  // does not: taken after c
  EXPECT_GT(large, c);
  ntiMemPoolFree(&pool, a);
  // Releasing a merged it with the hole behind it into one cell of 280 + 24 + 376 = 680 bytes. The
  // request is cut from its front, so the address is the same as before.
  uint8_t* again = alloc(100);
  EXPECT_EQ(again, a);
  for (uint8_t* p : {again, c, large}) ntiMemPoolFree(&pool, p);
  EXPECT_EQ(chain(pool), fresh());
}

TEST_F(Pool, RefusesEmptyAndOversizedRequestsSilently) {
  ocu_test::LogCapture logs;
  EXPECT_EQ(alloc(0), nullptr);
  EXPECT_EQ(alloc(-1), nullptr);
  // One byte too many: 3873 + 176 = 4049 rounds up to 4056. A request of 3872 would need exactly
  // 4048.
  EXPECT_EQ(alloc(3873), nullptr);  // need 4056 > 4048
  // Adding 176 to this size does not fit in an int, and the request must still be refused.
  EXPECT_EQ(alloc(0x7FFFFFFF), nullptr);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(chain(pool), fresh());
}

TEST_F(Pool, RefusesPointersItDidNotHandOut) {
  uint8_t* live = alloc(64);
  ASSERT_NE(live, nullptr);
  const std::vector<Cell> before = chain(pool);
  void* heap = ntiMalloc(64);
  int local = 0;
  // Covers a heap block, a stack variable, an address inside a live block, the start of that
  // block's record and a spot in the free area. Lying within the pool is not enough: the pointer
  // must be exactly one that was handed out.
  for (void* foreign : {heap, static_cast<void*>(&local), static_cast<void*>(live + 8),
                        static_cast<void*>(live - 96), static_cast<void*>(pool.pMemHead + 2000)}) {
    ocu_test::LogCapture logs;
    ntiMemPoolFree(&pool, foreign);
    const auto lines = logs.texts("QAL_LOG_DBG");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ret=4"), std::string::npos) << lines[0];
    // A refused release must not change any cell, the live one included.
    EXPECT_EQ(chain(pool), before);
  }
  ntiFree(heap);
  ntiMemPoolFree(&pool, live);
  EXPECT_EQ(chain(pool), fresh());
  // Releasing twice is the same case: the cell is no longer handed out.
  ocu_test::LogCapture logs;
  ntiMemPoolFree(&pool, live);
  EXPECT_EQ(logs.texts("QAL_LOG_DBG").size(), 1u);
  EXPECT_EQ(chain(pool), fresh());
}

// With a null pool both calls fall back to the guarded heap, so such a block has to be released
// with a null pool as well.
TEST_F(Pool, NullPoolUsesTheHeap) {
  auto* p = static_cast<uint8_t*>(ntiMemPoolMalloc(nullptr, 10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(peekI32(p - 32), 10);
  ocu_test::LogCapture logs;
  ntiMemPoolFree(nullptr, p);
  ntiMemPoolFree(&pool, nullptr);
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(Pool, DamagedBlockIsReportedByteByByteAndStillReleased) {
  uint8_t* a = alloc(50);
  uint8_t* b = alloc(50);
  ASSERT_TRUE(a && b);
  // 0xAB is the 171 in the expected tail line. Both damaged bytes are the first of their guard,
  // hence the expected value 2 twice.
  poke(b + 50, 0xAB);
  poke(b - 16, 0);
  ocu_test::LogCapture logs;
  ntiMemPoolFree(&pool, b);
  EXPECT_EQ(logs.texts("QAL_LOG_DBG"), (std::vector<std::string>{headLine(2, 0), tailLine(2, 171)}));
  EXPECT_EQ(logs.records().size(), 2u);
  ntiMemPoolFree(&pool, a);
  EXPECT_EQ(chain(pool), fresh());
}

// A damaged live block stops every walk that passes it: its check reports the bytes and the cell.
TEST_F(Pool, DamagedCellStopsTheWalk) {
  uint8_t* a = alloc(50);
  uint8_t* b = alloc(50);
  ASSERT_TRUE(a && b);
  // Hits the second tail byte of a, which should hold 4.
  poke(a + 51, 0);
  const std::vector<Cell> before = chain(pool);
  {
    ocu_test::LogCapture logs;
    EXPECT_EQ(ntiCheckMemHeadTailTag(&pool, pool.pFirstCell), 9);
    EXPECT_EQ(logs.texts("QAL_LOG_DBG"), std::vector<std::string>{tailLine(4, 0)});
    const auto cellLines = logs.texts("QAL_tpool");
    ASSERT_EQ(cellLines.size(), 1u);
    EXPECT_NE(cellLines[0].find(",ntiCheckMemHeadTailTag error"), std::string::npos);
    // The cell report comes last and with priority 3, after the line for the damaged byte.
    EXPECT_EQ(logs.records().back().priority, 3);
  }
  {
    ocu_test::LogCapture logs;
    EXPECT_EQ(alloc(10), nullptr);
    ntiMemPoolFree(&pool, b);  // the walk to b passes a: nothing is released
    // The failed allocation and the refused release each report the cell once.
    EXPECT_EQ(logs.texts("QAL_tpool").size(), 2u);
    EXPECT_EQ(chain(pool), before);
  }
  // Writing the proper guard value back makes the chain walkable again, so both blocks can be
  // released.
  poke(a + 51, 4);  // repaired
  ntiMemPoolFree(&pool, b);
  ntiMemPoolFree(&pool, a);
  EXPECT_EQ(chain(pool), fresh());
}

TEST_F(Pool, CellOutsideThePoolIsReported) {
  uint8_t* a = alloc(50);
  uint8_t* b = alloc(50);
  ASSERT_TRUE(a && b);
  // The second cell is b's. Its position is read while the chain is still intact.
  CellHeader* second = cellAt(pool, std::get<0>(chain(pool)[1]));
  const int saved = second->lSize;
  const int secondOffset = std::get<0>(chain(pool)[1]);
  // The size now reaches past the end of the pool. Until it is restored, chain() must not be
  // called, because it would follow this value out of the pool.
  second->lSize = 5000;
  {
    ocu_test::LogCapture logs;
    EXPECT_EQ(alloc(4000), nullptr);
    const auto lines = logs.texts("QAL_tpool");
    ASSERT_EQ(lines.size(), 1u);
    const std::string tail = ",pCellHeader - pMemHead = " + std::to_string(secondOffset) +
                             ",pCellHeader->lSize = 5000";
    // Only the end of the line is compared, so the text in front of it may vary.
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
    EXPECT_EQ(logs.records()[0].priority, 3);
    ntiMemPoolFree(&pool, a);  // a is found before the damaged cell: released
    ntiMemPoolFree(&pool, b);  // b lies behind it: nothing released
    // Still two lines in all: the failed allocation wrote the first and the release of b the
    // second. Releasing a added none.
    EXPECT_EQ(logs.texts("QAL_tpool").size(), 2u);
  }
  EXPECT_EQ(cellAt(pool, 0)->used, 0);
  EXPECT_EQ(second->used, 1);
  // With the size restored b can be found again, and its release merges everything into one free
  // cell.
  second->lSize = saved;
  ntiMemPoolFree(&pool, b);
  EXPECT_EQ(chain(pool), fresh());
}

TEST(PoolReport, PeakLinesOnlyAtLevelFour) {
  {
    NtiMemPool pool;
    ASSERT_EQ(ntiMemPoolCreate(&pool, nullptr, 4096, "quiet", 3), 0);
    ocu_test::LogCapture logs;
    void* p = ntiMemPoolMalloc(&pool, 100);
    EXPECT_TRUE(logs.records().empty());
    // At level 3 the usage counters are not kept either: they stay 0 although a block is live.
    EXPECT_EQ(pool.usedSize, 0);
    EXPECT_EQ(pool.maxUsedSize, 0);
    ntiMemPoolFree(&pool, p);
    EXPECT_EQ(ntiMemPoolDestroy(&pool), 0);
  }
  NtiMemPool pool;
  ASSERT_EQ(ntiMemPoolCreate(&pool, nullptr, 4096, "loud", 4), 0);
  ocu_test::LogCapture logs;
  testing::internal::CaptureStdout();
  void* a = ntiMemPoolMalloc(&pool, 100);
  const std::string out = testing::internal::GetCapturedStdout();
  // A reference to the live list, so r.size() below grows with later allocations.
  const std::vector<ocu_test::LogRecord>& r = logs.records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].tag, "QAL_MEM_STACK");
  EXPECT_EQ(r[0].text, "\n");
  EXPECT_EQ(r[1].tag, "QAL_loud");
  // 276 bytes divided by 1048576 gives 0.000263.
  EXPECT_EQ(r[1].text, "******loud Start Max memory allocation = 0.000263m");
  EXPECT_EQ(r[2].tag, "QAL_MEM_STACK");
  EXPECT_EQ(r[2].text, "\n******END Max memory allocation");
  for (const auto& rec : r) EXPECT_EQ(rec.priority, 3);
  EXPECT_EQ(out, "\n\n******loud Start Max memory allocation = 0.000263m\n\n******END Max memory allocation\n");
  // The counter takes 100 + 176 without the rounding to 8, so it is 276 where the cell has 280.
  EXPECT_EQ(pool.usedSize, 276);
  EXPECT_EQ(pool.maxUsedSize, 276);

  // 276 + 24 + 176 = 476 exceeds the old peak, which adds three more log lines.
  void* b = ntiMemPoolMalloc(&pool, 24);  // a new peak: 476
  EXPECT_EQ(r.size(), 6u);
  EXPECT_EQ(pool.maxUsedSize, 476);
  ntiMemPoolFree(&pool, b);
  EXPECT_EQ(pool.usedSize, 276);
  void* c = ntiMemPoolMalloc(&pool, 10);  // 462: below the peak, no report
  EXPECT_EQ(r.size(), 6u);
  EXPECT_EQ(pool.usedSize, 462);
  ntiMemPoolFree(&pool, c);
  ntiMemPoolFree(&pool, a);
  EXPECT_EQ(pool.usedSize, 0);
  // The peak is kept when blocks are released; only usedSize falls back to 0.
  EXPECT_EQ(pool.maxUsedSize, 476);
  EXPECT_EQ(ntiMemPoolDestroy(&pool), 0);
}

TEST(PoolCreate, ArgumentsAndCallerBlocks) {
  NtiMemPool pool;
  ocu_test::LogCapture logs;
  EXPECT_EQ(ntiMemPoolCreate(nullptr, nullptr, 4096, "x", 3), 3);
  // 40 bytes cannot even hold the two 24-byte cell headers.
  EXPECT_EQ(ntiMemPoolCreate(&pool, nullptr, 40, "x", 3), 3);
  EXPECT_EQ(logs.texts("QAL_LOG_DBG").size(), 2u);

  // A caller's block that is not 8-aligned: the pool starts at the next multiple of 8.
  std::vector<uint64_t> storage(520);
  // The storage is 8-aligned, so adding 3 makes the start misaligned. 520 * 8 = 4160 bytes leave
  // room for these 3 and the 4100 given to the pool.
  auto* raw = reinterpret_cast<uint8_t*>(storage.data()) + 3;
  ASSERT_EQ(ntiMemPoolCreate(&pool, raw, 4100, "own", 3), 0);
  EXPECT_EQ(pool.pMemHead, raw + 5);
  // Skipping 5 bytes leaves 4095, rounded down to 4088; less two headers that is 4040 for the
  // first cell.
  EXPECT_EQ(pool.totalSize, 4088);
  EXPECT_EQ(pool.pFirstCell->lSize, 4040);
  void* p = ntiMemPoolMalloc(&pool, 30);
  ASSERT_NE(p, nullptr);
  // Destroyed with a block still live: the caller gets the whole block back, guards included.
  EXPECT_EQ(ntiMemPoolDestroy(&pool), 0);
  // Writes every byte of the block. In a sanitizer build this would stop if the destroyed pool had
  // left a guard poisoned.
  std::memset(raw, 0, 4100);
  EXPECT_EQ(ntiMemPoolMalloc(&pool, 10), nullptr);  // a destroyed pool hands out nothing
}

TEST(PoolThreads, OnePoolServesSeveralThreads) {
  NtiMemPool pool;
  // Level 4 is chosen so that the counters and the peak report run under contention too.
  ASSERT_EQ(ntiMemPoolCreate(&pool, nullptr, 1 << 16, "mt", 4), 0);
  ocu_test::LogCapture logs;  // the peak report runs under the pool's lock
  // Each thread mixes allocations and releases of its own blocks, with at most eight live at once.
  // The fixed seed repeats the thread's random draws, though not how the threads interleave.
  auto work = [&pool](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t*> mine;
    for (int i = 0; i < 2000; ++i) {
      if (mine.size() < 8 && (rng() & 1)) {
        const int n = 1 + static_cast<int>(rng() % 300);
        auto* p = static_cast<uint8_t*>(ntiMemPoolMalloc(&pool, n));
        if (p != nullptr) {
          // Fills exactly the requested bytes. If two threads were given overlapping memory, one
          // would overwrite the other's guards and a later release would log it; the empty log at
          // the end rules that out.
          std::memset(p, static_cast<int>(seed), static_cast<size_t>(n));
          mine.push_back(p);
        }
      } else if (!mine.empty()) {
        ntiMemPoolFree(&pool, mine.back());
        mine.pop_back();
      }
    }
    for (uint8_t* p : mine) ntiMemPoolFree(&pool, p);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(work, t + 1);
  for (auto& t : threads) t.join();
  // All threads have been joined, so the unlocked walk is allowed. Everything must have merged
  // back: 65536 - 48 = 65488 free bytes.
  EXPECT_EQ(chain(pool), (std::vector<Cell>{{0, (1 << 16) - 48, 0}, {(1 << 16) - 24, -1, 0}}));
  EXPECT_EQ(pool.usedSize, 0);
  EXPECT_GT(pool.maxUsedSize, 0);
  EXPECT_TRUE(logs.texts("QAL_LOG_DBG").empty());
  EXPECT_EQ(ntiMemPoolDestroy(&pool), 0);
}

}  // namespace

#if defined(TEST_ASAN)
// The guards are poisoned while a block is live, so the sanitizer stops a stray touch where it
// happens instead of the release finding damaged bytes later.
TEST(GuardPoisoning, TouchingALiveGuardIsReportedAtOnce) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which suits a program that has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // volatile keeps the compiler from dropping the read and the write, whose results nobody uses.
  auto touch = [](volatile uint8_t* p) { p[0] = static_cast<uint8_t>(p[0] + 1); };
  // The statement runs in a child process, so the block that is never released there does not
  // matter to this one. The death counts only if the error output contains the given text.
  EXPECT_DEATH(
      {
        auto* p = static_cast<uint8_t*>(ntiMalloc(10));
        touch(p + 10);  // first tail byte
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        auto* p = static_cast<uint8_t*>(ntiMalloc(10));
        touch(p - 1);  // last head byte
      },
      "use-after-poison");
  // A failed pool creation aborts without that text, so it cannot pass for the expected death.
  EXPECT_DEATH(
      {
        NtiMemPool pool;
        if (ntiMemPoolCreate(&pool, nullptr, 4096, "tpool", 3) != 0) std::abort();
        auto* p = static_cast<uint8_t*>(ntiMemPoolMalloc(&pool, 40));
        touch(p + 40);
      },
      "use-after-poison");
  // Inside the caller's bytes nothing is poisoned, and a released block leaves nothing behind.
  auto* p = static_cast<uint8_t*>(ntiMalloc(10));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) touch(p + i);
  // Returns the address of the first poisoned byte, or null when the whole region is open.
  EXPECT_EQ(__asan_region_is_poisoned(p, 10), nullptr);
  ntiFree(p);
  NtiMemPool pool;
  ASSERT_EQ(ntiMemPoolCreate(&pool, nullptr, 4096, "tpool", 3), 0);
  auto* q = static_cast<uint8_t*>(ntiMemPoolMalloc(&pool, 40));
  ASSERT_NE(q, nullptr);
  // A non-null result means that at least one byte of the guard is closed. Pool blocks have
  // 16-byte guards at the same distances from the caller's bytes as heap blocks.
  EXPECT_NE(__asan_region_is_poisoned(q - 16, 16), nullptr);
  EXPECT_NE(__asan_region_is_poisoned(q + 40, 16), nullptr);
  ntiMemPoolFree(&pool, q);
  EXPECT_EQ(ntiMemPoolDestroy(&pool), 0);
}
#endif
