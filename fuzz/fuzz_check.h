// The fuzz targets' one assertion: a broken property aborts, which both the
// fuzzer and the corpus replay report as a failure (in every build type).
#ifndef PAKMORA_FUZZ_CHECK_H
#define PAKMORA_FUZZ_CHECK_H

#include <cstdlib>

inline void check(bool ok) {
  if (!ok) std::abort();
}

#endif
