// The fixed-point guided filter over a task pool: the same bytes whatever the number of
// workers, a memory pool shared by the stripes, and failures part-way on several threads.
#include <gtest/gtest.h>

#include <string>

#include "guided_filter_fixed_images.h"
#include "imgproc/nti_guided_filter.h"
#include "ntiBase/nti_mem.h"
#include "ntiBase/nti_task_pool.h"

namespace {

using gf_fixed_test::Img;
using gf_fixed_test::paintMask;
using gf_fixed_test::paintScene;
using gf_fixed_test::sameLuma;

int filter(NtiTaskPool* ctx, const Img& I, const Img& p, Img& q, int ksize, int scale, int mode,
           NtiMemPool* pool = nullptr) {
  return ntiCVGuidedFilter(ctx, &I.rec, &p.rec, &q.rec, ksize, scale,
                           static_cast<int16_t>(mode), pool, 0.01f);
}

struct Case {
  int w, h, ksize, scale, mode;
};

// Planes whose rows do not divide evenly, reduced planes of 8 rows (fewer rows than stripes in
// some stages), windows reaching over several stripes, dithered rounding, a self-guided call.
const Case kCases[] = {
    {64, 48, 9, 2, 0},     {34, 16, 5, 2, 0x100}, {333, 251, 12, 3, 2},
    {200, 17, 20, 2, 3},   {640, 480, 17, 2, 0x103}, {161, 90, 33, 4, 0},
};

TEST(GuidedFilterFixedThreads, EveryWorkerCountGivesTheSameBytes) {
  uint32_t seed = 21;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ksize " << c.ksize << " scale "
                                    << c.scale << " mode " << c.mode);
    Img I(c.w, c.h), p(c.w, c.h), expected(c.w, c.h), selfExpected(c.w, c.h);
    paintScene(I, seed++);
    paintMask(p, seed++);
    ASSERT_EQ(filter(nullptr, I, p, expected, c.ksize, c.scale, c.mode), ODKResultSuccess);
    ASSERT_EQ(filter(nullptr, I, I, selfExpected, c.ksize, c.scale, c.mode), ODKResultSuccess);
    for (int workers : {0, 1, 2, 3, 4, 7}) {
      SCOPED_TRACE(testing::Message() << workers << " workers");
      NtiTaskPool tasks;
      if (workers > 0) {
        ASSERT_EQ(ntiTaskPoolStart(&tasks, workers), ODKResultSuccess);
      }
      Img q(c.w, c.h), self(c.w, c.h);
      ASSERT_EQ(filter(&tasks, I, p, q, c.ksize, c.scale, c.mode), ODKResultSuccess);
      EXPECT_TRUE(sameLuma(q, expected));
      ASSERT_EQ(filter(&tasks, I, I, self, c.ksize, c.scale, c.mode), ODKResultSuccess);
      EXPECT_TRUE(sameLuma(self, selfExpected));
      ntiTaskPoolStop(&tasks);
    }
  }
}

// One memory pool serves the planes and the stripes of four workers: the same bytes, and the
// pool whole afterwards, whether the call succeeds or runs out part-way on a worker.
TEST(GuidedFilterFixedThreads, StripesShareOneMemoryPool) {
  const int w = 160, h = 120;
  Img I(w, h), p(w, h), expected(w, h);
  paintScene(I, 3);
  paintMask(p, 4);
  ASSERT_EQ(filter(nullptr, I, p, expected, 11, 2, 0), ODKResultSuccess);
  NtiTaskPool tasks;
  ASSERT_EQ(ntiTaskPoolStart(&tasks, 4), ODKResultSuccess);
  int failures = 0;
  bool succeeded = false;
  for (int size = 96 * 1024; size < (1 << 21) && !succeeded; size += 512) {
    NtiMemPool pool;
    ASSERT_EQ(ntiMemPoolCreate(&pool, nullptr, size, "gfthreads", 3), 0);
    Img q(w, h);
    const int ret = filter(&tasks, I, p, q, 11, 2, 0, &pool);
    if (ret == ODKResultSuccess) {
      EXPECT_TRUE(sameLuma(q, expected));
      succeeded = true;
    } else {
      ASSERT_EQ(ret, ODKResultNoMemory) << "pool of " << size;
      ++failures;
    }
    EXPECT_EQ(pool.pFirstCell->used, 0);
    EXPECT_EQ(pool.pFirstCell->lSize, pool.totalSize - 48) << "pool of " << size;
    EXPECT_EQ(ntiMemPoolDestroy(&pool), 0);
  }
  EXPECT_TRUE(succeeded);
  // The sizes just short of success fail in the stripes' own blocks, after every plane.
  EXPECT_GT(failures, 0);
}

}  // namespace
