// quorvel repair on every damage state a dead writer (or anything else) leaves at the end of a
// table: afterwards check calls the table clean, every whole row of the input is in it byte for
// byte, the bytes that were no whole row are in FILE.partial, and python3-dbfread reads the
// right number of rows. Refusals change nothing.
#include <Quorvel32.h>
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#else
#include <process.h>  // _getpid: the process id in the library's temporary names
#define getpid _getpid
#endif

#include <fstream>

#include "ToolTestUtil.h"

namespace {

using qvtool_test::PutLE32;
using qvtool_test::ReadFile;
using qvtool_test::RowBytes;
using qvtool_test::RunProgram;
using qvtool_test::RunResult;
using qvtool_test::RunTool;
using qvtool_test::ScratchDir;
using qvtool_test::TableBytes;
using qvtool_test::TestColumn;
using qvtool_test::WriteFile;

const std::vector<TestColumn> kColumns = {
    {"TAG", 'C', 12, 0}, {"VALUE", 'N', 6, 0}, {"DAY", 'D', 8, 0}};
const size_t kHeaderLength = 32 * 3 + 33;
const size_t kRecordLength = 1 + 12 + 6 + 8;

std::vector<std::string> Rows(int n) {
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) {
        rows.push_back(RowBytes(kColumns, ' ',
                                {"TANK" + std::to_string(i), std::to_string(10 * i), "20240309"}));
    }
    return rows;
}

// Four whole rows and the end byte, as the engine leaves a table.
const std::string kIntact = TableBytes(kColumns, Rows(4));
const std::string kRows = kIntact.substr(kHeaderLength, 4 * kRecordLength);

std::string WithCount(std::string b, uint32_t n) {
    PutLE32(b, 4, n);
    return b;
}

