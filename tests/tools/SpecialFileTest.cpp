// Names that lead to no regular file: a FIFO, a socket or a device named as a table, or as a
// table's .cpg sidecar. Every command refuses them at once with one line (an open of a FIFO
// would wait for a writer for ever), and sample does not write there.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "ToolTestUtil.h"

#if defined(_WIN32)

TEST(SpecialFileTest, PosixOnly) {
    GTEST_SKIP() << "POSIX only: FIFOs, sockets and device nodes in folders";
}

#else

namespace qvtool_test {
namespace {

struct SpecialCase {
    const char* name;
    std::vector<std::string> args;  // FILE stands for the special file's path
    std::string message;            // after "quorvel: PATH: "
};

void PrintTo(const SpecialCase& c, std::ostream* os) {
    *os << c.name;
}

const SpecialCase kCases[] = {
    {"Info", {"info", "FILE"}, "is KIND, not a table file"},
    {"Dump", {"dump", "FILE"}, "is KIND, not a table file"},
    {"Check", {"check", "FILE"}, "is KIND, not a table file"},
    {"Stats", {"stats", "FILE"}, "is KIND, not a table file"},
    {"Repair", {"repair", "FILE"}, "is KIND, not a table file"},
    {"RepairDryRun", {"repair", "FILE", "--dry-run"}, "is KIND, not a table file"},
    {"Sample",
     {"sample", "--kind", "alarm", "--version", "2", "--rows", "3", "--force", "FILE"},
     "is KIND, not a table file"},
};

// Makes the special file of a kind at path; the kind's words in messages.
std::string MakeSpecial(const std::string& kind, const std::string& path) {
    if (kind == "fifo") {
        EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
        return "a FIFO";
    }
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(s, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
    return "a socket";
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
    const size_t at = s.find(what);
    return at == std::string::npos ? s : s.replace(at, what.size(), with);
}

class SpecialFileTest : public ::testing::TestWithParam<std::tuple<SpecialCase, const char*> > {};

TEST_P(SpecialFileTest, RefusedAtOnceInOneLine) {
    const SpecialCase& c = std::get<0>(GetParam());
    const std::string kind = std::get<1>(GetParam());
    ScratchDir dir;
    std::string path;
    std::string words;
    if (kind == "device") {
        path = "/dev/null";
        words = "a device";
    } else {
        path = dir.Of("t.dbf");
        words = MakeSpecial(kind, path);
    }
    // The tool under a time limit: a command that waits on the FIFO is ended (status 124).
    std::vector<std::string> args = {"timeout", "10", QUORVEL_TOOL_PATH};
    for (const std::string& a : c.args) {
        args.push_back(a == "FILE" ? path : a);
    }
    const RunResult r = RunProgram(args, dir.Of("tool-stderr.txt"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "quorvel: " + path + ": " + Replace(c.message, "KIND", words) + "\n");
    if (kind != "device") {
        struct stat st = {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, SpecialFileTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values("fifo", "socket", "device")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param);
                         });

// A FIFO where a table's .cpg sidecar is looked for: the table is refused, not read with a
// guessed code page, and nothing waits.
TEST(SpecialSidecarTest, AFifoAsSidecarIsRefused) {
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, TableBytes({{"TAG", 'C', 8, 0}}, {" PUMP1   "}));
    ASSERT_EQ(::mkfifo(dir.Of("t.cpg").c_str(), 0644), 0);
    for (const char* command : {"info", "dump", "check"}) {
        SCOPED_TRACE(command);
        const RunResult r = RunProgram({"timeout", "10", QUORVEL_TOOL_PATH, command, path},
                                       dir.Of("tool-stderr.txt"));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err, "quorvel: " + path + ": the sidecar " + dir.Of("t.cpg") +
                             " is a FIFO, not a file\n");
    }
}

}  // namespace
}  // namespace qvtool_test

#endif
