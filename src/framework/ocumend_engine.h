// The engine turns one Process call into work: it builds the program (the ordered processors)
// from the given factories and the handle's configuration, and runs every processor on every
// face, serially on the calling thread, with the input/output/marks dumps around the run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "framework/algo_handle.h"
#include "framework/binocular_marked.h"
#include "framework/processor.h"
#include "framework/processor_context.h"

// Makes one processor of the program from the handle's configuration; a null result means the
// configuration asks for a processor that cannot be made, and the program is refused.
using ProcessorFactory = std::function<std::unique_ptr<Processor>(const AlgoHandle&)>;
using ProcessorFactoryList = std::vector<ProcessorFactory>;

class OcumendEngine {
 public:
  explicit OcumendEngine(AlgoHandle* algoHandle);
  ~OcumendEngine();

  OcumendEngine(const OcumendEngine&) = delete;
  OcumendEngine& operator=(const OcumendEngine&) = delete;

  // Builds the program from the given factories, in order (empty when de-red is disabled).
  [[nodiscard]] int makeProgram(const ProcessorFactoryList& factories);

  // Runs the program over all faces of the handle; 0 or the first failure code.
  [[nodiscard]] int start();

  size_t programSize() const { return processors.size(); }

  // Copies the call's images and the configuration (not the de-red switch or method).
  static void prepareContextByAlgoHandle(ProcessorContext& context, const AlgoHandle* algoHandle);
  // Validates the face's marks (3 on a wrong count), installs them and resets both eye reports.
  [[nodiscard]] static int prepareContextByBinocular(ProcessorContext& context,
                                                     const BinocularMarked& binocular);

 private:
  void dumpInput(const ProcessorContext& context) const;
  void dumpOutput(const ProcessorContext& context) const;
  void drawMarks(const ProcessorContext& context) const;

  AlgoHandle* algoHandle;  // not owned
  std::vector<std::unique_ptr<Processor>> processors;
};
