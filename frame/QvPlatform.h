// Platform basics shared by every header of the library: the export macro and the integer types
// with the widths the table format and the host records use.
//
// Widths are fixed whatever the platform's own `long` is: BOOL and LONG are 32 bits, so row
// numbers, record counts and the value of a numeric column stay 32-bit on LP64 Linux, as hosts
// written for the original 32-bit API expect.
//
// On Windows the names are the ones <windows.h> declares, with its very types (LONG and DWORD
// are `long` and `unsigned long` there, 32 bits as everywhere on Windows): a host may include
// <windows.h> before or after these headers. The widths, and so the records' layouts, are the
// same on every platform.
#ifndef QUORVEL_FRAME_QVPLATFORM_H
#define QUORVEL_FRAME_QVPLATFORM_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

// Everything the library exports carries QV_API; all else is hidden (-fvisibility=hidden on
// Linux; on Windows a DLL exports only what is marked dllexport).
#if defined(_WIN32)
#if defined(QUORVEL32_BUILDING)
#define QV_API __declspec(dllexport)
#else
#define QV_API __declspec(dllimport)
#endif
#elif defined(QUORVEL32_BUILDING)
#define QV_API __attribute__((visibility("default")))
#else
#define QV_API
#endif

#if defined(_WIN32)
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef unsigned int UINT;
typedef long LONG;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
#else
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
#endif
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;

// A 32-bit time value: seconds since 1970-01-01 00:00 UTC, as the host records carry it.
typedef int32_t TIME32;

// Opaque module handle. On Linux it is the load address of the shared object; on Windows the
// DLL's HMODULE (<windows.h> declares the same type).
typedef struct HINSTANCE__* HINSTANCE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifdef __cplusplus
static_assert(sizeof(BOOL) == 4 && sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 &&
                  sizeof(LONG) == 4 && sizeof(LONGLONG) == 8 && sizeof(ULONGLONG) == 8,
              "the records' integer widths");
#endif

#endif  // QUORVEL_FRAME_QVPLATFORM_H
