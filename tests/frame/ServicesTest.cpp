// The system and run-time services outside the class library: the user's decimal separator,
// debug output, the multibyte-aware bounded copy and search, and the column-text normaliser.
#include <Quorvel32.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestUtil.h"

// glibc's newlocale builds a search list from LOCPATH (with argz_add_sep) on every call and never
// frees it, so the comma-locale tests below leak inside the C library under LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer reads this hook at start-up; each line of the returned text is one
    // suppression, and this one matches any leak whose allocation stack passes through
    // argz_add_sep.
    return "leak:argz_add_sep\n";
}

namespace {

// Saves environment variables and puts them back (or removes them) at the end of the scope.
class EnvScope {
  public:
    // Records for each name whether it was set at all and its value. Unset is kept apart from an
    // empty value, because the restore must tell them apart: an empty LC_ALL is still a set
    // variable.
    explicit EnvScope(std::vector<std::string> names) {
        for (std::string& name : names) {
            const char* pszValue = std::getenv(name.c_str());
            m_saved.push_back({name, pszValue != nullptr, pszValue != nullptr ? pszValue : ""});
        }
    }
    // Puts every saved variable back with overwrite on. A variable that was unset at construction
    // is removed again, even if a test set it in between.
    ~EnvScope() {
        for (const Saved& s : m_saved) {
            if (s.bSet) {
                setenv(s.name.c_str(), s.value.c_str(), 1);
            } else {
                unsetenv(s.name.c_str());
            }
        }
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

    // nullptr removes the variable.
    static void Set(const char* pszName, const char* pszValue) {
        if (pszValue != nullptr) {
            setenv(pszName, pszValue, 1);
        } else {
            unsetenv(pszName);
        }
    }

  private:
    struct Saved {
        std::string name;
        bool bSet;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

// Sets one category of the C-runtime locale for a scope and puts the previous one back.
class CLocaleScope {
  public:
    // The previous name is copied into a std::string before the category changes, because the C
    // standard lets the next setlocale call overwrite the string it returned.
    CLocaleScope(int nCategory, const char* pszName)
        : m_nCategory(nCategory), m_strPrevious(std::setlocale(nCategory, nullptr)) {
        // setlocale answers null and leaves the category as it was when the locale is not
        // available. The destructor still restores the saved name, which is harmless then.
        m_bApplied = std::setlocale(nCategory, pszName) != nullptr;
    }
    ~CLocaleScope() { std::setlocale(m_nCategory, m_strPrevious.c_str()); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

    bool Applied() const { return m_bApplied; }

  private:
    int m_nCategory;
    std::string m_strPrevious;
    bool m_bApplied = false;
};

// Two '?' guard bytes catch a call that writes nothing or writes no terminator. Only a return of 2
// with a NUL in the second byte counts as an answer: a comma locale gives {',', '\0'} and so ",".
// Anything else yields "<no answer>", which matches no expected separator, so the case fails
// visibly.
std::string Separator() {
    char buf[2] = {'?', '?'};
    int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 2);
    if (n != 2 || buf[1] != '\0') {
        return "<no answer>";
    }
    return std::string(1, buf[0]);
}

#if defined(_WIN32)
// On Windows GetLocaleInfoA is KERNEL32's: the separator of the user's Windows locale, and of any
// locale asked for by its id.
TEST(DecimalSeparator, WindowsAnswersForTheLocale) {
    char buf[2] = {'?', '?'};
    // Asks with the user's default locale and requires a one-byte separator plus its NUL.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 2), 2);
    EXPECT_EQ(buf[1], '\0');
    const LCID kGerman = MAKELCID(MAKELANGID(0x07, 0x01), SORT_DEFAULT);  // de-DE
    EXPECT_EQ(GetLocaleInfoA(kGerman, LOCALE_SDECIMAL, buf, 2), 2);
    EXPECT_EQ(buf[0], ',');
    const LCID kEnglish = MAKELCID(MAKELANGID(0x09, 0x01), SORT_DEFAULT);  // en-US
    EXPECT_EQ(GetLocaleInfoA(kEnglish, LOCALE_SDECIMAL, buf, 2), 2);
    EXPECT_EQ(buf[0], '.');
}
#endif

TEST(DecimalSeparator, CLocaleGivesPoint) {
#if defined(_WIN32)
    GTEST_SKIP() << "the environment's locale names are the POSIX answer; Windows answers from "
                    "the user's Windows locale";
#endif
    // LC_ALL outranks LC_NUMERIC and LANG, so setting it to C makes the answer '.' whatever the
    // runner's environment holds. All three are saved because the fixture-less test must leave
    // them as it found them.
    EnvScope env({"LC_ALL", "LC_NUMERIC", "LANG"});
    EnvScope::Set("LC_ALL", "C");
    char buf[2] = {'?', '?'};
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 2), 2);
    EXPECT_EQ(buf[0], '.');
    EXPECT_EQ(buf[1], '\0');
}

// Each case is a call that cannot answer: a buffer too small for separator plus NUL, or a type
// other than LOCALE_SDECIMAL. Each must return 0 and leave both guard bytes '?'.
TEST(DecimalSeparator, NoAnswerLeavesTheBufferUnchanged) {
#if defined(_WIN32)
    GTEST_SKIP() << "our POSIX GetLocaleInfoA's contract; KERNEL32's answers a size of 0 with "
                    "the size it needs";
#endif
    EnvScope env({"LC_ALL"});
    EnvScope::Set("LC_ALL", "C");
    struct Case {
        const char* what;
        LCTYPE type;
        int cchData;
    };
    const Case cases[] = {
        {"buffer of one byte", LOCALE_SDECIMAL, 1},
        {"buffer of no bytes", LOCALE_SDECIMAL, 0},
        {"unsupported type (thousands separator)", 0x000F, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buf[2] = {'?', '?'};
        EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, c.type, buf, c.cchData), 0);
        EXPECT_EQ(buf[0], '?');
        EXPECT_EQ(buf[1], '?');
    }
}

// A German locale (decimal comma) compiled into a private directory and reached through LOCPATH,
// so the test needs neither root nor an installed locale.
class CommaLocaleTest : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX in place, so it needs the writable pattern.data(). If it fails,
    // s_strDir stays empty and s_bBuilt false, and SetUp then skips every test. localedef's output
    // is discarded, and success is exit status 0. The directory is single-quoted for the shell in
    // case the temporary path holds spaces.
    static void SetUpTestSuite() {
#if !defined(_WIN32)
        std::string pattern = (std::filesystem::temp_directory_path() / "qvlocale.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        s_strDir = pattern;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + s_strDir + "/de_DE.UTF-8' >/dev/null 2>&1";
        s_bBuilt = std::system(command.c_str()) == 0;
#endif
    }
    // The error_code overload does not throw. Removal also runs when localedef failed but the
    // directory was made.
    static void TearDownTestSuite() {
        if (!s_strDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(s_strDir, ec);
            s_strDir.clear();
        }
    }

    // m_env is constructed before SetUp runs, so it has already saved LOCPATH. The value set here
    // is undone when the fixture is destroyed.
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "POSIX locales (localedef, LOCPATH); on Windows the separator is the "
                        "user's Windows locale's";
#endif
        if (!s_bBuilt) {
            GTEST_SKIP() << "could not build the de_DE.UTF-8 locale with localedef (needs the "
                            "locale sources in /usr/share/i18n/locales, Debian package "
                            "'locales')";
        }
        EnvScope::Set("LOCPATH", s_strDir.c_str());
    }

