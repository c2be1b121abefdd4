// The Windows side of PlatformServices.h: GetLocaleInfoA and OutputDebugStringA are KERNEL32's;
// the C runtime's radix is msvcrt's.
#include <clocale>

#include "PlatformServices.h"

char QvNumericRadix() {
    // msvcrt formats and parses with the locale setlocale set for the process (or the thread,
    // after _configthreadlocale); localeconv answers for that same locale.
    const std::lconv* conv = std::localeconv();
    const char* radix = conv != nullptr ? conv->decimal_point : nullptr;
    return radix != nullptr && radix[0] != '\0' && radix[1] == '\0' ? radix[0] : '\0';
}
