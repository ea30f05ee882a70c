// Fifth processor of the pipeline and the only one that changes the output: for each eye that
// is treatable and red it recolours the eye's RGB sample with the configured de-red method
// under the refined mask, converts the sample back to the destination's YUV layout and writes
// it over the eye rectangle of the destination.
#pragma once

#include <memory>
#include <string>

#include "domain/eye_treater/dereder.h"
#include "framework/processor.h"
#include "framework/processor_context.h"
#include "image/qal_image_ops.h"
#include "orva_image_types.h"

class EyeTreater : public Processor {
 public:
  // Takes ownership of the method; the factory is the usual way to make a treater.
  explicit EyeTreater(std::unique_ptr<DeReder> method);
  ~EyeTreater() override;

  // Left eye, then right eye, into the context's destination. A failure on the left eye
  // leaves the right eye untreated.
  [[nodiscard]] int process(ProcessorContext& context) override;

  // 0 without touching anything unless the eye is both treatable and red. Otherwise the
  // sample is recoloured in place and written back over the eye rectangle.
  [[nodiscard]] int treat(ReportSingleEye& report, OImage* pDstImage);

  // Converts the sample into the destination's format (NV12 or NV21) and copies it over rect,
  // whole 2x2 chroma blocks at a time. rect must be standardized, of the sample's size and
  // inside the destination; anything else gives 3 with nothing written.
  [[nodiscard]] static int restoreToDst(const SImageRGB& sampleRGB, const Rect& rect,
                                        OImage* pdst);

  const DeReder* getDeReder() const { return deReder.get(); }

 private:
  std::unique_ptr<DeReder> deReder;
};

class EyeTreaterFactory {
 public:
  // A new treater (owned by the caller) with the method of that configuration name: "rough",
  // "delphi", "gimpV1" or "gimpV2". Any other name is logged as an error and gives null.
  static EyeTreater* get(const std::string& method);
};
