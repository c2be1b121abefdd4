// Text encodings: which code page a table's texts are in (caller, .cpg sidecar, language-driver
// byte, default, in that order), and their decoding into UTF-8 with every undecodable byte
// shown as U+FFFD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QvTextEncoding.h"
#include "TestUtil.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string Decode(const std::string& name, const std::string& bytes, bool* pOk = nullptr) {
    qv::TextDecoder decoder;
    std::string reason;
    EXPECT_TRUE(decoder.Open(name, reason)) << reason;
    std::string out;
    const bool bOk = decoder.Decode(bytes.data(), bytes.size(), out);
    if (pOk != nullptr) {
        *pOk = bOk;
    }
    return out;
}

TEST(TextEncodingTest, NamesAreSpelledOneWay) {
    const std::pair<const char*, const char*> cases[] = {
        {"CP1252", "cp1252"},
        {"windows-1252", "cp1252"},
        {" Windows-1251 ", "cp1251"},
        {"IBM437", "cp437"},
        {"UTF8", "utf-8"},
        {"utf_8", "utf-8"},
        {"latin1", "iso-8859-1"},
        {"ISO8859-15", "iso-8859-15"},
        {"mac_roman", "macintosh"},
        {"Bytes", "bytes"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qv::CanonicalEncodingName(c.first), c.second) << c.first;
    }
}

TEST(TextEncodingTest, SidecarTextsNameCodePagesAsGdalReadsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"UTF-8", "utf-8"},
        {"utf8\r\n", "utf-8"},
        {"1252", "cp1252"},
        {"CP1252", "cp1252"},
        {"ISO-8859-1", "iso-8859-1"},
        {"88591", "iso-8859-1"},
        {"885915", "iso-8859-15"},
        {"8859_2", "iso-8859-2"},
        {"ANSI 1251", "cp1251"},
        {"65001", "utf-8"},
        {"  ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qv::EncodingOfSidecarText(c.first), c.second) << c.first;
    }
}

