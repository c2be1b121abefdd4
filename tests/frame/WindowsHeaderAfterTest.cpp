// The library's headers before the whole of <windows.h>: both declare the same types, functions
// and constants, so the order does not matter (but for <windows.h>'s GetCurrentTime macro, which
// hosts undefine as they do for the class library).
#undef WIN32_LEAN_AND_MEAN
#undef NOMINMAX
#include <Quorvel32.h>

#include <windows.h>

int DecimalSeparatorWithWindowsAfter() {
    char sep[2] = {'?', '?'};
    return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 2);
}
