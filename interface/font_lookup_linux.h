// Finding the window's font file away from the library's process.
// fontconfig and its XML parser do not survive every failed allocation (some
// crash, some leave a lock held and deadlock), so the match runs in a child
// process of our own, started and reaped within one call: whatever becomes
// of the child, the caller gets an answer or none in bounded time.
#pragma once

#include <cstddef>

// Starts the lookup of the family's file; returns at once. Null when no
// child could be started (the font then goes without).
struct FontLookup;
FontLookup* StartFontLookup(const char* family);

// Waits, until the deadline (a monotonic time in milliseconds, as
// XConnection::Now), for the file and face index found, then ends the
// lookup and frees it. False when none was found in time; the child is
// reaped either way. Null is fine.
bool FinishFontLookup(FontLookup* lookup, long long deadline, char* file,
                      size_t file_size, int* index);
