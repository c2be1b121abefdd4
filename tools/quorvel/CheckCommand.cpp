// quorvel check: an integrity report of table files: the library's inspection of the structure,
// then its scan of the rows.
#include <cstdio>
#include <string>

#include "Cli.h"
#include "Commands.h"
#include "Output.h"
#include "QvTableInfo.h"
#include "TableKind.h"

namespace qvtool {

namespace {

const char kHelp[] =
    "Usage: quorvel check [--max-problems N] [--encoding E] FILE...\n"
    "Reads each table once, byte by byte, and reports what is wrong with it:\n"
    "  - a header or column descriptors the table engine cannot read (no 0x0D terminator,\n"
    "    unknown column types, lengths that do not fit)\n"
    "  - a record count in the header that differs from the whole rows in the file\n"
    "  - a last row cut short\n"
    "  - the 0x1A end byte missing, doubled, or inside the rows\n"
    "  - deletion flags other than blank and '*'\n"
    "  - values that do not parse for their column's type: text in an N or F column, dates\n"
    "    that do not exist (20241301, 20240230), logicals other than T, F, Y, N, ?\n"
    "    (blank values are empty values and fine)\n"
    "  - texts that are not valid in the table's code page (they would read as U+FFFD):\n"
    "    the code page comes from --encoding, the table's .cpg file, its language-driver\n"
    "    byte, or else UTF-8 where valid and cp1252 otherwise (--encoding bytes: not checked)\n"
    "Each problem is told with the row (counted from 0) and the byte offset in the file.\n"
    "  --max-problems N   detail at most N problems per file (default 100); all are counted\n"
    "Exit status 0 when every table is clean, 1 when problems were found or a file could not\n"
    "be read.\n";

// Prints each problem (at most nMaxDetails in detail) and the summary line of one table.
class Report {
  public:
    Report(const std::string& path, size_t nMaxDetails)
        : m_path(DisplayText(path)), m_nMaxDetails(nMaxDetails) {}

    bool Add(const qv::Problem& p) {
        // Every problem is counted, but only the first m_nMaxDetails are printed. With a limit of
        // 2, the third call sees 2 < 2 fail and only raises the count to 3. With --max-problems 0,
        // nothing is detailed and everything is still counted.
        if (m_nProblems++ < static_cast<long long>(m_nMaxDetails)) {
            // A negative row marks a problem not tied to a row (the header or descriptors), so
            // only its byte offset is shown.
            if (p.nRow >= 0) {
                std::printf("%s: row %lld, byte %llu: %s\n", m_path.c_str(),
                            static_cast<long long>(p.nRow),
                            static_cast<unsigned long long>(p.nOffset), p.message.c_str());
            } else {
                std::printf("%s: byte %llu: %s\n", m_path.c_str(),
                            static_cast<unsigned long long>(p.nOffset), p.message.c_str());
            }
        }
        // Returns true for every problem, including the ones not printed; this value is what
        // CheckTable's lambda hands back to qv::CheckRows.
        return true;
    }

    long long Finish(unsigned long long nRows) {
        // Covers the problems counted but not detailed: 105 problems with a limit of 100 print
        // "... and 5 more problems" before the summary line.
        if (m_nProblems > static_cast<long long>(m_nMaxDetails)) {
            std::printf("%s: ... and %lld more problems\n", m_path.c_str(),
                        m_nProblems - static_cast<long long>(m_nMaxDetails));
        }
        if (m_nProblems == 0) {
            std::printf("%s: clean (%llu rows)\n", m_path.c_str(), nRows);
        } else {
            std::printf("%s: %lld problem%s\n", m_path.c_str(), m_nProblems,
                        m_nProblems == 1 ? "" : "s");
        }
        // The count is the caller's verdict: any nonzero value makes the exit status 1.
        return m_nProblems;
    }

  private:
    std::string m_path;
    size_t m_nMaxDetails;
    long long m_nProblems = 0;
};

// The problems of the structure, then those of the rows, then those after the last whole row.
// -1 when the rows could not be read.
long long CheckTable(const std::string& path, const qv::TableInfo& info, size_t nMaxDetails,
                     const std::string& requested) {
    Report report(path, nMaxDetails);
    // The offset just past the last whole row. For example, a header of 97 bytes, records of 21
    // bytes and 3 rows present give 97 + 63 = 160.
    const unsigned long long rowsEnd =
        info.nHeaderLength +
        info.nRowsPresent * static_cast<unsigned long long>(info.nRecordLength);
    // Structure problems at or after the end of the whole rows (a cut-short row, end-byte trouble)
    // are held back until after the row problems, so the report follows the file's byte order.
    // When the structure is fatal or the file is shorter than its header, everything counts as
    // "not at the tail" and is printed first.
    auto atTail = [&](const qv::Problem& p) {
        return !info.Fatal() && info.nFileSize >= info.nHeaderLength && p.nOffset >= rowsEnd;
    };
    for (const qv::Problem& p : info.problems) {
        if (!atTail(p)) {
            report.Add(p);
        }
    }
    // Rows are scanned only when the structure can be read; otherwise the structure problems alone
    // make up the report.
    if (!info.Fatal()) {
        std::string reason;
        qv::TextEncoding encoding;
        qv::TextDecoder decoder;
        ChooseDecoder(path, info, requested, encoding, decoder);
        if (!qv::CheckRows(
                path.c_str(), info, &decoder, [&](const qv::Problem& p) { return report.Add(p); },
                reason)) {
            // Standard output is flushed before the error goes to standard error, so problems
            // already printed come first when both streams share a destination.
            std::fflush(stdout);
            ReportFileError(path, reason);
            // No summary line in this case; -1 is nonzero, so the caller still sets the failure
            // status.
            return -1;
        }
    }
    for (const qv::Problem& p : info.problems) {
        if (atTail(p)) {
            report.Add(p);
        }
    }
    return report.Finish(info.nRowsPresent);
}

}  // namespace

int RunCheck(int argc, char** argv) {
    const ArgList args(argc, argv, {"--max-problems", "--encoding"}, {});
    if (args.WantsHelp()) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (args.Operands().empty()) {
        throw UsageError("no table file given");
    }
    // The default is 100; 0 is accepted and gives counts without any details.
    const size_t nMaxDetails =
        args.Has("--max-problems")
            ? static_cast<size_t>(
                  ParseInteger(args.Value("--max-problems"), "--max-problems", 0, INT32_MAX))
            : 100;
    const std::string requested = EncodingOption(args);
    int rc = kExitOk;
    for (const std::string& path : args.Operands()) {
        qv::TableInfo info;
        std::string reason;
        // A file that cannot be inspected is reported, marks the run as failed, and does not stop
        // the files after it.
        if (!qv::InspectTable(path.c_str(), info, reason)) {
            std::fflush(stdout);
            ReportFileError(path, reason);
            rc = kExitFailure;
            continue;
        }
        if (!info.bHeaderRead) {
            // No table at all: told like a file that cannot be read.
            std::fflush(stdout);
            ReportFileError(path, info.FatalReason());
            rc = kExitFailure;
            continue;
        }
        // Either a problem count or -1 (rows unreadable) fails the run.
        if (CheckTable(path, info, nMaxDetails, requested) != 0) {
            rc = kExitFailure;
        }
    }
    std::fflush(stdout);
    return rc;
}

}  // namespace qvtool
