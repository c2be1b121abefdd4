// Text encodings: which code page a table's texts are in (caller, .cpg sidecar, language-driver
// byte, default, in that order), and their decoding into UTF-8 with every undecodable byte
// shown as U+FFFD.
#include <gtest/gtest.h>
// The reference readings are iconv's, and the out-of-descriptors test lowers RLIMIT_NOFILE:
// POSIX only. Windows has its own sweep over its code pages below.
#if !defined(_WIN32)
#include <fcntl.h>
#include <iconv.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "QvTextEncoding.h"
#include "TestUtil.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// Whether a case's code page is one that Windows' conversion functions do not offer: spellings
// only iconv knows, INIS, IBM's variants of the Japanese code pages, the code pages whose bytes
// read by a shift state (Windows converts whole texts only), UTF-16, UTF-32, UCS-4.
bool OnlyIconvHas(const std::string& name) {
#if defined(_WIN32)
    for (const char* other :
         {"ISO_8859-1:1987", "IBM932", "cp943", "Shift_JISX0213", "inis", "iso-ir-49",
          "iso-2022-jp", "iso-2022-kr", "utf-16be", "ucs-4", "utf-16", "utf-7", "utf-7-imap"}) {
        if (name == other) {
            return true;
        }
    }
#else
    (void)name;
#endif
    return false;
}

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
        // Names of no family of ours keep the platform's spelling; IBM's 932 is not cp932.
        {"SHIFT_JISX0213", "shift_jisx0213"},
        {"ISO_8859-1:1987", "iso_8859-1:1987"},
        {"ISO_8859-2", "iso-8859-2"},
        {"UTF_16", "utf-16"},
        {"IBM932", "ibm932"},
        {"IBM943", "ibm943"},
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
    const size_t kValid = std::string::npos;
    struct Case {
        const char* encoding;
        std::string bytes;
        std::string utf8;
        size_t nFirstInvalid;  // kValid: every byte decodes
    };
    const Case cases[] = {
        {"cp1252", "a \x96 \x80\xE9", "a \xE2\x80\x93 \xE2\x82\xAC\xC3\xA9", kValid},
        {"cp1252", "x\x81y", "x" + kFffd + "y", 1},  // 0x81 is no character
        // cp1252's five holes, which Windows' own tables read as C1 controls.
        {"cp1252", "\x81\x8D\x8F\x90\x9D", kFffd + kFffd + kFffd + kFffd + kFffd, 0},
        {"cp437", "\x81\xB0\x01", "\xC3\xBC\xE2\x96\x91\x01", kValid},
        {"cp850", "\x9D\xA9", "\xC3\x98\xC2\xAE", kValid},
        {"cp1251", "\xC4\xE0 \x98", "\xD0\x94\xD0\xB0 " + kFffd, 3},
        {"iso-8859-1", "\x96\xE9", "\xC2\x96\xC3\xA9", kValid},
        // Names iconv knows in its own spelling only.
        {"ISO_8859-1:1987", "\xE9", "\xC3\xA9", kValid},
        {"IBM932", "\x1A", "\x1C", kValid},             // Microsoft's cp932 reads U+001A
        {"cp943", "\x82\xA0", "\xE3\x81\x82", kValid},  // known as IBM943
        {"Shift_JISX0213", "\x82\xA0", "\xE3\x81\x82", kValid},
        // INIS (alias ISO-IR-49) lacks some ASCII bytes: they are no characters either, in the
        // runs of ASCII bytes too.
        {"inis", "ab?cd", "ab" + kFffd + "cd", 2},
        {"iso-ir-49", "x{}", "x" + kFffd + kFffd, 1},
        {"utf-8", "\xC3\xA9\xC3", "\xC3\xA9" + kFffd, 2},
        {"utf-8", "\xED\xA0\x80", kFffd + kFffd + kFffd, 0},  // a surrogate is not UTF-8
        // Multi-byte through iconv: a bad pair is one U+FFFD and decoding goes on, with a byte
        // that reads alone (the space) read again; a cut character at the end is one more.
        {"cp932",
         "\x8F\xF6\x8B"
         "C ab",
         "\xE8\x92\xB8\xE6\xB0\x97 ab", kValid},
        {"cp932",
         "a\x81\x20"
         "b\x82",
         "a" + kFffd + " b" + kFffd, 1},
        // Stateful code pages go on after a bad byte or pair in the shift state they were in:
        // the JIS X 0208 (KS X 1001) character after it is read as such, not as two ASCII
        // bytes.
        {"iso-2022-jp", "\x1B$B\x30\x21\x80\x30\x22\x1B(Bx",
         "\xE4\xBA\x9C" + kFffd + "\xE5\x94\x96x", 5},
        {"iso-2022-jp", "\x1B$B\x30\x21\x29\x21\x30\x22\x1B(Bx",  // 0x2921 is unassigned
         "\xE4\xBA\x9C" + kFffd + "\xE5\x94\x96x", 5},
        {"iso-2022-kr", "\x1B$)C\x0E\x30\x21\xFF\x30\x22\x0F!",
         "\xEA\xB0\x80" + kFffd + "\xEA\xB0\x81!", 7},
        {"iso-2022-jp", "\x1B$B\x30\x21\x1B(Bx", "\xE4\xBA\x9Cx", kValid},
        {"iso-2022-jp", "\x1B$B\x30\x21\x30", "\xE4\xBA\x9C" + kFffd, 5},  // a cut pair
        // A lone UTF-16 surrogate is one refused unit of two bytes: what follows stays aligned.
        {"utf-16be", std::string("\xDC\x00\x00\x41", 4), kFffd + "A", 0},
        // UCS-4 holds values no Unicode character has: they are no characters, not bytes that
        // are not UTF-8 in the reading.
        {"ucs-4", std::string("\0\0\0A\x30\x43\x26\x54\0\0\xD8\0\0\0\0B", 16),
         "A" + kFffd + kFffd + "B", 4},
        // Each text is read in the byte order its own mark gives.
        {"utf-16", std::string("\xFF\xFE\x61\x00", 4), "a", kValid},
        // UTF-7: bits of a character cut by the end of the text are a bad sequence, not
        // nothing; a run that ends on a whole character is fine, with or without its '-'.
        {"utf-7", "+b", kFffd, 0},
        {"utf-7", "x+AGF", "xa" + kFffd, 1},
        {"utf-7", "x+2D3", "x" + kFffd, 1},  // half of a surrogate pair
        {"utf-7", "+AGEAYQb", "aa" + kFffd, 7},
        {"utf-7", "a+", "a" + kFffd, 1},
        {"utf-7", "+AGE", "a", kValid},
        {"utf-7", "+AGE-x+-", "ax+", kValid},
        {"utf-7", "+AGF-x", "a" + kFffd + "x", 4},
        {"utf-7-imap", "&AGE-&b", "a" + kFffd, 5},
        // The default: valid UTF-8 stays, anything else is cp1252, text by text.
        {"auto", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", kValid},
        {"auto", "\xC3\xA9 \xE9", "\xC3\x83\xC2\xA9 \xC3\xA9", kValid},
        {"auto", "\x9D", kFffd, 0},
        {"bytes", "\x96\xC3", "\x96\xC3", kValid},
    };
    for (const Case& c : cases) {
        if (OnlyIconvHas(c.encoding)) {
            continue;
        }
        const std::string label = std::string(c.encoding) + " \"" + c.bytes + "\"";
        const bool bValid = c.nFirstInvalid == kValid;
        bool bOk = !bValid;
        qv::TextDecoder decoder;
        std::string reason;
        if (!decoder.Open(c.encoding, reason)) {
            ADD_FAILURE() << reason;
            continue;
        }
        EXPECT_EQ(Decode(c.encoding, c.bytes, &bOk), c.utf8) << label;
        EXPECT_EQ(bOk, bValid) << label;
        EXPECT_EQ(decoder.FirstInvalid(c.bytes.data(), c.bytes.size()),
                  bValid ? c.bytes.size() : c.nFirstInvalid)
            << label;
        // The decoder holds no state from one text to the next: the same text again, after
        // another one (with a big-endian mark, an open JIS X 0208 run, a base64 run), reads
        // the same.
        std::string again;
        decoder.Decode("\xFE\xFF\x1B$B\x30+", 7, again);
        again.clear();
        EXPECT_EQ(decoder.Decode(c.bytes.data(), c.bytes.size(), again), bValid) << label;
        EXPECT_EQ(again, c.utf8) << label;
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
        {"auto", true},       {"bytes", true},  {"utf-8", true},  {"cp1252", true}, {"cp437", true},
        {"iso-8859-1", true}, {"cp037", false}, {"cp932", false}, {"inis", false}};
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) {
        ascii += static_cast<char>(c);
    }
    for (const auto& c : cases) {
        if (OnlyIconvHas(c.first)) {
            continue;
        }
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
        // A character ISO-2022-JP lacks, inside a JIS X 0208 run: the '?' is written in ASCII,
        // after the run's closing escape, and the run opens again after it.
        {"iso-2022-jp", "\xE6\x97\xA5\xE2\x82\xAC\xE6\x9C\xAC", "\x1B$BF|\x1B(B?\x1B$BK\\\x1B(B",
         false},
        {"cp1252", "a\xC2\x81", "a?", false},  // U+0081: none of cp1252's characters
    };
    for (const Case& c : cases) {
        if (OnlyIconvHas(c.encoding)) {
            continue;
        }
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

size_t CountFffd(const std::string& s) {
    size_t n = 0;
    for (size_t at = s.find(kFffd); at != std::string::npos; at = s.find(kFffd, at + 1)) {
        ++n;
    }
    return n;
}

#if !defined(_WIN32)
// The platform's own reading of a whole text, as an independent reference: iconv from the
// initial state to the end of the text, without skipping anything.
struct Reading {
    bool bOk = false;  // every byte read, and the text ended on a whole character
    std::string utf8;
};

Reading ReadWithIconv(iconv_t cd, const std::string& bytes) {
    Reading r;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t nIn = bytes.size();
    char buf[4096];
    char* out = buf;
    size_t nOut = sizeof buf;
    r.bOk = (nIn == 0 || iconv(cd, &in, &nIn, &out, &nOut) != static_cast<size_t>(-1)) &&
            iconv(cd, nullptr, nullptr, &out, &nOut) != static_cast<size_t>(-1);
    r.utf8.assign(buf, static_cast<size_t>(out - buf));
    return r;
}

// The names `iconv -l` lists ("ISO-2022-JP//" and the like, aliases included).
std::vector<std::string> IconvNames() {
    std::vector<std::string> names;
    FILE* list = popen("iconv -l 2>/dev/null", "r");
    if (list == nullptr) {
        return names;
    }
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, list)) != 0;) {
        text.append(buf, n);
    }
    pclose(list);
    std::string name;
    for (char c : text + "\n") {
        if (c == ',' || c == ' ' || c == '\n') {
            while (!name.empty() && name.back() == '/') {
                name.pop_back();
            }
            if (!name.empty()) {
                names.push_back(name);
            }
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

// Decode and FirstInvalid agree for every code page the platform offers, on every single byte
// and on random short texts rich in the bytes stateful code pages give a meaning (escapes,
// shifts, '+' and '-'): FirstInvalid finds nothing exactly when Decode says the text is valid;
// the reading is valid UTF-8; a valid reading is the platform's own reading of the whole text
// (the same for a single byte, the same U+FFFD for longer texts: single-byte code pages read
// byte by byte, where iconv composes some accents), so no U+FFFD is made up; an invalid one
// shows at least one U+FFFD; a decoder that keeps ASCII reads every ASCII byte as itself.
TEST(TextEncodingTest, DecodeAndFirstInvalidAgreeForEveryCodePage) {
    const std::vector<std::string> names = IconvNames();
    ASSERT_FALSE(names.empty()) << "iconv -l lists nothing";
    const char kMeaningful[] = "\x1B$()*+BJ@ACDHIKN\x0E\x0F-&!0~\x7F\x80\x8E\xA1\xD8\xDC\xFE\xFF";
    std::mt19937 random(22);
    std::vector<std::string> texts;
    for (int i = 0; i < 96; ++i) {
        std::string text(1 + random() % 12, '\0');
        for (char& c : text) {
            c = random() % 2 == 0 ? kMeaningful[random() % (sizeof kMeaningful - 1)]
                                  : static_cast<char>(random());
        }
        texts.push_back(text);
    }
    std::vector<std::string> unopened;
    for (const std::string& name : names) {
        iconv_t cd = iconv_open("UTF-8", name.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            continue;  // a code page iconv writes only
        }
        qv::TextDecoder decoder;
        std::string reason;
        if (!decoder.Open(name, reason)) {
            unopened.push_back(name);
            iconv_close(cd);
            continue;
        }
        std::string failure;  // the first one per code page
        const auto check = [&](const std::string& bytes, bool bSingle) {
            std::string out;
            const bool bOk = decoder.Decode(bytes.data(), bytes.size(), out);
            const size_t bad = decoder.FirstInvalid(bytes.data(), bytes.size());
            const Reading ref = ReadWithIconv(cd, bytes);
            const char* what = nullptr;
            if (bad > bytes.size() || (bad == bytes.size()) != bOk) {
                what = "Decode and FirstInvalid disagree";
            } else if (!qv::IsValidUtf8(out.data(), out.size())) {
                what = "the reading is not UTF-8";
            } else if (bOk && (!ref.bOk || CountFffd(out) != CountFffd(ref.utf8))) {
                what = "a valid reading that iconv does not give";
            } else if (bOk && bSingle && out != ref.utf8) {
                what = "a byte read otherwise than iconv reads it";
            } else if (!bOk && CountFffd(out) == 0) {
                what = "an invalid reading without U+FFFD";
            } else if (bSingle && !bOk && ref.bOk) {
                what = "a byte iconv reads is called invalid";
            } else if (bSingle && decoder.KeepsAscii() && bytes[0] >= 0 && (!bOk || out != bytes)) {
                what = "an ASCII byte that does not read as itself";
            }
            if (what != nullptr && failure.empty()) {
                std::string hex;
                for (unsigned char b : bytes) {
                    char h[4];
                    std::snprintf(h, sizeof h, "%02X ", b);
                    hex += h;
                }
                failure = std::string(what) + " for bytes " + hex + "(Decode " +
                          (bOk ? "true" : "false") + ", FirstInvalid " + std::to_string(bad) +
                          ", iconv " + (ref.bOk ? "valid" : "invalid") + ")";
            }
        };
        for (int b = 0; b < 256; ++b) {
            check(std::string(1, static_cast<char>(b)), true);
        }
        for (const std::string& text : texts) {
            check(text, false);
        }
        iconv_close(cd);
        EXPECT_TRUE(failure.empty()) << name << ": " << failure;
    }
    std::string list;
    for (const std::string& name : unopened) {
        list += " " + name;
    }
    EXPECT_TRUE(unopened.empty()) << "iconv reads these, TextDecoder does not open them:" << list;
}

// Lowers the soft limit on descriptors and takes all that are left; gives them back when gone.
class DescriptorsTaken {
  public:
    DescriptorsTaken() {
        getrlimit(RLIMIT_NOFILE, &m_old);
        struct rlimit lowered = m_old;
        lowered.rlim_cur = m_old.rlim_cur < 256 ? m_old.rlim_cur : 256;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_bAll = errno == EMFILE;
                break;
            }
            m_fds.push_back(fd);
        }
    }
    ~DescriptorsTaken() {
        for (int fd : m_fds) {
            close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &m_old);
    }
    bool All() const { return m_bAll; }

  private:
    struct rlimit m_old;
    std::vector<int> m_fds;
    bool m_bAll = false;
};

