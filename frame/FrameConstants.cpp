// The out-of-line definitions of the platform layer's class constants. A host that binds one of
// them to a reference refers to the definition in the library: a Windows DLL exports only what
// it defines, so each constant is defined here once.
#include "CFile.h"
#include "TimeZoneWatch.h"

constexpr int CFile::hFileNull;
constexpr LONGLONG TimeZoneWatch::kDefaultFileCheckNanos;
constexpr size_t TimeZoneWatch::kMaxTzLength;
