/*
 * Checks the processor list that the engine builds from the production factories and a handle's
 * configuration. A factory that yields no processor must leave the engine with an empty program,
 * while a known method gives six stages in a fixed order.
 */
#include "interface/production_program.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/algo_handle.h"
#include "support/log_capture.h"

TEST(ProductionProgram, UnknownDeRedMethodRefusesTheWholeProgram) {
  for (const char* name : {"", "Rough", "gimp", "gimpV3", "delphi "}) {
    AlgoHandle handle;
    handle.deRedEnable = true;
    handle.deRedMethod = name;
    OcumendEngine engine(&handle);
    ocu_test::LogCapture logs;
    EXPECT_EQ(engine.makeProgram(productionFactories()), ODKResultCheckFailed) << name;
    EXPECT_TRUE(logs.contains("expression: 'processor != nullptr' failed!")) << name;
    EXPECT_EQ(engine.programSize(), 0u) << name;
  }
}

// The engine is asked only for its size here; the names come from running the same factories once
// more on the same handle, in list order.
TEST(ProductionProgram, SixProcessorsInTheOrderEachStageNeeds) {
  AlgoHandle handle;
  handle.deRedEnable = true;
  handle.deRedMethod = "gimpV2";
  OcumendEngine engine(&handle);
  EXPECT_EQ(engine.makeProgram(productionFactories()), ODKResultSuccess);
  EXPECT_EQ(engine.programSize(), 6u);
  std::vector<std::string> names;
  for (const auto& factory : productionFactories()) {
    std::unique_ptr<Processor> p = factory(handle);
    ASSERT_NE(p, nullptr);
    names.push_back(p->getName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"EyeChecker", "EyeDecomposer", "EyeAnalyzer",
                                             "EyeRefiner", "EyeTreater", "DiagnoseReporter"}));
}