    // A member rather than a local so its save happens before SetUp and its restore after the
    // whole test.
    EnvScope m_env{{"LC_ALL", "LC_NUMERIC", "LANG", "LOCPATH"}};

    static std::string s_strDir;
    static bool s_bBuilt;
};

std::string CommaLocaleTest::s_strDir;
bool CommaLocaleTest::s_bBuilt = false;

TEST_F(CommaLocaleTest, SeparatorFollowsTheEnvironmentInPrecedenceOrder) {
    const char* const kGerman = "de_DE.UTF-8";
    struct Case {
        const char* what;
        const char* pszAll;
        const char* pszNumeric;
        const char* pszLang;
        const char* expected;
    };
    // The cases trace the precedence LC_ALL, then LC_NUMERIC, then LANG. For "LC_NUMERIC C over
    // German LANG", LC_ALL is unset and LC_NUMERIC is C, so the answer is '.'. An unknown locale
    // name falls back to '.'.
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, "."},
        {"LANG alone", nullptr, nullptr, kGerman, ","},
        {"LC_NUMERIC over LANG", nullptr, kGerman, "C", ","},
        {"LC_NUMERIC C over German LANG", nullptr, "C", kGerman, "."},
        {"LC_ALL over everything", kGerman, "C", "C", ","},
        {"LC_ALL C over everything", "C", kGerman, kGerman, "."},
        {"empty LC_ALL counts as unset", "", nullptr, kGerman, ","},
        {"locale not installed", "xx_XX.UTF-8", nullptr, nullptr, "."},
    };
    // Every case sets all three variables, nullptr meaning remove, so nothing leaks from one case
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvScope::Set("LC_ALL", c.pszAll);
        EnvScope::Set("LC_NUMERIC", c.pszNumeric);
        EnvScope::Set("LANG", c.pszLang);
        EXPECT_EQ(Separator(), c.expected);
    }
}

