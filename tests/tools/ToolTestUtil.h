// Helpers of the quorvel tool tests: running the built tool as a child process, a scratch
// directory, and small tables made byte by byte. Nothing here knows the tool's internals.
#ifndef QUORVEL_TESTS_TOOLS_TOOLTESTUTIL_H
#define QUORVEL_TESTS_TOOLS_TOOLTESTUTIL_H

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace qvtool_test {

// A fresh directory, removed with its contents when the object goes.
using ScratchDir = qvtest::TempDir;

using qvtest::ReadFile;

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

using qvtest::Child;

// Sets an environment variable (inherited by the children started meanwhile) and puts the
// previous value back when it goes.
using EnvGuard = qvtest::ScopedEnv;

using qvtest::RunProgram;
using qvtest::RunResult;
// A column of a table made byte by byte.
struct TestColumn {
    const char* name;
    char type;
    unsigned char width;
    unsigned char decimals;
};

inline void PutLE16(std::string& s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void PutLE32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// A row: the deletion flag, then each cell padded to its column's width (text to the left,
// numbers, dates and logicals to the right). A cell longer than its column is kept whole, which
// TableBytes then refuses.
inline std::string RowBytes(const std::vector<TestColumn>& columns, char flag,
                            const std::vector<std::string>& cells) {
    std::string row(1, flag);
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string cell = i < cells.size() ? cells[i] : std::string();
        const size_t pad = cell.size() < columns[i].width ? columns[i].width - cell.size() : 0;
        if (columns[i].type == 'C') {
            row += cell + std::string(pad, ' ');
        } else {
            row += std::string(pad, ' ') + cell;
        }
    }
    return row;
}

// A dBASE III table: header (record count = rows), descriptors, 0x0D, the rows as given
// (deletion flag included, each exactly the record length), the 0x1A end byte.
inline std::string TableBytes(const std::vector<TestColumn>& columns,
                              const std::vector<std::string>& rows) {
    unsigned recLen = 1;
    std::vector<qvtest::TableColumn> cols;
    for (const TestColumn& c : columns) {
        recLen += c.width;
        cols.push_back({c.name, c.type, c.width, c.decimals});
    }
    std::vector<qvtest::Bytes> rowBytes;
    for (const std::string& row : rows) {
        if (row.size() != recLen) {
            throw std::invalid_argument("row of " + std::to_string(row.size()) +
                                        " bytes in a table of record length " +
                                        std::to_string(recLen) + ": '" + row + "'");
        }
        rowBytes.emplace_back(row.begin(), row.end());
    }
    const unsigned char date[3] = {124, 3, 9};
    const qvtest::Bytes b = qvtest::TableFileBytes(cols, rowBytes, date);
    return std::string(b.begin(), b.end());
}

// Runs the built quorvel tool with these arguments; standard error goes through a file in dir.
inline RunResult RunTool(const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_TOOL_PATH);
    return RunProgram(args, dir.Of("tool-stderr.txt"));
}

}  // namespace qvtool_test

#endif  // QUORVEL_TESTS_TOOLS_TOOLTESTUTIL_H
