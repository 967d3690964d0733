#include "simulation/extended.h"

#if VELKOR_PORTABLE_ARITHMETIC
// Until the first call takes the caller's, and for good where no x87 unit
// holds any.
X87Settings CallersX87Settings = kDefaultX87Settings;
#endif