// The process locale and the environment disagree in both blocks, and Separator must follow the
// environment. With LC_ALL=C and a German process numeric category the answer is '.'; with the
// opposite it is ','.
TEST_F(CommaLocaleTest, SeparatorIgnoresTheProcessLocale) {
    EnvScope::Set("LC_NUMERIC", nullptr);
    EnvScope::Set("LANG", nullptr);
    {
        EnvScope::Set("LC_ALL", "C");
        CLocaleScope numeric(LC_NUMERIC, "de_DE.UTF-8");
        // Without this check, a failed setlocale would leave the process in C and the first block
        // would prove nothing.
        ASSERT_TRUE(numeric.Applied()) << "setlocale did not find the locale under LOCPATH";
        EXPECT_EQ(Separator(), ".");
    }
    {
        EnvScope::Set("LC_ALL", "de_DE.UTF-8");
        CLocaleScope numeric(LC_NUMERIC, "C");
        EXPECT_EQ(Separator(), ",");
    }
}

struct CapturedLines {
    std::vector<std::string> lines;
};

// The sink callback. pContext is whatever was passed when the sink was installed, here the
// CapturedLines of the running case.
void CaptureLine(LPCSTR lpText, void* pContext) {
    static_cast<CapturedLines*>(pContext)->lines.push_back(lpText);
}

// The library's debug line, and on POSIX our OutputDebugStringA too (on Windows that is
// KERNEL32's, which sends to the debugger).
void QuorvelDebugLine(LPCSTR lpText) {
    QuorvelDebugOutput(lpText);
}
#if !defined(_WIN32)
void OurOutputDebugString(LPCSTR lpText) {
    OutputDebugStringA(lpText);
}
#endif

