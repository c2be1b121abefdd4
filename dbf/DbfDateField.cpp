#include "DbfDateField.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "CTime.h"
#include "TextScan.h"
#include "ThreadLocalPtr.h"

IMPLEMENT_DYNAMIC(DbfDateField, ZDbfField)

DbfDateField::DbfDateField(LPCSTR pszName) : ZDbfField(pszName, 'D', kWidth, 0) {}

DbfDateField::DbfDateField(const DbfFldDesc* desc) : ZDbfField(desc) {}

DbfDateField::~DbfDateField() = default;

namespace {

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int Digits(const unsigned char* p, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// The text strftime "%Y%m%d" makes of the local time of value: 8 characters, or 0 when the value
// has no local time or the text would not be 8 characters (a year outside 1000-9999).
size_t DateText(TIME32 value, char (&text)[DbfDateField::kWidth]) {
    const time_t t = value;
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year >= 1000 && year <= 9999 && local.tm_mon >= 0 && local.tm_mon <= 11 &&
        local.tm_mday >= 1 && local.tm_mday <= 31) {
        // What strftime writes for these ranges, without its format interpreter.
        const int parts[] = {static_cast<int>(year) / 100, static_cast<int>(year) % 100,
                             local.tm_mon + 1, local.tm_mday};
        for (int k = 0; k < 4; ++k) {
            text[2 * k] = static_cast<char>('0' + parts[k] / 10);
            text[2 * k + 1] = static_cast<char>('0' + parts[k] % 10);
        }
        return DbfDateField::kWidth;
    }
    char formatted[128];
    if (strftime(formatted, sizeof formatted, "%Y%m%d", &local) != DbfDateField::kWidth) {
        return 0;
    }
    std::memcpy(text, formatted, DbfDateField::kWidth);
    return DbfDateField::kWidth;
}

// The value of the n (at most 8) text bytes at p: local midnight of the year, month and day that
// sscanf "%4d%2d%2d" finds, normalised as mktime does; 0 without three numbers, for a year, month
// or day of 0, or outside the 32-bit range. bCacheable tells whether the answer depends on the
// text and the time zone only: true for the forms a table holds, 8 digits and blanks; sscanf's
// view of anything else also follows the C locale's character classes.
TIME32 DateValue(const unsigned char* p, size_t n, bool& bCacheable) {
    int year = 0;
    int month = 0;
    int day = 0;
    bool bNumbers = false;
    const bool bDigits = n == DbfDateField::kWidth && std::all_of(p, p + n, IsDigit);
    if (bDigits) {
        // sscanf takes the same three fields from 8 digits.
        year = Digits(p, 4);
        month = Digits(p + 4, 2);
        day = Digits(p + 6, 2);
        bNumbers = true;
        bCacheable = true;
    } else if (std::all_of(p, p + n, [](unsigned char c) { return c == ' '; })) {
        bCacheable = true;  // no number at all: the empty date
    } else {
        char text[DbfDateField::kWidth + 1];
        std::memcpy(text, p, n);
        text[n] = '\0';
        bNumbers = std::sscanf(text, "%4d%2d%2d", &year, &month, &day) == 3;
    }
    if (!bNumbers || year == 0 || month == 0 || day == 0) {
        return 0;
    }
    CTime t(year, month, day, 0, 0, 0, -1);
    if (!t.IsValid() || t.GetTime() < INT32_MIN || t.GetTime() > INT32_MAX) {
        return 0;
    }
    return static_cast<TIME32>(t.GetTime());
}

// The values of the dates this thread converted, whatever field converted them: a table's dates
// repeat (a log's are days apart, other tables' spread over years), and a conversion costs a
// mktime, which reloads the zone's rules. One page per year of the 32-bit range, made on the
// thread's first date of that year (about 2 KiB), indexed by month and day as written: 1-12 and
// 1-31, so a day past its month's end (normalised as mktime does) is remembered like any other.
// Dates outside the pages (another year, month 13, day 32) are converted every time. An entry
// holds exactly what DateValue gave for that text in the zone of the moment; any field whose
// watch sees the zone change empties the memo first, and every field looks at its watch before
// it reads, so no entry outlives its zone.
struct DateMemo {
    static constexpr int kFirstYear = 1901;  // the first and last years a TIME32 reaches
    static constexpr int kLastYear = 2038;
    struct YearPage {
        TIME32 values[12][31];
        bool known[12][31];
    };
    std::unique_ptr<YearPage> pages[kLastYear - kFirstYear + 1];
};

thread_local qv::ThreadLocalPtr<DateMemo> t_pDateMemo;

// Whether the 8 bytes of w are all ASCII digits.
bool AllDigits(uint64_t w) {
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
    constexpr uint64_t kZeros = 0x3030303030303030ULL;
    constexpr uint64_t kPastNine = 0x0606060606060606ULL;  // '9' + 6 = '?' (0x3F): still 0x3_
    return (w & kHigh) == kZeros && ((w + kPastNine) & kHigh) == kZeros;
}

// The value of the 8 digits at p through the memo (DateValue's answer, converted at most once
// per zone and thread for the dates the pages hold).
TIME32 MemoDateValue(const unsigned char* p) {
    const int year = Digits(p, 4);
    const int month = Digits(p + 4, 2);
    const int day = Digits(p + 6, 2);
    bool bCacheable = false;
    if (year < DateMemo::kFirstYear || year > DateMemo::kLastYear || month < 1 || month > 12 ||
        day < 1 || day > 31) {
        return DateValue(p, DbfDateField::kWidth, bCacheable);
    }
    if (!t_pDateMemo) {
        t_pDateMemo.reset(new (std::nothrow) DateMemo);
        if (!t_pDateMemo) {
            return DateValue(p, DbfDateField::kWidth, bCacheable);
        }
    }
    std::unique_ptr<DateMemo::YearPage>& page = t_pDateMemo->pages[year - DateMemo::kFirstYear];
    if (!page) {
        page.reset(new (std::nothrow) DateMemo::YearPage());
        if (!page) {
            return DateValue(p, DbfDateField::kWidth, bCacheable);
        }
    }
    if (!page->known[month - 1][day - 1]) {
        page->values[month - 1][day - 1] = DateValue(p, DbfDateField::kWidth, bCacheable);
        page->known[month - 1][day - 1] = true;
    }
    return page->values[month - 1][day - 1];
}

}  // namespace

