/*
 * Checks how the instruction set for the kernels is chosen: names parsed from text, what the
 * processor supports, the process-wide choice and the variant picked from a table. Expectations
 * differ by architecture, so the x86-64 and AArch64 parts are selected at compile time. ScopedIsa
 * changes the active set for a block and puts the former one back at its end.
 */
#include "ntiBase/nti_cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using nti::cpu::Isa;

TEST(Cpu, NamesParseBackAndOtherTextIsRejected) {
  for (Isa isa : {Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kNeon}) {
    Isa back = Isa::kScalar;
    ASSERT_TRUE(nti::cpu::parse(nti::cpu::name(isa), &back));
    EXPECT_EQ(back, isa);
  }
  // Starts at a value other than the first enumerator, so the last check shows that failed parses
  // leave the output untouched.
  Isa out = Isa::kAvx2;
  for (const char* bad : {"", "AVX2", "sse", "avx2 ", "avx512"}) EXPECT_FALSE(nti::cpu::parse(bad, &out)) << bad;
  EXPECT_FALSE(nti::cpu::parse(nullptr, &out));
  EXPECT_EQ(out, Isa::kAvx2);
}

TEST(Cpu, ScalarAlwaysRunsAndTheBestSetIsSupported) {
  EXPECT_TRUE(nti::cpu::supported(Isa::kScalar));
  EXPECT_TRUE(nti::cpu::supported(nti::cpu::best()));
#if defined(__x86_64__)
  EXPECT_TRUE(nti::cpu::supported(Isa::kSse2));
  EXPECT_FALSE(nti::cpu::supported(Isa::kNeon));
  EXPECT_EQ(nti::cpu::supported(Isa::kAvx2), __builtin_cpu_supports("avx2") != 0);
#elif defined(__aarch64__)
  EXPECT_TRUE(nti::cpu::supported(Isa::kNeon));
  EXPECT_FALSE(nti::cpu::supported(Isa::kSse2));
  EXPECT_FALSE(nti::cpu::supported(Isa::kAvx2));
#endif
}

// The whole process runs on the set the environment names, when the processor runs it.
TEST(Cpu, TheEnvironmentCapsTheActiveSet) {
  Isa forced;
  // getenv gives null when the variable is unset, and parse refuses null. The && then keeps the
  // unset forced from being read.
  if (nti::cpu::parse(std::getenv("OCU_FORCE_ISA"), &forced) && nti::cpu::supported(forced))
    EXPECT_EQ(nti::cpu::active(), forced);
  else
    EXPECT_EQ(nti::cpu::active(), nti::cpu::best());
}

const int kScalarKernel = 0, kSse2Kernel = 1, kNeonKernel = 3;

// Addresses are compared, so the test sees which table entry was picked and not merely an equal
// value.
TEST(Cpu, PickWalksDownToThePresentVariantAndScopesRestore) {
  // No AVX2 entry: an AVX2 processor runs the SSE2 one.
  const int* const table[nti::cpu::kIsaCount] = {&kScalarKernel, &kSse2Kernel, nullptr,
                                                 &kNeonKernel};
  const Isa before = nti::cpu::active();
  {
    const nti::cpu::ScopedIsa force(Isa::kScalar);
    EXPECT_EQ(nti::cpu::active(), Isa::kScalar);
    EXPECT_EQ(&nti::cpu::pick(table), &kScalarKernel);
    EXPECT_TRUE(nti::cpu::allowed(Isa::kScalar));
    // Under a scalar cap the best set must be disallowed, unless the best set is scalar itself.
    EXPECT_FALSE(nti::cpu::allowed(nti::cpu::best()) && nti::cpu::best() != Isa::kScalar);
  }
  EXPECT_EQ(nti::cpu::active(), before);
  {
    const nti::cpu::ScopedIsa force(nti::cpu::best());
    const int* want = &kScalarKernel;
#if defined(__x86_64__)
    want = &kSse2Kernel;
#elif defined(__aarch64__)
    want = &kNeonKernel;
#endif
    EXPECT_EQ(&nti::cpu::pick(table), want);
    EXPECT_TRUE(nti::cpu::allowed(nti::cpu::best()));
  }
  // A set the processor cannot run caps nothing.
  {
#if defined(__aarch64__)
    const nti::cpu::ScopedIsa force(Isa::kAvx2);
#else
    const nti::cpu::ScopedIsa force(Isa::kNeon);
#endif
    EXPECT_EQ(nti::cpu::active(), nti::cpu::best());
  }
  EXPECT_EQ(nti::cpu::active(), before);
}

}  // namespace
