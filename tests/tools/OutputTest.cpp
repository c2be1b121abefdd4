// The tool's number, date and text handling, held to the straightforward ones: std::to_chars's
// shortest text of a double, strftime's "%Y-%m-%d" of the local time, byte-by-byte scans.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "Output.h"
#include "PlainText.h"
#include "QvTextEncoding.h"
#include "TestUtil.h"

namespace qvtool_test {
namespace {

// What FormatReal wrote before its fast path: integral values below 1e15 as integers, every other
// finite value as to_chars's shortest text.
std::string ReferenceReal(double value) {
    char buf[64];
    std::to_chars_result r;
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
    } else {
        r = std::to_chars(buf, buf + sizeof buf, value);
    }
    return std::string(buf, r.ptr);
}

uint64_t Next(uint64_t& state) {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

TEST(FormatRealTest, WritesWhatToCharsWritesForEveryKindOfValue) {
    // Around the fast path's limits: magnitudes 1e-8 and 1e15, the switch to scientific notation
    // below 1e-3, 15 and 16 significant digits, values that are no short decimal.
    static const double kValues[] = {0.1,
                                     0.05,
                                     -0.125,
                                     2.5,
                                     0.001,
                                     0.0001,
                                     0.00012,
                                     0.0012345,
                                     0.00012345,
                                     1e-5,
                                     1.5e-8,
                                     1e-8,
                                     9.999999999999999e-9,
                                     123.456,
                                     4.6111400893,
                                     140359.6650027511,
                                     99999999999999.9,
                                     999999999999999.9,
                                     123456789012345.6,
                                     1e15 + 0.5,
                                     0.30000000000000004,
                                     0.1 + 0.2,
                                     1.0 / 3.0,
                                     2.0 / 3.0,
                                     5e-324,
                                     1.7976931348623157e308,
                                     -1234.5678};
    for (double v : kValues) {
        EXPECT_EQ(qvtool::FormatReal(v), ReferenceReal(v)) << v;
        EXPECT_EQ(qvtool::FormatReal(-v), ReferenceReal(-v)) << -v;
    }
    // Decimals as a column holds them (printf's "%.*f" and "%.*g" read back), and doubles of
    // random bits over the whole range.
    uint64_t state = 2026;
    char text[64];
    for (int i = 0; i < 200000; ++i) {
        const uint64_t r = Next(state);
        double v;
        if (i % 3 == 2) {
            std::memcpy(&v, &r, sizeof v);
            if (!std::isfinite(v)) {
                continue;
            }
        } else {
            const double magnitude = std::pow(10.0, static_cast<double>(r % 26) - 10.0);
            const double x = static_cast<double>(Next(state) >> 11) / 9007199254740992.0;
            const int digits = static_cast<int>(Next(state) % 18);
            std::snprintf(text, sizeof text, i % 3 == 0 ? "%.*f" : "%.*g", digits, x * magnitude);
            v = std::strtod(text, nullptr);
        }
        ASSERT_EQ(qvtool::FormatReal(v), ReferenceReal(v)) << text;
    }
}

// JSON string escaping one byte at a time: printable ASCII as it stands but '"' and '\\', the
// short escapes, whole UTF-8 sequences as they stand, every other byte as \u00XX.
std::string ReferenceJson(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        const size_t len = c >= 0x80 ? qv::Utf8SequenceLength(p + i, text.size() - i) : 0;
        if (len != 0) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

TEST(JsonStringTest, EscapesEveryByteWhereverItStands) {
    // Each kind of byte at every place of texts up to 40 bytes long (the plain runs are skipped
    // 16 and 8 bytes at a time), then texts of random bytes from the same kinds.
    static const std::string kOdd[] = {"\"",   "\\",   "\n",       "\t",   std::string(1, '\0'),
                                       "\x1F", "\x7F", "\xC3\xA9", "\xE9", "\xE2\x82"};
    for (const std::string& odd : kOdd) {
        for (size_t n = 0; n <= 40; ++n) {
            for (size_t at = 0; at <= n; ++at) {
                const std::string text = std::string(at, 'x') + odd + std::string(n - at, 'y');
                std::string out;
                qvtool::AppendJsonString(out, text);
                ASSERT_EQ(out, ReferenceJson(text)) << n << " " << at;
            }
        }
    }
    uint64_t state = 15;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const size_t n = Next(state) % 48;
        for (size_t k = 0; k < n; ++k) {
            const uint64_t r = Next(state);
            text +=
                r % 4 != 0 ? std::string(1, static_cast<char>('a' + r % 26)) : kOdd[(r >> 8) % 10];
        }
        std::string out = "kept";
        qvtool::AppendJsonString(out, text);
        ASSERT_EQ(out, "kept" + ReferenceJson(text));
    }
}

// ScanPlainText against strnlen and a byte-by-byte test of the text before the first NUL: each
// kind of byte (plain or not, and the NUL) at every place of members up to 40 bytes long (16
// bytes are looked at a time, the last 16 overlapping), with NULs after it too, then random
// members.
TEST(PlainTextTest, FindsTheTextAndTellsWhetherEveryByteIsPlain) {
    auto check = [](const std::string& member) {
        const size_t n = strnlen(member.data(), member.size());
        bool bPlain = true;
        for (size_t i = 0; i < n; ++i) {
            bPlain = bPlain && qvtool::IsPlainByte(static_cast<unsigned char>(member[i]));
        }
        bool bScanned = !bPlain;
        // A copy on the heap of exactly its size: ASan sees any read past it.
        std::unique_ptr<char[]> exact(new char[member.size() + 1]);
        std::memcpy(exact.get(), member.data(), member.size());
        EXPECT_EQ(qvtool::ScanPlainText(exact.get(), member.size(), bScanned), n) << member;
        EXPECT_EQ(bScanned, bPlain) << member;
    };
    static const char kOdd[] = {'"',    '\\',   ',',  '\n', '\x1F', '\x7F',
                                '\x80', '\xE9', '\0', ' ',  '~'};
    for (const char odd : kOdd) {
        for (size_t n = 1; n <= 40; ++n) {
            for (size_t at = 0; at < n; ++at) {
                std::string member(n, 'x');
                member[at] = odd;
                check(member);
                if (at + 1 < n) {
                    member[n - 1] = '\0';  // a NUL after it: only what comes before counts
                    check(member);
                    member[at + 1] = '\0';
                    check(member);
                }
            }
        }
    }
    check(std::string());
    uint64_t state = 16;
    for (int i = 0; i < 20000; ++i) {
        std::string member;
        const size_t n = Next(state) % 300;
        for (size_t k = 0; k < n; ++k) {
            const uint64_t r = Next(state);
            member += r % 64 != 0 ? static_cast<char>(' ' + r % 95) : kOdd[(r >> 8) % sizeof kOdd];
        }
        check(member);
    }
}

TEST(IsoDateTest, WritesTheCalendarDateOfTheCell) {
    // A date cell is the calendar date the column holds (no zone): every year of the format.
    const struct {
        long long yyyymmdd;
        const char* text;
    } kCases[] = {
        {20240229, "2024-02-29"},
        {16000101, "1600-01-01"},
        {25000101, "2500-01-01"},
        {99991231, "9999-12-31"},
        {10101, "0001-01-01"},
        {19700101, "1970-01-01"},
        {0, ""},
        {20241301, ""},
        {100000101, ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(qvtool::IsoDate(c.yyyymmdd), c.text) << c.yyyymmdd;
    }
}

}  // namespace
}  // namespace qvtool_test
