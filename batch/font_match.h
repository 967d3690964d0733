// The picture's font matched in a child process of its own. fontconfig (and
// expat under it) cannot survive an allocation that fails: it crashes or
// waits for ever. In a child that costs only the child, which is given a
// few seconds; the engine then reports no picture and tries again at the
// next one. The child says nothing on the host's stderr and runs none of
// its signal handlers.
#pragma once

#include <string>

// What MatchFontFile gives, or false where the child found nothing, died or
// ran out of time.
bool MatchFontInChild(const char* family, std::string* file, int* index);
