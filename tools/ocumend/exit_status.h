// Exit statuses of the ocumend host tool and the meaning of the library's result codes.
#pragma once

#include "orva_ocumend_api.h"

namespace ocu_tools {

constexpr int kExitSuccess = 0;
constexpr int kExitFileError = 1;   // a file cannot be read or written
constexpr int kExitUsageError = 2;  // bad command line
// A configuration the library rejects (orvaOcumendInit returns NULL) is an invalid parameter.
constexpr int kExitConfigRejected = ORVA_OCUMEND_INVALID_PARAM;

struct ResultMeaning {
  int exitStatus;
  const char* name;
  const char* meaning;
};

// A failing orvaOcumendProcess result becomes the exit status itself; a code the library does
// not document (it cannot be told apart from a shell status) becomes the file-error status.
inline ResultMeaning resultMeaning(int code) {
  switch (code) {
    case ORVA_OCUMEND_SUCCESS:
      return {kExitSuccess, "ODKResultSuccess", "success"};
    case ORVA_OCUMEND_CHECK_FAILED:
      return {code, "ODKResultCheckFailed",
              "a check in the library failed (the library log above names the condition)"};
    case ORVA_OCUMEND_INVALID_PARAM:
      return {code, "ODKResultInvalidParam",
              "invalid parameter (a configuration value is out of its range)"};
    case ORVA_OCUMEND_NO_MEMORY:
      return {code, "ODKResultNoMemory", "the library ran out of memory"};
    case ORVA_OCUMEND_MEM_CORRUPTED:
      return {code, "ODKResultMemCorrupted", "the library detected corrupted memory"};
    default:
      return {kExitFileError, "unknown", "the library returned an undocumented result code"};
  }
}

}  // namespace ocu_tools