// Runs in a process of its own (see below): the exit code names the first step that failed.
int DecodeOutOfDescriptors() {
    // glibc reads its list of converters once per process, and a failed read is for good:
    // read it now, as any earlier conversion in a real process would have.
    iconv_t warm = iconv_open("UTF-8", "UTF-16");
    if (warm == reinterpret_cast<iconv_t>(-1)) {
        return 2;
    }
    iconv_close(warm);
    const std::string text = "caf\xE9 \x80";
    const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC";
    std::string reason;
    {
        DescriptorsTaken taken;
        if (!taken.All()) {
            return 3;
        }
        // The first decoders of the process: "auto" and cp1252 need no converter.
        qv::TextDecoder automatic;
        std::string out;
        if (!automatic.Decode(text.data(), text.size(), out) || out != utf8 ||
            automatic.FirstInvalid("x\x81", 2) != 1) {
            return 4;
        }
        qv::TextDecoder cp1252;
        out.clear();
        if (!cp1252.Open("windows-1252", reason) || !cp1252.Decode("\x96", 1, out) ||
            out != "\xE2\x80\x93") {
            return 5;
        }
        // A code page whose converter cannot be loaded now is refused, and the decoder
        // stays as it was.
        if (cp1252.Open("cp850", reason) || cp1252.Name() != "cp1252") {
            return 6;
        }
    }
    // Descriptors back: the code page that could not be loaded is loaded now.
    qv::TextDecoder cp850;
    std::string out;
    if (!cp850.Open("cp850", reason) || !cp850.Decode("\x9D", 1, out) || out != "\xC3\x98") {
        return 7;
    }
    qv::TextDecoder automatic;
    out.clear();
    if (!automatic.Decode(text.data(), text.size(), out) || out != utf8) {
        return 8;
    }
    return 0;
}