// For each sender: install CaptureLine, remember the previous sink and context, and send two
// lines. Then reinstall the previous sink, which hands back ours and our context. Lines must
// arrive unchanged, the trailing newline kept and none added.
TEST(DebugOutput, GoesToTheInstalledSink) {
    struct Case {
        const char* what;
        void (*pfnSend)(LPCSTR);
    };
    const Case cases[] = {
        {"QuorvelDebugOutput", QuorvelDebugLine},
#if !defined(_WIN32)
        {"OutputDebugStringA", OurOutputDebugString},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLines captured;
        void* pPreviousContext = nullptr;
        QUORVEL_DEBUG_SINK pfnPrevious =
            QuorvelSetDebugSink(CaptureLine, &captured, &pPreviousContext);
        c.pfnSend("ReadRecord: file not found\n");
        c.pfnSend("second line");
        void* pOurContext = nullptr;
        // The previous sink is restored before the ASSERT below. A failed ASSERT returns from the
        // test, and the sink must not then still point at the local captured.
        EXPECT_EQ(QuorvelSetDebugSink(pfnPrevious, pPreviousContext, &pOurContext), CaptureLine);
        EXPECT_EQ(pOurContext, &captured);

        ASSERT_EQ(captured.lines.size(), 2u);
        EXPECT_EQ(captured.lines[0], "ReadRecord: file not found\n");
        EXPECT_EQ(captured.lines[1], "second line");
    }
}

TEST(DebugOutput, WithoutSinkGoesToStandardError) {
#if defined(_WIN32)
    GTEST_SKIP() << "on Windows a line without a sink goes to the debugger (KERNEL32's "
                    "OutputDebugStringA), not to standard error";
#else
    // Removing the sink makes OutputDebugStringA fall back to standard error.
    QUORVEL_DEBUG_SINK pfnPrevious = QuorvelSetDebugSink(nullptr, nullptr);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qvdebug." + std::to_string(getpid()))).string();
    // Flushes first so stderr text already buffered goes to the real stream, not into the file.
    // The file name carries the process id so parallel runs do not collide.
    std::fflush(stderr);
    const int nSavedErr = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_GE(nSavedErr, 0);
    // fd 2 now refers to the file, so the extra descriptor is closed. The saved copy in nSavedErr
    // brings the real stderr back afterwards.
    dup2(fd, STDERR_FILENO);
    close(fd);
    OutputDebugStringA("to standard error\n");
    // Flushes so the line reaches the file before fd 2 is pointed back at the saved descriptor.
    std::fflush(stderr);
    dup2(nSavedErr, STDERR_FILENO);
    close(nSavedErr);
    QuorvelSetDebugSink(pfnPrevious, nullptr);

    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    EXPECT_EQ(text, "to standard error\n");
#endif
}

// Copies src with QvMbsnbcpy into a target of count bytes followed by guard bytes, and returns
// the whole target including the guard, so the cases see both the fill and any overrun.
std::string CopyInto(const char* src, size_t count) {
    // All 32 bytes start as '#'. The returned string has count bytes plus two, so count must stay
    // at most 30, and the two trailing bytes must still be '#' if nothing was written past count.
    unsigned char dst[32];
    std::memset(dst, '#', sizeof dst);
    unsigned char* pResult = QvMbsnbcpy(dst, reinterpret_cast<const unsigned char*>(src), count);
    EXPECT_EQ(pResult, dst);
    return std::string(reinterpret_cast<char*>(dst), count + 2);
}

struct CopyCase {
    const char* what;
    const char* src;
    size_t count;
    std::string expected;  // count bytes, then the two untouched guard bytes
};

void RunCopyCases(const std::vector<CopyCase>& cases) {
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CopyInto(c.src, c.count), c.expected);
    }
}

// In the C locale each byte is a character. A cut through a UTF-8 sequence therefore keeps the
// partial bytes: 3 bytes of two ä give C3 A4 C3. A short source is padded with NULs up to count,
// and a source that fills count gets no terminator.
TEST(BoundedCopy, SingleByteTextIsCopiedByteForByte) {
    CLocaleScope ctype(LC_CTYPE, "C");
    using namespace std::string_literals;
    RunCopyCases({
        {"short text is zero filled", "ABC", 6, "ABC\0\0\0##"s},
        {"exact fit is not terminated", "ABCD", 4, "ABCD##"s},
        {"long text is cut without terminator", "ABCDEFGH", 5, "ABCDE##"s},
        {"empty text fills with zeros", "", 3, "\0\0\0##"s},
        {"nothing to copy", "ABC", 0, "##"s},
        {"high bytes are plain bytes", "\xC3\xA4\xC3\xA4", 3, "\xC3\xA4\xC3##"s},
    });
}