struct DamageCase {
    const char* name;
    std::string bytes;
    size_t nRowsKept;     // whole rows the repaired table holds
    std::string partial;  // what FILE.partial must hold (empty: no such file)
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<DamageCase> DamageCases() {
    const std::string rows3 = kIntact.substr(0, kHeaderLength + 3 * kRecordLength);
    const std::string cut = kRows.substr(3 * kRecordLength, 11);
    // A later writer's end byte after row 1, then what an earlier writer left of rows 2 and 3.
    std::string stale = WithCount(kIntact, 2);
    stale[kHeaderLength + 2 * kRecordLength] = '\x1A';
    return {
        {"CountBelowRows", WithCount(kIntact, 2), 4, ""},
        {"CountAboveRows", WithCount(kIntact, 9), 4, ""},
        {"EndByteMissing", kIntact.substr(0, kIntact.size() - 1), 4, ""},
        {"EndByteDoubled", kIntact + "\x1A", 4, ""},
        {"CutRowNoEndByte", WithCount(rows3 + cut, 3), 3, cut},
        {"CutRowThenEndByte", WithCount(rows3 + cut + "\x1A", 3), 3, cut + "\x1A"},
        {"CutRowCountLies", WithCount(rows3 + cut, 4), 3, cut},
        {"StrayBytesAfterEndByte", kIntact + "junk", 4,
         "\x1A"
         "junk"},
        {"RowsAfterAnEndByte", stale, 2, stale.substr(kHeaderLength + 2 * kRecordLength)},
    };
}

class RepairDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RepairDamageTest, LeavesACleanTableWithEveryWholeRow) {
    const DamageCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, c.bytes);

    // A dry run tells and changes nothing.
    const RunResult dry = RunTool(dir, {"repair", path, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("would "), std::string::npos) << dry.out;
    EXPECT_EQ(ReadFile(path), c.bytes);

    const RunResult r = RunTool(dir, {"repair", path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult check = RunTool(dir, {"check", path});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("clean (" + std::to_string(c.nRowsKept) + " rows)"), std::string::npos)
        << check.out;

    // Header and descriptors as they were but for the count; the rows byte for byte; one end
    // byte.
    const std::string repaired = ReadFile(path);
    const std::string expected =
        WithCount(c.bytes.substr(0, kHeaderLength + c.nRowsKept * kRecordLength),
                  static_cast<uint32_t>(c.nRowsKept)) +
        "\x1A";
    EXPECT_EQ(repaired, expected);
    EXPECT_EQ(ReadFile(path + ".bak"), c.bytes);
    if (c.partial.empty()) {
        EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    } else {
        EXPECT_EQ(ReadFile(path + ".partial"), c.partial);
    }

    // An independent reader finds the rows. (Not on Windows: the peer is the build machine's
    // Python, which cannot open the Windows paths.)
#if !defined(_WIN32)
    const RunResult peer = RunProgram({QUORVEL_TEST_PYTHON, "-c",
                                       "import sys, dbfread\n"
                                       "t = dbfread.DBF(sys.argv[1], load=True)\n"
                                       "print(len(t.records), len(t))",
                                       path},
                                      dir.Of("peer-stderr.txt"));
    if (peer.status == 0) {
        const std::string n = std::to_string(c.nRowsKept);
        EXPECT_EQ(peer.out, n + " " + n + "\n");
    } else {
        GTEST_SKIP() << "python3-dbfread is not installed: " << peer.err;
    }
#endif

    // A second repair finds nothing to do.
    const RunResult again = RunTool(dir, {"repair", path, "--no-backup"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("nothing to repair"), std::string::npos) << again.out;
}

INSTANTIATE_TEST_SUITE_P(States, RepairDamageTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Tables that are not repaired keep every byte, and no other file appears.
TEST(RepairTest, RefusalsChangeNothing) {
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    const std::string cut = WithCount(kIntact.substr(0, kIntact.size() - 5), 3);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> extra;  // more arguments
        std::string reason;
        bool bHoldOpen = false;  // another process (this one) has the table open for writing
    };
    std::string noTerminator = kIntact;
    noTerminator[kHeaderLength - 1] = ' ';
    const Case cases[] = {
        {"fatal", noTerminator, {}, "refuses it"},
        {"cut header", kIntact.substr(0, 20), {}, "32-byte header"},
        {"backup taken", cut, {"--backup", ".old"}, "exists already"},
        {"writer", cut, {}, "open for writing", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        if (std::string(c.name) == "backup taken") {
            WriteFile(path + ".old", "earlier backup");
        }
        // As a logger holds it: read and write, sharing everything.
        CFile writer;
        if (c.bHoldOpen) {
            ASSERT_TRUE(writer.Open(path.c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
        }
        std::vector<std::string> args = {"repair", path};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = RunTool(dir, args);
        writer.Abort();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(path), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
        EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
        std::filesystem::remove(path + ".old");
    }
}

TEST(RepairTest, BackupSuffixAndNoBackup) {
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    const std::string damaged = WithCount(kIntact, 1);
    WriteFile(path, damaged);
    ASSERT_EQ(RunTool(dir, {"repair", path, "--backup", ".before"}).status, 0);
    EXPECT_EQ(ReadFile(path + ".before"), damaged);
    WriteFile(path, damaged);
    ASSERT_EQ(RunTool(dir, {"repair", path, "--no-backup"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
    EXPECT_EQ(ReadFile(path), kIntact);
    // A second .partial does not replace the first.
    WriteFile(path, WithCount(kIntact + "xy", 4));
    WriteFile(path + ".partial", "first");
    ASSERT_EQ(RunTool(dir, {"repair", path, "--no-backup"}).status, 0);
    EXPECT_EQ(ReadFile(path + ".partial"), "first");
    EXPECT_EQ(ReadFile(path + ".partial.1"), "\x1Axy");
}

// ---------------------------------------------------------------------------------------------
// Files the repair makes, and the table it replaces

// The damaged table of these tests: four rows, the last cut short (moved to FILE.partial).
std::string CutTable() {
    return WithCount(kIntact.substr(0, kIntact.size() - 5), 4);
}

// Names that a link planted beside the table could catch: the .partial name, and the names
// of temporary copies with the process ids the tool is likely to get.
TEST(RepairFileTest, NoFileIsWrittenThroughALinkPlantedAtANameItMakes) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: symbolic links (the super-user's on Windows) and /proc";
#else
    ScratchDir dir;
    ScratchDir elsewhere;
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, CutTable());
    const std::string victim = elsewhere.Of("victim");
    WriteFile(victim, "not a table");
    std::filesystem::create_symlink(elsewhere.Of("made-by-partial"), path + ".partial");
    long last = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
    for (long pid = last + 1; pid <= last + 200; ++pid) {
        std::filesystem::create_symlink(victim, path + ".repair-" + std::to_string(pid));
    }

    const RunResult r = RunTool(dir, {"repair", path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(victim), "not a table");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Of("made-by-partial")));
    EXPECT_TRUE(std::filesystem::is_symlink(path + ".partial"));
    // The table is a regular file with the rows; the bytes moved are under the next name.
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadFile(path),
              WithCount(kIntact.substr(0, kHeaderLength + 3 * kRecordLength), 3) + "\x1A");
    EXPECT_EQ(ReadFile(path + ".partial.1"), kRows.substr(3 * kRecordLength, kRecordLength - 4));
    EXPECT_EQ(ReadFile(path + ".bak"), CutTable());
#endif
}

#if !defined(_WIN32)
struct stat StatOf(const std::string& path) {
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}
#endif

// Mode, owner, group and extended attributes of the table stay; the backup is the original
// itself, and the moved bytes get the table's access too.
TEST(RepairFileTest, KeepsModeOwnerGroupAndExtendedAttributes) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: mode bits, owners and extended attributes (Windows: an inherited "
                    "access control list)";
#else
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, CutTable());
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool bRoot = ::geteuid() == 0;
    if (bRoot) {
        ASSERT_EQ(::chown(path.c_str(), 1, 4), 0);  // daemon:adm
    }
    const bool bXattr = ::setxattr(path.c_str(), "user.site", "north", 5, 0) == 0;
    const struct stat before = StatOf(path);

    const RunResult r = RunTool(dir, {"repair", path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& name : {path, path + ".partial"}) {
        SCOPED_TRACE(name);
        const struct stat after = StatOf(name);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        if (bXattr) {
            char value[16] = {};
            EXPECT_EQ(::getxattr(name.c_str(), "user.site", value, sizeof value), 5);
            EXPECT_STREQ(value, "north");
        }
    }
    const struct stat backup = StatOf(path + ".bak");
    EXPECT_EQ(backup.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(path + ".bak"), CutTable());
#endif
}

// A table reached through a symbolic link: refused in one line, nothing changed, no file made.
TEST(RepairFileTest, LeavesASymbolicLinkAndItsTableAlone) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: symbolic links are the super-user's on Windows";
#else
    ScratchDir dir;
    const std::string real = dir.Of("real.dbf");
    const std::string link = dir.Of("t.dbf");
    WriteFile(real, CutTable());
    std::filesystem::create_symlink("real.dbf", link);
    const RunResult r = RunTool(dir, {"repair", link});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "quorvel: " + link +
                         ": is a symbolic link (to real.dbf): not repaired; repair the table it "
                         "leads to by that name\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), CutTable());
    size_t nFiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        nFiles += e.path().filename() != "tool-stderr.txt";
    }
    EXPECT_EQ(nFiles, 2u);
    // The table itself, by its own name, is repaired.
    EXPECT_EQ(RunTool(dir, {"repair", real}).status, 0);
    EXPECT_EQ(RunTool(dir, {"check", link}).status, 0);
#endif
}

// A table with a second name (a hard link): the rename would leave the other name with the
// damaged table.
TEST(RepairFileTest, RefusesATableWithAnotherName) {
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, CutTable());
    std::filesystem::create_hard_link(path, dir.Of("other.dbf"));
    const RunResult r = RunTool(dir, {"repair", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has 2 names (hard links): not repaired"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(path), CutTable());
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
}

// What a repair killed half-way leaves: a temporary copy (of a process that is gone), and a
// backup that is another name of the table (killed between the link and the rename). The next
// repair removes both and says so; a backup that is another file stops it, with what to do.
TEST(RepairFileTest, LeftoversOfAnInterruptedRepair) {
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, CutTable());
    // A process id no process has: larger than any the kernel hands out.
    const std::string copy = path + ".repair-4194305-Ab3dE9";
    WriteFile(copy, "half a copy");
    std::filesystem::create_hard_link(path, path + ".bak");
    // Another process's copy (this one's, which runs) stays.
    const std::string live = path + ".repair-" + std::to_string(::getpid()) + "-Zz9yX8";
    WriteFile(live, "being written");

    const RunResult r = RunTool(dir, {"repair", path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("removed " + copy + ", left by an interrupted repair"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("removed " + path + ".bak, another name of the table itself"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(ReadFile(live), "being written");
    EXPECT_EQ(ReadFile(path + ".bak"), CutTable());

    // Now FILE.bak is the earlier original: the next repair needs another name for its own.
    WriteFile(path, CutTable());
    const RunResult again = RunTool(dir, {"repair", path});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("the backup " + path +
                             ".bak exists already: not repaired; move it away, or keep the "
                             "original under another name (or not at all)"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(ReadFile(path), CutTable());
}

#if !defined(_WIN32)
// Runs the tool as the user nobody (setpriv), or with the super-user's lease and ptrace
// privileges dropped; the folder is open to all.
RunResult RunToolAs(const ScratchDir& dir, const std::vector<std::string>& prefix,
                    std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_TOOL_PATH);
    args.insert(args.begin(), prefix.begin(), prefix.end());
    return RunProgram(args, dir.Of("tool-stderr.txt"));
}

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                            "--clear-groups"};
const std::vector<std::string> kWithoutLeases = {"setpriv", "--bounding-set=-lease,-sys_ptrace"};

#endif

bool CanSwitchUsers(const ScratchDir& dir) {
#if defined(_WIN32)
    (void)dir;
    return false;
#else
    return ::geteuid() == 0 && RunProgram({"setpriv", "--version"}, dir.Of("x")).status == 0;
#endif
}

// A user who cannot look at another user's processes cannot tell whether that user's logger
// has the table open for writing (and gets no lease on a table it does not own): refused,
// nothing changed.
TEST(RepairFileTest, AUserWhoCannotSeeOtherWritersIsRefused) {
    ScratchDir dir;
    if (!CanSwitchUsers(dir)) {
        GTEST_SKIP() << "needs the super-user and setpriv (POSIX)";
    }
#if !defined(_WIN32)
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, CutTable());
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const int fd = ::open(path.c_str(), O_RDWR);  // the other user's logger
    ASSERT_GE(fd, 0);
    const RunResult r = RunToolAs(dir, kAsNobody, {"repair", path});
    ::close(fd);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("cannot tell whether another process has the table open for writing"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(path), CutTable());
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
#endif
}

// Without a lease and with a process it may not look at, the super-user is refused too, unless
// --force; the table keeps its owner.
TEST(RepairFileTest, ForceRepairsWhereWritersCannotBeTold) {
    ScratchDir dir;
    if (!CanSwitchUsers(dir)) {
        GTEST_SKIP() << "needs the super-user and setpriv (POSIX)";
    }
#if !defined(_WIN32)
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, CutTable());
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);  // nobody's: no lease for root without
                                                        // CAP_LEASE
    qvtest::Child other(
        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sleep", "30"}, "");
    ASSERT_TRUE(other.Started());
    const RunResult refused = RunToolAs(dir, kWithoutLeases, {"repair", path});
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.err.find("cannot tell"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(path), CutTable());
    const RunResult forced = RunToolAs(dir, kWithoutLeases, {"repair", path, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
    EXPECT_EQ(StatOf(path).st_uid, 65534u);
    EXPECT_EQ(RunTool(dir, {"check", path}).status, 0);
#endif
}

// A table without columns (record length 1): the engine's rows are the bytes after the header
// but for the end byte. Inspection, check and repair agree with it.
TEST(RepairFileTest, ATableWithoutColumnsIsNeitherMisreadNorRewritten) {
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    const std::string table = TableBytes({}, {" ", "*", " "});
    WriteFile(path, table);
    const RunResult info = RunTool(dir, {"info", path});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("3 in the header, 3 whole rows in the file"), std::string::npos)
        << info.out;
    const RunResult check = RunTool(dir, {"check", path});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("clean (3 rows)"), std::string::npos) << check.out;
    const RunResult repair = RunTool(dir, {"repair", path});
    EXPECT_EQ(repair.status, 0) << repair.err;
    EXPECT_NE(repair.out.find("nothing to repair (3 rows)"), std::string::npos) << repair.out;
    EXPECT_EQ(ReadFile(path), table);
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
    // Its damage is repaired like any table's: the end byte missing.
    WriteFile(path, table.substr(0, table.size() - 1));
    ASSERT_EQ(RunTool(dir, {"repair", path, "--no-backup"}).status, 0);
    EXPECT_EQ(ReadFile(path), table);
}

}  // namespace