void DbfDateField::CheckZone() {
    if (m_zone.Changed()) {
        m_bReadKnown = false;
        m_bWriteKnown = false;
        t_pDateMemo.reset();
    }
}

void DbfDateField::WriteToBuffer(unsigned char*& cursor, void* member) {
    CheckZone();
    const TIME32 value = qv::LoadUnaligned<TIME32>(member);
    if (!m_bWriteKnown || value != m_nWriteValue) {
        m_nWriteLength = static_cast<unsigned char>(DateText(value, m_writeText));
        m_nWriteValue = value;
        m_bWriteKnown = true;
    }
    const size_t n = std::min<size_t>(m_nWriteLength, m_nWidth);
    std::memcpy(cursor, m_writeText, n);
    std::memset(cursor + n, ' ', m_nWidth - n);
    cursor += m_nWidth;
}

void DbfDateField::ReadFromBuffer(unsigned char*& cursor, void* member) {
    CheckZone();
    const size_t n = std::min<size_t>(kWidth, m_nWidth);
    TIME32 value;
    if (m_bReadKnown && std::memcmp(cursor, m_readText, n) == 0) {
        value = m_nReadValue;
    } else if (uint64_t w; n == kWidth && (std::memcpy(&w, cursor, sizeof w), AllDigits(w))) {
        value = MemoDateValue(cursor);
        std::memcpy(m_readText, cursor, n);
        m_nReadValue = value;
        m_bReadKnown = true;
    } else {
        bool bCacheable = false;
        value = DateValue(cursor, n, bCacheable);
        if (bCacheable) {
            std::memcpy(m_readText, cursor, n);
            m_nReadValue = value;
            m_bReadKnown = true;
        }
    }
    qv::StoreUnaligned<TIME32>(member, value);
    cursor += m_nWidth;
}

void DbfDateField::ReadCell(const unsigned char* p, size_t n, DbfCell& cell) {
    if (qv::IsBlankText(p, n)) {
        cell.SetMissing();
    } else if (!IsValueText(p, n)) {
        cell.SetNotAValue(p, n, "is not a date (YYYYMMDD)");
    } else if (std::memcmp(p, "00000000", kWidth) == 0) {
        cell.SetMissing();
    } else {
        cell.SetDate(Digits(p, 4), Digits(p + 4, 2), Digits(p + 6, 2));
    }
}

bool DbfDateField::IsValueText(const unsigned char* p, size_t n) {
    if (n < 8 || !qv::IsBlankText(p + 8, n - 8)) {
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
    }
    if (std::memcmp(p, "00000000", 8) == 0) {
        return true;
    }
    const int year = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
    const int month = (p[4] - '0') * 10 + (p[5] - '0');
    const int day = (p[6] - '0') * 10 + (p[7] - '0');
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year == 0 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    const bool bLeap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && bLeap ? 1 : 0);
}
