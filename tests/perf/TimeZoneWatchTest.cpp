// TimeZoneWatch: what the date column's remembered conversions rely on to be dropped in time.
#include <Quorvel32.h>
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "TestUtil.h"

namespace {

using namespace qvtest;

void WriteText(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteFileBytes(path, Bytes(text.begin(), text.end())));
}

// TZ unset: the zone file stands for the zone. Checked at every call here (interval 0).
TEST(TimeZoneWatchTest, NoticesAReplacedOrModifiedZoneFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: on Windows the zone is the Windows time zone, not a file";
#else
    TempDir dir("qvzone");
    const std::string zone = dir.PathOf("localtime");
    WriteText(zone, "zone A");
    ScopedEnv tz("TZ", nullptr);
    TimeZoneWatch watch(zone.c_str(), 0);
    EXPECT_TRUE(watch.Changed()) << "the first call knows nothing yet";
    EXPECT_FALSE(watch.Changed());

    // Replaced by another file, as tzdata's postinst or timedatectl does it.
    const std::string other = dir.PathOf("new");
    WriteText(other, "zone B");
    ASSERT_EQ(std::rename(other.c_str(), zone.c_str()), 0);
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());

    // Rewritten in place: the times change (set explicitly, a second apart being too slow).
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, zone.c_str(), times, 0), 0);
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());

    ASSERT_EQ(std::remove(zone.c_str()), 0);
    EXPECT_TRUE(watch.Changed()) << "a zone file that went away";
    EXPECT_FALSE(watch.Changed());
#endif
}

// The file is looked at no more often than the interval: within it a change goes unnoticed.
TEST(TimeZoneWatchTest, LooksAtTheZoneFileOncePerInterval) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: on Windows the zone is the Windows time zone, not a file";
#endif
    TempDir dir("qvzone");
    const std::string zone = dir.PathOf("localtime");
    WriteText(zone, "zone A");
    ScopedEnv tz("TZ", nullptr);
    TimeZoneWatch watch(zone.c_str(), 3600LL * 1000000000);
    EXPECT_TRUE(watch.Changed());
    const std::string other = dir.PathOf("new");
    WriteText(other, "zone B");
    ASSERT_EQ(std::rename(other.c_str(), zone.c_str()), 0);
    EXPECT_FALSE(watch.Changed());
}

// TZ set: its value stands for the zone, whatever the file does; the C library's own state
// (tzname, timezone, daylight) is watched as well.
TEST(TimeZoneWatchTest, NoticesTzValuesAndTzset) {
    TempDir dir("qvzone");
    const std::string zone = dir.PathOf("localtime");
    WriteText(zone, "zone A");
    std::optional<ScopedEnv> tz;
    tz.emplace("TZ", "UTC0");
    tzset();
    TimeZoneWatch watch(zone.c_str(), 0);
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());
    WriteText(zone, "zone B, longer");  // not the zone while TZ is set
    EXPECT_FALSE(watch.Changed());

    struct Step {
        const char* pszTz;  // null: unset
        bool bTzset;
        bool bChanged;
    };
    const Step kSteps[] = {
        {"UTC0", true, false},
        {"EST5EDT", false, true},  // the value changed; tzset not called yet
        {"EST5EDT", true, true},   // now the C library's names and offset changed
        {"EST5EDT", true, false},
        {"", true, true},       // empty: UTC for the C library, still another value
        {nullptr, true, true},  // unset: the zone file again
        {nullptr, false, false},
        {"CET-1CEST", true, true},
    };
    for (const Step& s : kSteps) {
        tz.reset();
        tz.emplace("TZ", s.pszTz);
        if (s.bTzset) {
            tzset();
        }
        EXPECT_EQ(watch.Changed() != 0, s.bChanged)
            << "TZ=" << (s.pszTz != nullptr ? s.pszTz : "(unset)") << " tzset " << s.bTzset;
    }
    const std::string longTz(TimeZoneWatch::kMaxTzLength + 1, 'A');
    tz.reset();
    tz.emplace("TZ", longTz.c_str());
    EXPECT_TRUE(watch.Changed());
    EXPECT_TRUE(watch.Changed()) << "a value too long to remember is never trusted";
    tz.reset();
    tzset();
}

TEST(TimeZoneWatchTest, NoticesTzWhateverWayTheEnvironmentChanges) {
    // The watch remembers where TZ sits in the environment; every way a program changes the
    // environment must still show a new TZ value.
    TempDir dir("qvzone");
    const std::string zone = dir.PathOf("localtime");
    WriteText(zone, "zone A");
    ScopedEnv before("QV_TZ_TEST_BEFORE", "1");
    std::optional<ScopedEnv> tz;
    tz.emplace("TZ", "UTC0");
    TimeZoneWatch watch(zone.c_str(), 0);
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());

    static char putTz[] = "TZ=EST5EDT";  // putenv keeps this very string in the environment
    ASSERT_EQ(putenv(putTz), 0);
    EXPECT_TRUE(watch.Changed()) << "putenv replacing TZ";
    EXPECT_FALSE(watch.Changed());
    putTz[3] = 'C';  // "TZ=CST5EDT", changed in place: the entry's pointer stays
#if defined(_WIN32)
    // msvcrt's putenv keeps a copy: the change is no change of the environment there.
    EXPECT_FALSE(watch.Changed()) << "a putenv'ed string changed in place";
#else
    EXPECT_TRUE(watch.Changed()) << "a putenv'ed string changed in place";
#endif
    ASSERT_EQ(unsetenv("QV_TZ_TEST_BEFORE"), 0);  // the entries after it move down
    EXPECT_FALSE(watch.Changed()) << "another variable removed: TZ is the same";
    ASSERT_EQ(setenv("QV_TZ_TEST_AFTER", "1", 1), 0);  // a new entry: the array grows
    EXPECT_FALSE(watch.Changed()) << "another variable added: TZ is the same";
    ASSERT_EQ(unsetenv("TZ"), 0);
    EXPECT_TRUE(watch.Changed()) << "TZ removed";
    ASSERT_EQ(setenv("TZ", "CET-1CEST", 1), 0);
    EXPECT_TRUE(watch.Changed()) << "TZ added";
    ASSERT_EQ(unsetenv("QV_TZ_TEST_AFTER"), 0);
    tz.reset();
    tzset();
}

}  // namespace
