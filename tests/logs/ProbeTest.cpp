// LgaSchemaVersion and LgeSchemaVersion, and the field counts behind them: which tables give
// which version through the probes and through a reader's CheckSchemaVer, what every failure
// gives, that a probe leaves the table as it was, and that running out of memory at any
// allocation inside a probe gives 0 or the right answer, never a crash or a leak.
#include <Quorvel32.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "logs/LogTestUtil.h"

namespace {

using qvlogtest::Columns;
using qvlogtest::kLegacy;

// ---------------------------------------------------------------------------------------------
// Field counts

struct CountCase {
    bool bAlarm;
    int nColumns;
    int nVersion;  // expected
};

// Each kind is tried at its two valid counts (alarm 15 and 17, event 10 and 12), and at the counts
// just below, between and above them. Only an exact count gives a version, so alarm 16 gives 0
// even though it fits within the 17-column layout.
const CountCase kCountCases[] = {
    {true, 14, 0}, {true, 15, 1},  {true, 16, 0},  {true, 17, 2},  {true, 18, 0},
    {false, 9, 0}, {false, 10, 1}, {false, 11, 0}, {false, 12, 2}, {false, 13, 0},
};

// The first n columns of the version-2 layout; one column more is a text column.
Columns FirstColumns(bool bAlarm, int n) {
    // The appended "Extra" character column lets n reach one past the layout. For example, alarm
    // 18 keeps all 17 columns plus Extra, and resize trims the rest for smaller n.
    Columns all =
        bAlarm ? qvlogtest::AlarmColumns(kLegacy, 2) : qvlogtest::EventColumns(kLegacy, 2);
    all.push_back({"Extra", 'C', 5, 0});
    all.resize(static_cast<size_t>(n));
    return all;
}

class FieldCountTest : public ::testing::TestWithParam<CountCase> {
  protected:
    // An empty Path() means the temporary directory was not made; asserting here stops the test
    // before its body runs.
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()) << "mkdtemp failed"; }
    qvlogtest::TempDir m_dir{"qvprobe"};
};

TEST_P(FieldCountTest, VersionFollowsTheFieldCount) {
    const CountCase& c = GetParam();
    const std::string path = m_dir.PathOf("t.dbf");
    const Columns cols = FirstColumns(c.bAlarm, c.nColumns);
    // One default row gives the table a body, so the count of columns is the only thing that
    // varies between cases.
    ASSERT_TRUE(qvlogtest::WriteTable(path, cols, {qvlogtest::RowSpec{}}));
    // A refused table (a column past the layout) keeps the count at 0.
    const bool accepted = c.nColumns <= (c.bAlarm ? 17 : 12);
    // Both starting versions are tried, so the result must not depend on the schema the reader was
    // built with; SCOPED_TRACE shows which start failed.
    for (int start : {1, 2}) {
        SCOPED_TRACE(start);
        int counted = 0;
        int version = 0;
        if (c.bAlarm) {
            // The schema is allocated here and the test keeps no pointer to delete it.
            LgaDbfFile reader(path.c_str(), new LgaSchema(static_cast<LGA_SCHEMA_VER>(start)));
            counted = reader.SetNumOfFields();
            // CheckSchemaVer runs after SetNumOfFields, because the version set while reading
            // descriptors is only provisional (see the next test).
            reader.CheckSchemaVer();
            version = reader.GetSchemaVer();
        } else {
            LgeDbfFile reader(path.c_str(), new LgeSchema(static_cast<LGE_SCHEMA_VER>(start)));
            counted = reader.SetNumOfFields();
            reader.CheckSchemaVer();
            version = reader.GetSchemaVer();
        }
        EXPECT_EQ(counted, accepted ? c.nColumns : 0);
        EXPECT_EQ(version, c.nVersion);
    }
    // The standalone probes must agree with the reader path for every count.
    const int probed = c.bAlarm ? static_cast<int>(LgaSchemaVersion(path.c_str()))
                                : static_cast<int>(LgeSchemaVersion(path.c_str()));
    EXPECT_EQ(probed, c.nVersion);
}

// The name generator gives names such as "Alarm17" or "Event9", each unique, as gtest needs for
// instance names.
INSTANTIATE_TEST_SUITE_P(Counts, FieldCountTest, ::testing::ValuesIn(kCountCases),
                         [](const ::testing::TestParamInfo<CountCase>& info) {
                             return std::string(info.param.bAlarm ? "Alarm" : "Event") +
                                    std::to_string(info.param.nColumns);
                         });

