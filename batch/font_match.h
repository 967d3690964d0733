// The picture's font matched in child processes of its own. fontconfig (and
// expat under it) cannot survive an allocation that fails: it crashes,
// waits for ever or quietly matches another font. In a child that costs
// only the child, and the lookups are given 10 s together; the engine then
// reports no picture and tries again at the next one. The children say
// nothing on the host's stderr and run none of its signal handlers.
#pragma once

#include <string>

// What MatchFontFile gives, or false where the child found nothing, died or
// ran out of time.
bool MatchFontInChild(const char* family, std::string* file, int* index);