// In UTF-8 a character that does not fit whole becomes NUL bytes. With two euro signs and count 5,
// bytes 0-2 hold the first, and bytes 3-4 could hold only part of the second, so both are zero.
TEST(BoundedCopy, CutInsideAMultibyteCharacterDropsIt) {
    CLocaleScope ctype(LC_CTYPE, "C.UTF-8");
    if (!ctype.Applied()) {
        GTEST_SKIP() << "the C.UTF-8 locale is not available";
    }
    using namespace std::string_literals;
    // "a", U+00E4 (2 bytes), "b"; and U+20AC (3 bytes) twice.
    RunCopyCases({
        {"cut after a whole character",
         "a\xC3\xA4"
         "b",
         3, "a\xC3\xA4##"s},
        {"cut inside a two-byte character",
         "a\xC3\xA4"
         "b",
         2, "a\0##"s},
        {"cut inside the second three-byte character", "\xE2\x82\xAC\xE2\x82\xAC", 5,
         "\xE2\x82\xAC\0\0##"s},
        {"cut after the first byte", "\xE2\x82\xAC", 1, "\0##"s},
        {"whole text shorter than the target", "\xE2\x82\xAC", 5, "\xE2\x82\xAC\0\0##"s},
        {"ASCII is unaffected", "ABCDEFGH", 5, "ABCDE##"s},
    });
}

// text is 61 C3 A4 2E 62. In the C locale 0xA4 matches offset 2, the second byte of ä. In UTF-8
// that byte lies inside a character and never matches, while '.' is still found at offset 3.
TEST(MultibyteSearch, FindsCharactersAndOnlyWholeOnes) {
    const unsigned char text[] = "a\xC3\xA4.b";  // "a", U+00E4, ".", "b"
    struct Case {
        const char* what;
        unsigned int ch;
        const unsigned char* expected;
    };
    {
        CLocaleScope ctype(LC_CTYPE, "C");
        const Case cases[] = {
            {"first byte", 'a', text},
            {"after high bytes", '.', text + 3},
            {"last", 'b', text + 4},
            {"absent", 'z', nullptr},
            {"a high byte is a character in a single-byte locale", 0xA4, text + 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(QvMbschr(text, c.ch), c.expected);
        }
    }
    // The C-locale block has already closed and restored LC_CTYPE, so the UTF-8 cases run only if
    // this locale exists.
    CLocaleScope ctype(LC_CTYPE, "C.UTF-8");
    if (!ctype.Applied()) {
        GTEST_SKIP() << "the C.UTF-8 locale is not available";
    }
    const Case cases[] = {
        {"ASCII after a multibyte character", '.', text + 3},
        {"absent", 'z', nullptr},
        {"byte inside a character never matches", 0xA4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QvMbschr(text, c.ch), c.expected);
    }
}

// Only trailing spaces go: leading spaces and inner blanks stay, a tab before the trailing space
// stays, and an all-blank field becomes empty.
TEST(NormalizeFieldText, RemovesTrailingBlanksOnly) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"TANK01    ", "TANK01"},
        {"  LEVEL HIGH  ", "  LEVEL HIGH"},
        {"A B", "A B"},
        {"     ", ""},
        {"", ""},
        {"12.50", "12.50"},
        {"tab\t ", "tab\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.input << "'");
        // The text sits in a buffer with a guard after its NUL: normalising must not grow it.
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        const size_t len = std::strlen(c.input);
        std::memcpy(buf, c.input, len + 1);
        NormalizeFieldText(buf);
        EXPECT_STREQ(buf, c.expected);
        // buf[len + 1] is the first byte after the input's NUL. It still being '#' shows
        // normalising wrote nothing past the original end.
        EXPECT_EQ(buf[len + 1], '#');
    }
}

}  // namespace