// A version-1 schema that read a 16-column table holds version 2 until the reader settles it.
TEST(FieldCountTest, DescriptorsOfVersionTwoColumnsRaiseTheSchemaFirst) {
    qvlogtest::TempDir dir("qvprobe");
    const std::string path = dir.PathOf("t.dbf");
    ASSERT_TRUE(qvlogtest::WriteTable(path, FirstColumns(true, 16)));
    LgaDbfFile reader(path.c_str(), new LgaSchema(LGA_SCHEMA_VER_1));
    // Sixteen columns is within the 17-column layout, so the table is accepted and the count stays
    // 16.
    EXPECT_EQ(reader.SetNumOfFields(), 16);
    // Reading a descriptor that exists only in version 2 has already raised the version-1 schema
    // to 2.
    EXPECT_EQ(reader.GetSchemaVer(), LGA_SCHEMA_VER_2);
    reader.CheckSchemaVer();
    // Settling then gives NONE, because 16 columns is neither the 15 of version 1 nor the 17 of
    // version 2.
    EXPECT_EQ(reader.GetSchemaVer(), LGA_SCHEMA_VER_NONE);
}

// ---------------------------------------------------------------------------------------------
// What the probes give

struct ProbeCase {
    // Also used as the gtest instance name, so it must stay unique and alphanumeric.
    const char* pszName;
    // Makes the file (or not) and returns the path to probe.
    std::string (*pfnMake)(const std::string& dir);
    // Expected results of LgaSchemaVersion and LgeSchemaVersion for the file that pfnMake gives.
    int nAlarm;
    int nEvent;
};

std::string MakeLog(const std::string& dir, bool bAlarm, int version) {
    const std::string path = dir + "/log.dbf";
    if (bAlarm) {
        std::vector<ALMEVENT> recs = {qvlogtest::MakeAlarm(0, version),
                                      qvlogtest::MakeAlarm(1, version)};
        qvlogtest::CreateLogTable<LgaSchema>(path, static_cast<LGA_SCHEMA_VER>(version), recs);
    } else {
        std::vector<LOGEVENT2> recs = {qvlogtest::MakeEvent(0, version)};
        qvlogtest::CreateLogTable<LgeSchema>(path, static_cast<LGE_SCHEMA_VER>(version), recs);
    }
    return path;
}

// The bytes are written as they are, so the probes see exactly the damage each case builds.
std::string WithBytes(const std::string& dir, const qvlogtest::Bytes& bytes) {
    const std::string path = dir + "/file.dbf";
    qvlogtest::WriteFileBytes(path, bytes);
    return path;
}

const ProbeCase kProbeCases[] = {
    {"AlarmV1", [](const std::string& d) { return MakeLog(d, true, 1); }, 1, 0},
    {"AlarmV2", [](const std::string& d) { return MakeLog(d, true, 2); }, 2, 0},
    {"EventV1", [](const std::string& d) { return MakeLog(d, false, 1); }, 0, 1},
    {"EventV2", [](const std::string& d) { return MakeLog(d, false, 2); }, 0, 2},
    {"EmptyPath", [](const std::string&) { return std::string(); }, 0, 0},
    {"Missing", [](const std::string& d) { return d + "/missing.dbf"; }, 0, 0},
    {"Directory", [](const std::string& d) { return d; }, 0, 0},
    {"EmptyFile", [](const std::string& d) { return WithBytes(d, {}); }, 0, 0},
    {"ShortHeader", [](const std::string& d) { return WithBytes(d, qvlogtest::Bytes(20, 3)); }, 0,
     0},
    {"EndsInsideDescriptors",
     [](const std::string& d) {
         qvlogtest::Bytes bytes =
             qvlogtest::BuildTable(qvlogtest::AlarmColumns(kLegacy, 1), {qvlogtest::RowSpec{}});
         // Keeps the 32-byte header, five 32-byte descriptors and 10 bytes of the sixth, 202 bytes
         // in all, so the file ends inside a descriptor.
         bytes.resize(32 + 32 * 5 + 10);
         return WithBytes(d, bytes);
     },
     0, 0},
    {"NoTerminator",
     [](const std::string& d) {
         qvlogtest::Bytes bytes = qvlogtest::BuildTable(qvlogtest::EventColumns(kLegacy, 1), {});
         bytes.resize(bytes.size() - 2);  // drop 0x1A and 0x0D
         return WithBytes(d, bytes);
     },
     0, 0},
    {"RecordLengthZero",
     [](const std::string& d) {
         qvlogtest::Bytes bytes = qvlogtest::BuildTable(qvlogtest::EventColumns(kLegacy, 2), {});
         // Bytes 10 and 11 of a dBase header hold the little-endian record length; zeroing both
         // gives a length of 0.
         bytes[10] = 0;
         bytes[11] = 0;
         return WithBytes(d, bytes);
     },
     0, 0},
};

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {
  protected:
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()) << "mkdtemp failed"; }
    qvlogtest::TempDir m_dir{"qvprobe"};
};

