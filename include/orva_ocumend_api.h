/* Public interface of liborva_ocumend: red-eye removal on NV12/NV21 photographs.
 *
 * A host creates a handle once with orvaOcumendInit, calls orvaOcumendProcess once per photo
 * with the faces found by its face-alignment stage, and releases the handle with
 * orvaOcumendUninit.
 *
 * Threads: calls on different handles may come from different threads at once. The library
 * runs orvaOcumendInit, orvaOcumendProcess and orvaOcumendUninit one at a time, under one
 * library-wide lock, since the debug level, the dump settings and the image ids are
 * process-wide. One handle must not be used by two threads at once, nor after
 * orvaOcumendUninit has released it. */
#ifndef ORVA_OCUMEND_API_H
#define ORVA_OCUMEND_API_H

#include <stddef.h>
#include <stdint.h>

#include "orva_image_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVA_OCUMEND_EXPORT __attribute__((visibility("default")))

typedef struct OrvaOcumendInitParam {
  int32_t levelDebug;   /* process-wide debug level: 1 shows everything, 7 nothing */
  int32_t dumpEnable;   /* nonzero switches the diagnostic dumps on */
  const char* pathJson; /* JSON configuration file; must not be null */
  const char* dumpPath; /* directory for dump files; copied, may be empty */
} OrvaOcumendInitParam;

typedef struct Coord {
  int32_t x;
  int32_t y;
} Coord;

/* One face. coords and coordScores hold coordNum entries each (at least 101 points). */
typedef struct OLandmark {
  Coord* coords;
  float* coordScores;
  int32_t coordNum;
  int32_t reserved0;
  float* scores;
  int32_t scoreNum;
  float pose[3]; /* roll, yaw, pitch, in the unit of the configuration's thresholdPose */
  uint8_t hostData[88];
} OLandmark;

typedef struct OLandmarkWithFaceNum {
  int32_t faceNum; /* 0 or less means no face */
  int32_t reserved0;
  OLandmark* landmarks;
} OLandmarkWithFaceNum;

typedef struct OrvaOcumendVersion {
  int32_t major;
  int32_t minor;
  int32_t patch;
  int32_t reserved0;
  const char* versionText;
  const char* buildText;
} OrvaOcumendVersion;

typedef void* OcumendHandle;

/* Result codes of orvaOcumendProcess. */
#define ORVA_OCUMEND_SUCCESS 0
#define ORVA_OCUMEND_CHECK_FAILED 3
#define ORVA_OCUMEND_INVALID_PARAM 4
#define ORVA_OCUMEND_NO_MEMORY 5
#define ORVA_OCUMEND_MEM_CORRUPTED 9

ORVA_OCUMEND_EXPORT OrvaOcumendVersion orvaOcumendGetVersion(void);
/* Returns NULL when the configuration file is rejected (the reason is logged). */
ORVA_OCUMEND_EXPORT OcumendHandle orvaOcumendInit(OrvaOcumendInitParam* param);
ORVA_OCUMEND_EXPORT int orvaOcumendProcess(OcumendHandle handle,
                                           OLandmarkWithFaceNum* pFaceInfoInput, POImage pSrc,
                                           POImage pDst);
ORVA_OCUMEND_EXPORT int orvaOcumendUninit(OcumendHandle handle);

#ifdef __cplusplus
}  /* extern "C" */
#endif

ORVA_STATIC_ASSERT(sizeof(OrvaOcumendInitParam) == 24, "OrvaOcumendInitParam layout");
ORVA_STATIC_ASSERT(offsetof(OrvaOcumendInitParam, dumpEnable) == 4, "OrvaOcumendInitParam layout");
ORVA_STATIC_ASSERT(offsetof(OrvaOcumendInitParam, pathJson) == 8, "OrvaOcumendInitParam layout");
ORVA_STATIC_ASSERT(offsetof(OrvaOcumendInitParam, dumpPath) == 16, "OrvaOcumendInitParam layout");
ORVA_STATIC_ASSERT(sizeof(OLandmarkWithFaceNum) == 16, "OLandmarkWithFaceNum layout");
ORVA_STATIC_ASSERT(offsetof(OLandmarkWithFaceNum, landmarks) == 8, "OLandmarkWithFaceNum layout");
ORVA_STATIC_ASSERT(sizeof(OLandmark) == 136, "OLandmark layout");
ORVA_STATIC_ASSERT(offsetof(OLandmark, coordScores) == 8, "OLandmark layout");
ORVA_STATIC_ASSERT(offsetof(OLandmark, coordNum) == 16, "OLandmark layout");
ORVA_STATIC_ASSERT(offsetof(OLandmark, scores) == 24, "OLandmark layout");
ORVA_STATIC_ASSERT(offsetof(OLandmark, scoreNum) == 32, "OLandmark layout");
ORVA_STATIC_ASSERT(offsetof(OLandmark, pose) == 36, "OLandmark layout");
ORVA_STATIC_ASSERT(offsetof(OLandmark, hostData) == 48, "OLandmark layout");
ORVA_STATIC_ASSERT(sizeof(Coord) == 8, "Coord layout");
ORVA_STATIC_ASSERT(sizeof(OrvaOcumendVersion) == 32, "OrvaOcumendVersion layout");
ORVA_STATIC_ASSERT(offsetof(OrvaOcumendVersion, patch) == 8, "OrvaOcumendVersion layout");
ORVA_STATIC_ASSERT(offsetof(OrvaOcumendVersion, versionText) == 16, "OrvaOcumendVersion layout");
ORVA_STATIC_ASSERT(offsetof(OrvaOcumendVersion, buildText) == 24, "OrvaOcumendVersion layout");

#endif /* ORVA_OCUMEND_API_H */