TEST(TextEncodingTest, LanguageDriversMapBothWays) {
    const std::pair<unsigned, const char*> cases[] = {
        {0x01, "cp437"},  {0x02, "cp850"},  {0x03, "cp1252"}, {0x64, "cp852"},  {0x65, "cp866"},
        {0x66, "cp865"},  {0x67, "cp861"},  {0x6A, "cp737"},  {0x6B, "cp857"},  {0x78, "cp950"},
        {0x79, "cp949"},  {0x7A, "cp936"},  {0x7B, "cp932"},  {0x7C, "cp874"},  {0x7D, "cp1255"},
        {0x7E, "cp1256"}, {0xC8, "cp1250"}, {0xC9, "cp1251"}, {0xCA, "cp1254"}, {0xCB, "cp1253"},
        {0xCC, "cp1257"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(qv::EncodingOfLanguageDriver(c.first), nullptr) << c.first;
        EXPECT_STREQ(qv::EncodingOfLanguageDriver(c.first), c.second);
        EXPECT_EQ(qv::LanguageDriverOfEncoding(c.second), c.first) << c.second;
        EXPECT_TRUE(qv::IsKnownEncoding(c.second)) << c.second;
    }
    // National variants read as their code page; the primary id is the one written.
    EXPECT_STREQ(qv::EncodingOfLanguageDriver(0x26), "cp866");
    EXPECT_EQ(qv::LanguageDriverOfEncoding("windows-1252"), 0x03u);
    EXPECT_EQ(qv::EncodingOfLanguageDriver(0x00), nullptr);
    EXPECT_EQ(qv::EncodingOfLanguageDriver(0x57), nullptr);  // "ANSI": says nothing
    EXPECT_EQ(qv::EncodingOfLanguageDriver(0xFF), nullptr);
    EXPECT_EQ(qv::LanguageDriverOfEncoding("utf-8"), 0u);
}

TEST(TextEncodingTest, ChoiceFollowsCallerSidecarDriverDefault) {
    qvtest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string table = dir.PathOf("log.dbf");
    const std::string sidecar = dir.PathOf("log.cpg");
    struct Case {
        const char* name;
        const char* sidecarText;  // null: no sidecar
        unsigned nDriver;
        const char* requested;
        const char* encoding;
        qv::EncodingSource source;
    };
    const Case cases[] = {
        {"Caller", "1251", 0xC9, "cp437", "cp437", qv::EncodingSource::kCaller},
        {"CallerBytes", nullptr, 0x03, "bytes", "bytes", qv::EncodingSource::kCaller},
        {"Sidecar", "UTF-8", 0xC9, nullptr, "utf-8", qv::EncodingSource::kSidecar},
        {"SidecarUnknown", "KLINGON", 0xC9, nullptr, "cp1251", qv::EncodingSource::kLanguageDriver},
        {"SidecarEmpty", "", 0x02, nullptr, "cp850", qv::EncodingSource::kLanguageDriver},
        {"Driver", nullptr, 0x65, nullptr, "cp866", qv::EncodingSource::kLanguageDriver},
        {"Ansi", nullptr, 0x57, nullptr, "auto", qv::EncodingSource::kDefault},
        {"Zero", nullptr, 0x00, "", "auto", qv::EncodingSource::kDefault},
        {"UnknownDriver", nullptr, 0xF0, nullptr, "auto", qv::EncodingSource::kDefault},
    };
    for (const Case& c : cases) {
        std::remove(sidecar.c_str());
        if (c.sidecarText != nullptr) {
            const std::string text = std::string(c.sidecarText) + "\n";
            ASSERT_TRUE(qvtest::WriteFileBytes(sidecar, qvtest::Bytes(text.begin(), text.end())));
        }
        qv::TextEncoding encoding;
        std::string reason;
        ASSERT_TRUE(qv::ChooseEncoding(table.c_str(), c.nDriver, c.requested, encoding, reason))
            << c.name << ": " << reason;
        EXPECT_EQ(encoding.name, c.encoding) << c.name;
        EXPECT_EQ(encoding.source, c.source) << c.name << ": " << encoding.detail;
        EXPECT_FALSE(encoding.detail.empty()) << c.name;
    }
    qv::TextEncoding encoding;
    std::string reason;
    EXPECT_FALSE(qv::ChooseEncoding(table.c_str(), 0, "no-such-code-page", encoding, reason));
    EXPECT_NE(reason.find("no-such-code-page"), std::string::npos) << reason;
    EXPECT_EQ(qv::SidecarPathOf("/a/b.c/LOG.DBF"), "/a/b.c/LOG.cpg");
    EXPECT_EQ(qv::SidecarPathOf("/a/b.c/log"), "/a/b.c/log.cpg");
}

TEST(TextEncodingTest, DecodesEachCodePageIntoUtf8) {
    struct Case {
        const char* encoding;
        std::string bytes;
        std::string utf8;
        bool bOk;
    };
    const Case cases[] = {
        {"cp1252", "a \x96 \x80\xE9", "a \xE2\x80\x93 \xE2\x82\xAC\xC3\xA9", true},
        {"cp1252", "x\x81y", "x" + kFffd + "y", false},  // 0x81 is no character
        {"cp437", "\x81\xB0\x01", "\xC3\xBC\xE2\x96\x91\x01", true},
        {"cp850", "\x9D\xA9", "\xC3\x98\xC2\xAE", true},
        {"cp1251", "\xC4\xE0 \x98", "\xD0\x94\xD0\xB0 " + kFffd, false},
        {"iso-8859-1", "\x96\xE9", "\xC2\x96\xC3\xA9", true},
        {"utf-8", "\xC3\xA9\xC3", "\xC3\xA9" + kFffd, false},
        {"utf-8", "\xED\xA0\x80", kFffd + kFffd + kFffd, false},  // a surrogate is not UTF-8
        // Multi-byte through iconv: a bad pair is one U+FFFD and decoding goes on; a cut
        // character at the end is one more.
        {"cp932",
         "\x8F\xF6\x8B"
         "C ab",
         "\xE8\x92\xB8\xE6\xB0\x97 ab", true},
        {"cp932",
         "a\x81\x20"
         "b\x82",
         "a" + kFffd + " b" + kFffd, false},
        // The default: valid UTF-8 stays, anything else is cp1252, text by text.
        {"auto", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
        {"auto", "\xC3\xA9 \xE9", "\xC3\x83\xC2\xA9 \xC3\xA9", true},
        {"auto", "\x9D", kFffd, false},
        {"bytes", "\x96\xC3", "\x96\xC3", true},
    };
    for (const Case& c : cases) {
        bool bOk = false;
        EXPECT_EQ(Decode(c.encoding, c.bytes, &bOk), c.utf8) << c.encoding;
        EXPECT_EQ(bOk, c.bOk) << c.encoding;
        qv::TextDecoder decoder;
        std::string reason;
        ASSERT_TRUE(decoder.Open(c.encoding, reason));
        const size_t bad = decoder.FirstInvalid(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(bad == c.bytes.size(), c.bOk) << c.encoding;
    }
}

TEST(TextEncodingTest, FirstInvalidPointsAtTheByte) {
    const std::pair<const char*, std::string> cases[] = {
        {"cp1252", "ab\x81"}, {"utf-8", "ab\xFF"}, {"cp932", "ab\x81\x20"}, {"auto", "ab\x90"}};
    for (const auto& c : cases) {
        qv::TextDecoder decoder;
        std::string reason;
        ASSERT_TRUE(decoder.Open(c.first, reason));
        EXPECT_EQ(decoder.FirstInvalid(c.second.data(), c.second.size()), 2u) << c.first;
    }
}

TEST(TextEncodingTest, AsciiRunsEndAtTheFirstByteOutsideAscii) {
    // The ASCII runs are skipped in blocks: one non-ASCII character (valid UTF-8 "é", or the
    // cp1252 byte 0xE9 that is none) at every place of texts up to 40 bytes long, in every path
    // that skips them: the UTF-8 test, UTF-8 and table decoding.
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t at = 0; at <= n; ++at) {
            const std::string before(at, 'a');
            const std::string after(n - at, 'b');
            const std::string utf8 = before + "\xC3\xA9" + after;
            const std::string latin = before + "\xE9" + after;
            EXPECT_TRUE(qv::IsValidUtf8(utf8.data(), utf8.size())) << n << " " << at;
            EXPECT_FALSE(qv::IsValidUtf8(latin.data(), latin.size())) << n << " " << at;
            EXPECT_TRUE(qv::IsValidUtf8(after.data(), after.size())) << n;
            EXPECT_EQ(Decode("utf-8", utf8), utf8) << n << " " << at;
            EXPECT_EQ(Decode("utf-8", latin), before + kFffd + after) << n << " " << at;
            EXPECT_EQ(Decode("cp1252", latin), utf8) << n << " " << at;
        }
    }
}

TEST(TextEncodingTest, KeepsAsciiOnlyWhereEveryAsciiByteReadsAsItself) {
    // Callers copy texts of ASCII bytes without decoding them where the decoder says so. EBCDIC
    // is a single-byte code page that disagrees with ASCII; Shift_JIS (iconv) reads 0x5C as the
    // yen sign in some tables, so a multi-byte code page never says so.
    const std::pair<const char*, bool> cases[] = {
        {"auto", true},  {"bytes", true},      {"utf-8", true},  {"cp1252", true},
        {"cp437", true}, {"iso-8859-1", true}, {"cp037", false}, {"cp932", false}};
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) {
        ascii += static_cast<char>(c);
    }
    for (const auto& c : cases) {
        qv::TextDecoder decoder;
        std::string reason;
        ASSERT_TRUE(decoder.Open(c.first, reason)) << c.first << ": " << reason;
        EXPECT_EQ(decoder.KeepsAscii(), c.second) << c.first;
        if (decoder.KeepsAscii()) {
            EXPECT_EQ(Decode(c.first, ascii), ascii) << c.first;
        }
    }
}

