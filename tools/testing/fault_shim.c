/* Test fixture: preloaded in front of liborva_ocumend, it makes orvaOcumendProcess return the
 * result code named by OCU_FAULT_RESULT, so that the host tool's handling of failures that a
 * sound library never produces (out of memory, corrupted memory) can be exercised. */
#include <stdlib.h>

#include "orva_ocumend_api.h"

ORVA_OCUMEND_EXPORT int orvaOcumendProcess(OcumendHandle handle,
                                           OLandmarkWithFaceNum* pFaceInfoInput, POImage pSrc,
                                           POImage pDst) {
  (void)handle;
  (void)pFaceInfoInput;
  (void)pSrc;
  (void)pDst;
  const char* code = getenv("OCU_FAULT_RESULT");
  return code ? atoi(code) : 0;
}