// Without descriptors no converter can be loaded. cp1252's table, which "auto" reads every text
// that is not UTF-8 with, is then still there, in the first decoder of the process as in any
// later one; a code page that could not be loaded is refused and can be opened once
// descriptors are back. In a process of its own, so that no decoder has been made before.
TEST(TextEncodingDeathTest, DecodesWithoutDescriptorsAndAfter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(DecodeOutOfDescriptors()), testing::ExitedWithCode(0), "");
}
#else
// Windows: Decode and FirstInvalid agree for every code page of Windows' that the decoder opens,
// on every single byte and on random short texts: FirstInvalid finds nothing exactly when
// Decode says the text is valid; the reading is UTF-8; an invalid reading shows a U+FFFD; a
// decoder that keeps ASCII reads every ASCII byte as itself. (Windows' own reading is what the
// decoder is made of, so it is no independent reference here.)
TEST(TextEncodingTest, DecodeAndFirstInvalidAgreeForEveryWindowsCodePage) {
    const int kCodePages[] = {
        37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,
        861,   862,   863,   864,   865,   866,   869,   870,   874,   875,   932,   936,   949,
        950,   1026,  1047,  1140,  1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,
        1361,  10000, 10004, 10005, 10006, 10007, 10029, 10079, 10081, 20127, 20866, 20932, 21866,
        28591, 28592, 28595, 28597, 28599, 28603, 28605, 51949, 54936};
    std::mt19937 random(25);
    std::vector<std::string> texts;
    for (int i = 0; i < 96; ++i) {
        std::string text(1 + random() % 12, '\0');
        for (char& c : text) {
            c = static_cast<char>(random());
        }
        texts.push_back(text);
    }
    int nOpened = 0;
    for (int nCodePage : kCodePages) {
        const std::string name = "cp" + std::to_string(nCodePage);
        qv::TextDecoder decoder;
        std::string reason;
        if (!decoder.Open(name, reason)) {
            continue;  // not installed here
        }
        ++nOpened;
        std::string failure;
        const auto check = [&](const std::string& bytes, bool bSingle) {
            std::string out;
            const bool bOk = decoder.Decode(bytes.data(), bytes.size(), out);
            const size_t bad = decoder.FirstInvalid(bytes.data(), bytes.size());
            const char* what = nullptr;
            if (bad > bytes.size() || (bad == bytes.size()) != bOk) {
                what = "Decode and FirstInvalid disagree";
            } else if (!qv::IsValidUtf8(out.data(), out.size())) {
                what = "the reading is not UTF-8";
            } else if (!bOk && CountFffd(out) == 0) {
                what = "an invalid reading without U+FFFD";
            } else if (bSingle && decoder.KeepsAscii() && bytes[0] >= 0 && (!bOk || out != bytes)) {
                what = "an ASCII byte that does not read as itself";
            }
            if (what != nullptr && failure.empty()) {
                failure = std::string(what) + " for " + std::to_string(bytes.size()) + " bytes";
            }
        };
        for (int b = 0; b < 256; ++b) {
            check(std::string(1, static_cast<char>(b)), true);
        }
        for (const std::string& text : texts) {
            check(text, false);
        }
        EXPECT_TRUE(failure.empty()) << name << ": " << failure;
    }
    EXPECT_GE(nOpened, 40) << "Windows' usual code pages";
}
#endif

}  // namespace