TEST(TextEncodingTest, EncodesAndMarksWhatTheCodePageLacks) {
    struct Case {
        const char* encoding;
        std::string utf8;
        std::string bytes;
        bool bOk;
    };
    const Case cases[] = {
        {"cp1252", "\xE2\x80\x93\xC3\xA9", "\x96\xE9", true},
        {"cp437", "\xC3\xA9\xE2\x80\x93x", "\x82?x", false},
        {"cp1251", "\xD0\x94", "\xC4", true},
        {"utf-8", "\xD0\x94", "\xD0\x94", true},
        {"cp932", "\xE8\x92\xB8", "\x8F\xF6", true},
    };
    for (const Case& c : cases) {
        qv::TextDecoder codec;
        std::string reason;
        ASSERT_TRUE(codec.Open(c.encoding, reason));
        std::string out;
        EXPECT_EQ(codec.Encode(c.utf8, out), c.bOk) << c.encoding;
        EXPECT_EQ(out, c.bytes) << c.encoding;
    }
}

TEST(TextEncodingTest, UnknownNamesLeaveTheDecoderAsItWas) {
    qv::TextDecoder decoder;
    std::string reason;
    ASSERT_TRUE(decoder.Open("cp866", reason));
    EXPECT_FALSE(decoder.Open("cp99999", reason));
    EXPECT_NE(reason.find("cp99999"), std::string::npos);
    EXPECT_EQ(decoder.Name(), "cp866");
    qv::TextDecoder copy = decoder;  // copies decode on their own
    std::string a;
    std::string b;
    decoder.Decode("\x80", 1, a);
    copy.Decode("\x80", 1, b);
    EXPECT_EQ(a, "\xD0\x90");
    EXPECT_EQ(a, b);
}

}  // namespace