// Each kind of table gives its version to its own probe and 0 to the other; nothing else gives a
// version; the file is the same byte for byte afterwards.
TEST_P(ProbeTest, GivesTheVersionOrZeroAndLeavesTheFile) {
    const ProbeCase& c = GetParam();
    const std::string path = c.pfnMake(m_dir.Path());
    namespace fs = std::filesystem;
    std::error_code ec;
    // Cases give an empty path or a directory, so the file is read and measured only when it is a
    // regular file. The error_code overloads keep these calls from throwing.
    const bool exists = !path.empty() && fs::exists(path, ec);
    const bool regular = exists && fs::is_regular_file(path, ec);
    const qvlogtest::Bytes before = regular ? qvlogtest::ReadFileBytes(path) : qvlogtest::Bytes();
    const uintmax_t nSize = regular ? fs::file_size(path, ec) : 0;
    const fs::file_time_type modified =
        regular ? fs::last_write_time(path, ec) : fs::file_time_type();
    // Both probes run on every case, so each kind of table must also give 0 to the other kind's
    // probe.
    EXPECT_EQ(LgaSchemaVersion(path.c_str()), c.nAlarm);
    EXPECT_EQ(LgeSchemaVersion(path.c_str()), c.nEvent);
    // The probes must neither create a missing file nor remove an existing one.
    EXPECT_EQ(!path.empty() && fs::exists(path, ec), exists);
    if (regular) {
        EXPECT_EQ(qvlogtest::ReadFileBytes(path), before);
        EXPECT_EQ(fs::file_size(path, ec), nSize);
        // The write time is compared as well, because rewriting identical bytes would leave the
        // content and size equal but change this time.
        EXPECT_TRUE(fs::last_write_time(path, ec) == modified);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) {
                             return std::string(info.param.pszName);
                         });

// ---------------------------------------------------------------------------------------------
// Allocation failures

int g_nAllocations = 0;
// No allocation index equals -1, so nothing fails while g_nFailAt holds it.
int g_nFailAt = -1;

// The post-increment counts every call, so g_nAllocations ends as the total. With g_nFailAt at 1,
// call 0 passes, call 1 gets FALSE and later calls pass.
BOOL CountingHook(size_t, BOOL, LONG) {
    return g_nAllocations++ == g_nFailAt ? FALSE : TRUE;
}

// An empty path makes nothing: not even the schema is allocated.
TEST(ProbeAllocationTest, EmptyPathAllocatesNothing) {
    g_nAllocations = 0;
    g_nFailAt = -1;
    {
        qvlogtest::ScopedAllocHook hook(&CountingHook);
        // An empty CString and an empty C string must both return before anything is allocated.
        EXPECT_EQ(LgaSchemaVersion(CString()), LGA_SCHEMA_VER_NONE);
        EXPECT_EQ(LgeSchemaVersion(""), LGE_SCHEMA_VER_NONE);
    }
    EXPECT_EQ(g_nAllocations, 0);
}

// Allocation k fails, for k = 0, 1, ... until a probe runs through without a failure. Every run
// gives 0 or the right version; leaks would show under LeakSanitizer.
TEST(ProbeAllocationTest, EveryFailedAllocationGivesZeroOrTheVersion) {
    qvlogtest::TempDir dir("qvprobe");
    ASSERT_FALSE(dir.Path().empty());
    struct Target {
        std::string path;
        std::function<int(const std::string&)> probe;
        int nVersion;
    };
    std::vector<Target> targets;
    for (int version : {1, 2}) {
        const std::string alarmDir = dir.PathOf("a" + std::to_string(version));
        const std::string eventDir = dir.PathOf("e" + std::to_string(version));
        std::filesystem::create_directory(alarmDir);
        std::filesystem::create_directory(eventDir);
        const std::string alarm = MakeLog(alarmDir, true, version);
        const std::string event = MakeLog(eventDir, false, version);
        auto lga = [](const std::string& p) {
            return static_cast<int>(LgaSchemaVersion(p.c_str()));
        };
        auto lge = [](const std::string& p) {
            return static_cast<int>(LgeSchemaVersion(p.c_str()));
        };
        targets.push_back({alarm, lga, version});
        targets.push_back({event, lge, version});
        // An alarm log given to the event probe must give 0 even when an allocation fails.
        targets.push_back({alarm, lge, 0});
    }
    targets.push_back(
        {dir.PathOf("missing.dbf"),
         [](const std::string& p) { return static_cast<int>(LgaSchemaVersion(p.c_str())); }, 0});

    for (const Target& t : targets) {
        SCOPED_TRACE(t.path);
        int k = 0;
        // k rises until a run makes no more than k allocations. For a probe that allocates 5
        // times, k = 0 to 4 each fail one allocation and k = 5 runs clean.
        for (;; ++k) {
            ASSERT_LT(k, 1000) << "a probe that never stops allocating";
            g_nAllocations = 0;
            g_nFailAt = k;
            int result = -1;
            {
                // The hook is active only around the probe call, so allocations made by gtest and
                // by the test's own containers are not counted.
                qvlogtest::ScopedAllocHook hook(&CountingHook);
                result = t.probe(t.path);
            }
            // A total of k or fewer means index k was never reached, so this run is the clean one
            // and must give the exact version.
            if (g_nAllocations <= k) {
                EXPECT_EQ(result, t.nVersion) << "no allocation failed";
                break;
            }
            EXPECT_TRUE(result == 0 || result == t.nVersion)
                << "allocation " << k << " failed, result " << result;
        }
        // At the break, k equals the allocation count of a clean run.
        EXPECT_GE(k, 2) << "the schema and the reader are allocated at least";
    }
}

}  // namespace
