// Abstract pipeline stage. Processors talk to each other only through the context; each one
// takes its own copy of the configuration it needs from the context at every process call.
#pragma once

#include <string>
#include <utility>

#include "base/ocumend_log.h"
#include "framework/processor_context.h"

class Processor {
 public:
  Processor() = default;
  explicit Processor(std::string processorName) : name(std::move(processorName)) {}
  virtual ~Processor() = default;

  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Handles the current face of the context (left eye, then right eye). A nonzero result is an
  // error that stops the whole call; an eye that cannot be treated is not an error: clear its
  // report's isTreatable instead.
  [[nodiscard]] virtual int process(ProcessorContext& context) = 0;

  // A copy, for logging.
  std::string getName() const { return name; }

 protected:
  std::string name = "unnamed";
};
