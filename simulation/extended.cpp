#include "simulation/extended.h"

#if VELKOR_PORTABLE_ARITHMETIC && !defined(VELKOR_DEFAULT_X87_SETTINGS_ONLY)
// Until the first call takes the caller's, and for good where no x87 unit
// holds any.
X87Settings CallersX87Settings = kDefaultX87Settings;
#endif
