#include "interface/production_program.h"

#include <memory>

#include "domain/diagnose_reporter/diagnose_reporter.h"
#include "domain/eye_analyzer/eye_analyzer.h"
#include "domain/eye_checker/eye_checker.h"
#include "domain/eye_decomposer/eye_decomposer.h"
#include "domain/eye_refiner/eye_refiner.h"
#include "domain/eye_treater/eye_treater.h"

const ProcessorFactoryList& productionFactories() {
  // The pipeline in program order, one line per processor:
  // EyeChecker, EyeDecomposer, EyeAnalyzer, EyeRefiner, the EyeTreater of the configured
  // de-red method (EyeTreaterFactory::get(handle.deRedMethod)), DiagnoseReporter.
  static const ProcessorFactoryList factories = {
      [](const AlgoHandle&) { return std::unique_ptr<Processor>(new EyeChecker()); },
      [](const AlgoHandle&) { return std::unique_ptr<Processor>(new EyeDecomposer()); },
      [](const AlgoHandle&) { return std::unique_ptr<Processor>(new EyeAnalyzer()); },
      [](const AlgoHandle&) { return std::unique_ptr<Processor>(new EyeRefiner()); },
      // Null for a method name outside the four, which refuses the program.
      [](const AlgoHandle& h) {
        return std::unique_ptr<Processor>(EyeTreaterFactory::get(h.deRedMethod));
      },
      [](const AlgoHandle&) { return std::unique_ptr<Processor>(new DiagnoseReporter()); },
  };
  return factories;
}
