// TimeZoneWatch on Windows. The zone is the C runtime's: TZ when it is set, else the Windows time
// zone, which msvcrt reads once. Instead of a zone file the watch looks at the Windows zone
// (GetDynamicTimeZoneInformation) at most once per nFileCheckNanos; when it changed, it calls
// _tzset so that the conversions follow the new zone, as mktime follows a new /etc/localtime on
// Linux. The zone file argument is not used.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "TimeZoneWatch.h"

namespace {

LONGLONG MonotonicNanos() {
    return static_cast<LONGLONG>(GetTickCount64()) * 1000000;
}

// FNV-1a over the bytes of the zone's description.
uint64_t Fnv1a(const void* p, size_t n) {
    uint64_t h = 14695981039346656037ULL;
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ b[i]) * 1099511628211ULL;
    }
    return h;
}

}  // namespace

bool TimeZoneWatch::FileId::operator!=(const FileId& o) const {
    return exists != o.exists || dev != o.dev || ino != o.ino || size != o.size ||
           mtime != o.mtime || ctime != o.ctime;
}

// The Windows zone as an identity: its biases as they are, and a hash of its whole description
// (names, transition dates, key name).
TimeZoneWatch::FileId TimeZoneWatch::Stat(LPCSTR /*pszPath*/) {
    FileId id = {};
    DYNAMIC_TIME_ZONE_INFORMATION zone;
    std::memset(&zone, 0, sizeof zone);
    if (GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) {
        id.exists = true;
        id.dev = Fnv1a(&zone, sizeof zone);
        id.ino = static_cast<uint64_t>(static_cast<int64_t>(zone.Bias));
        id.size = static_cast<uint64_t>(static_cast<int64_t>(zone.StandardBias));
        id.mtime = static_cast<uint64_t>(static_cast<int64_t>(zone.DaylightBias));
    }
    return id;
}

TimeZoneWatch::TimeZoneWatch(LPCSTR pszZoneFile, LONGLONG nFileCheckNanos)
    : m_pszZoneFile(pszZoneFile),
      m_nFileCheckNanos(nFileCheckNanos),
      m_bKnown(false),
      m_nTzLength(-1),
      m_szTz(),
      m_ppEnv(nullptr),
      m_pszTzEntry(nullptr),
      m_nEnvCount(0),
      m_nTzIndex(-1),
      m_pszStdName(nullptr),
      m_pszDstName(nullptr),
      m_nTimezone(0),
      m_nDaylight(0),
      m_file(),
      m_nNextFileCheck(0) {}

// getenv("TZ") without its walk over the whole environment on every call, as on POSIX: the
// answer is taken again while msvcrt's environment array is the same, has the same count and
// holds the same entry where TZ was found. _putenv replaces the array or an entry's pointer.
const char* TimeZoneWatch::FindTz() {
    char** const env = _environ;
    if (env != nullptr && env == m_ppEnv && env[m_nEnvCount] == nullptr &&
        (m_nEnvCount == 0 || env[m_nEnvCount - 1] != nullptr) &&
        (m_nTzIndex < 0 || env[m_nTzIndex] == m_pszTzEntry)) {
        return m_nTzIndex < 0 ? nullptr : m_pszTzEntry + 3;
    }
    const char* tz = std::getenv("TZ");
    m_ppEnv = nullptr;
    m_pszTzEntry = nullptr;
    m_nEnvCount = 0;
    m_nTzIndex = -1;
    if (env == nullptr) {
        return tz;
    }
    size_t n = 0;
    for (; env[n] != nullptr; ++n) {
        if (m_nTzIndex < 0 && tz != nullptr && env[n] + 3 == tz) {
            m_nTzIndex = static_cast<int32_t>(n);
            m_pszTzEntry = env[n];
        }
    }
    if ((tz == nullptr || m_nTzIndex >= 0) && n < UINT32_MAX && n < INT32_MAX) {
        m_ppEnv = env;
        m_nEnvCount = static_cast<uint32_t>(n);
    }
    return tz;
}

BOOL TimeZoneWatch::Changed() {
    const bool bFirst = !m_bKnown;
    bool changed = bFirst;
    m_bKnown = true;

    const char* tz = FindTz();
    int length = -1;
    if (tz != nullptr) {
        const size_t n = strnlen(tz, kMaxTzLength + 1);
        length = n > kMaxTzLength ? -2 : static_cast<int>(n);
    }
    if (length == -2) {
        changed = true;
    } else if (length != m_nTzLength ||
               (length > 0 && std::memcmp(tz, m_szTz, static_cast<size_t>(length)) != 0)) {
        changed = true;
        if (length > 0) {
            std::memcpy(m_szTz, tz, static_cast<size_t>(length));
        }
    }
    m_nTzLength = length;

    if (length == -1) {
        const LONGLONG now = MonotonicNanos();
        if (changed || now >= m_nNextFileCheck) {
            const FileId zone = Stat(m_pszZoneFile);
            if (zone != m_file) {
                changed = true;
                m_file = zone;
                if (!bFirst) {
                    _tzset();
                }
            }
            m_nNextFileCheck = now + m_nFileCheckNanos;
        }
    }

    if (_tzname[0] != m_pszStdName || _tzname[1] != m_pszDstName || _timezone != m_nTimezone ||
        _daylight != m_nDaylight) {
        changed = true;
        m_pszStdName = _tzname[0];
        m_pszDstName = _tzname[1];
        m_nTimezone = _timezone;
        m_nDaylight = _daylight;
    }
    return changed ? TRUE : FALSE;
}
