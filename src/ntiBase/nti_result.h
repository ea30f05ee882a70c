// Result codes of the library, from the kernels up to the entry points: 0 is success, every
// other value names the first failure and is handed up unchanged.
#pragma once

enum ODKResult : int {
  ODKResultSuccess = 0,
  ODKResultCheckFailed = 3,
  ODKResultInvalidParam = 4,
  ODKResultNoMemory = 5,
  ODKResultMemCorrupted = 9,
};
