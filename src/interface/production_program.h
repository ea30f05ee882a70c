// The production program: which processors a Process call runs, in program order. The wiring
// layer names the processors so that the engine knows them only through Processor.
#pragma once

#include "framework/ocumend_engine.h"

const ProcessorFactoryList& productionFactories();
