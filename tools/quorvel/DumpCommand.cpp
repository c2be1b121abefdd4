// quorvel dump: the rows of a table, once or following the file as it grows.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "Cli.h"
#include "Commands.h"
#include "Output.h"
#include "ProgramServices.h"
#include "Progress.h"
#include "RowSource.h"
#include "TableKind.h"

namespace qvtool {

namespace {

const char kHelp[] =
    "Usage: quorvel dump FILE [OPTIONS]\n"
    "Prints the rows of a table: an alarm or event log as its records (the ALMEVENT and\n"
    "LOGEVENT2 member names: date, time, militime, transType, tagName, ... and type, id, date,\n"
    "...), any other table by its own columns.\n"
    "\n"
    "Options:\n"
    "  --format F      table (default), csv or jsonl (one JSON object per line)\n"
    "  --from N        start at row N, counted from 0; a negative N starts N rows before\n"
    "                  the end. N equal to the number of rows prints nothing; past that it\n"
    "                  is an error (exit status 1)\n"
    "  --count M       print at most M rows (with --follow too)\n"
    "  --columns a,b   only these columns, in this order\n"
    "  --kind K        alarm, event or generic: refuse a table of another kind\n"
    "  --encoding E    the code page of the texts (cp1252, cp437, utf-8, any name iconv\n"
    "                  knows); bytes: no decoding. Default: the table's .cpg file, else its\n"
    "                  language-driver byte, else UTF-8 where valid and cp1252 otherwise\n"
    "  --follow        after the last row, wait for the rows the logging process appends,\n"
    "                  like tail -f; Ctrl-C (SIGINT) or SIGTERM ends it\n"
    "  --interval S    with --follow: seconds between looks at the file (default 0.2)\n"
    "  --timeout S     with --follow: stop after S seconds\n"
    "\n"
    "Rows are the whole rows in the file, whatever the header's record count says; a row\n"
    "marked deleted is shown like any other. Dates are calendar dates, YYYY-MM-DD. A missing\n"
    "value (blanks, a column of '*', the date 00000000, the logical '?') is empty (null in\n"
    "JSON), and so is a text that is not a value of its column's type, which a note on\n"
    "standard error counts (quorvel check tells where). Numbers are exact. Text loses its\n"
    "trailing blanks and is written as UTF-8; bytes that are no character of the code page\n"
    "become U+FFFD (quorvel check lists them). With --encoding bytes, JSON lines keep valid\n"
    "UTF-8 and write every other byte as \\u00XX, its Latin-1 reading, and CSV and the table\n"
    "carry the bytes as stored. CSV follows RFC 4180 (quoted where needed, CRLF line ends).\n"
    "With --follow a row still being written is printed once it is whole, and a table that\n"
    "shrinks or is replaced is read again from its start, with a note on standard error.\n"
    "When standard error is a terminal and standard output is not, a long dump shows its\n"
    "progress on standard error.\n";

struct DumpOptions {
    Format format = Format::kTable;
    long long nFrom = 0;
    long long nCount = -1;  // -1: no limit
    std::vector<std::string> columns;
    std::string strKind;      // empty: any
    std::string strEncoding;  // empty: the table's own
    bool bFollow = false;
    double dInterval = 0.2;
    double dTimeout = -1;  // -1: none
};

// Splits at every comma and keeps empty items: "a,,b" gives {"a", "", "b"} and "" gives {""}. When
// no comma is left, comma - start with npos is a huge count, so substr takes the rest of the text.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return items;
}

// A table opened for rows, with the columns chosen for output.
struct OpenTable {
    std::unique_ptr<qv::OpenedTable> plan;  // what source reads; kept while it does
    TableIdentity identity;
    std::unique_ptr<RowSource> source;
    std::vector<size_t> picks;  // indexes into the source's columns; empty: all of them
    std::vector<Column> columns;
};

// Opens the table; false with a reason. A --columns name the table lacks is a usage error.
bool Open(const std::string& path, const DumpOptions& opt, OpenTable& table, std::string& reason) {
    // The source reads from plan, and the assignment below replaces plan first, since members are
    // assigned in declaration order. So the source is released before that happens.
    table.source.reset();
    table = OpenTable();
    table.plan.reset(new qv::OpenedTable);
    if (!table.plan->Open(path.c_str(), opt.strEncoding.c_str(), reason)) {
        return false;
    }
    table.identity = IdentityOf(table.plan->Info());
    // The kind is compared by its word, as --kind gives it; on a mismatch the reason names both
    // the table's kind and the requested one.
    if (!opt.strKind.empty() && opt.strKind != KindWord(table.identity.kind)) {
        reason = std::string("is ") + KindPhrase(table.identity.kind) + ", not " +
                 KindPhrase(KindFromWord(opt.strKind));
        return false;
    }
    table.source = RowSource::Open(*table.plan, reason);
    if (!table.source) {
        return false;
    }
    const std::vector<Column>& all = table.source->Columns();
    if (opt.columns.empty()) {
        table.columns = all;
        return true;
    }
    // Each name is looked up in turn and the first match wins; the --columns order is kept, and a
    // name given twice prints its column twice.
    for (const std::string& name : opt.columns) {
        size_t i = 0;
        while (i < all.size() && all[i].name != name) {
            ++i;
        }
        if (i == all.size()) {
            std::string list;
            for (const Column& c : all) {
                list += (list.empty() ? "" : ", ") + DisplayText(c.name);
            }
            // Thrown rather than returned as false: at start-up main reports it as a usage error,
            // and Follow catches it when a reopened table lacks the column.
            throw UsageError("--columns: the " + std::string(KindName(table.identity.kind)) +
                             " has no column '" + DisplayText(name) + "'; it has " + list);
        }
        table.picks.push_back(i);
        table.columns.push_back(all[i]);
    }
    return true;
}

// Reads one row at a time into m_full and m_picked, reusing both across calls. Each row is written
// before the next Read, so text cells that view the source's own bytes are still valid when
// written.
class RowPrinter {
  public:
    RowPrinter(RowWriter& writer, const OpenTable& table) : m_writer(writer), m_table(table) {}

    // Reads row nRow and prints it; false when the row is not there (yet).
    bool Print(long long nRow) {
        if (!m_table.source->Read(nRow, m_full)) {
            return false;
        }
        if (m_table.picks.empty()) {
            m_writer.Write(m_full);
            return true;
        }
        m_picked.resize(m_table.picks.size());
        for (size_t i = 0; i < m_table.picks.size(); ++i) {
            // Copying a Cell copies its plain view too, so the picked cells still point into the
            // source's row. That is fine only because they are written before the next Read.
            m_picked[i] = m_full[m_table.picks[i]];
        }
        m_writer.Write(m_picked);
        return true;
    }

  private:
    RowWriter& m_writer;
    const OpenTable& m_table;
    Row m_full;
    Row m_picked;
};

// Write errors on standard output (a full disk, a closed pipe) are sticky, so one ferror check
// after the final flush catches any of them and turns it into exit status 1.
int FinishOutput() {
    std::fflush(stdout);
    if (std::ferror(stdout)) {
        ReportNote("cannot write the output");
        return kExitFailure;
    }
    return kExitOk;
}

// A note on standard error for the cells that were not values of their column (printed as null).
void NoteNotValues(const std::string& path, const OpenTable& table) {
    // Called after the output is flushed, and in Follow before each source is dropped, so the
    // count of every opened source is reported once.
    if (table.source && table.source->NotValues() != 0) {
        const long long n = table.source->NotValues();
        ReportFileError(path, std::to_string(n) + (n == 1 ? " cell is" : " cells are") +
                                  " not a value of its column's type, printed as null "
                                  "(quorvel check tells where)");
    }
}

int DumpOnce(const std::string& path, OpenTable& table, RowWriter& writer, long long nFirst,
             const DumpOptions& opt) {
    // The row count taken when the table was opened. With 10 rows and nFirst 7 there are 3
    // available, and --count 5 then gives a total of 3. The total only feeds the progress display;
    // the loop itself stops when Print returns false.
    const long long nAvailable = static_cast<long long>(table.plan->RowCount()) - nFirst;
    long long nTotal = opt.nCount < 0 ? nAvailable : std::min(opt.nCount, nAvailable);
    // Progress is shown only when standard error is a terminal and standard output is not, so it
    // never mixes with rows on the screen.
    Progress progress(Progress::StderrIsTerminal() && !qv::IsTerminal(stdout), nTotal);
    RowPrinter printer(writer, table);
    long long nPrinted = 0;
    long long nRow = nFirst;
    while ((opt.nCount < 0 || nPrinted < opt.nCount) && printer.Print(nRow)) {
        ++nRow;
        ++nPrinted;
        progress.Update(nPrinted);
    }
    writer.Flush();
    const int rc = FinishOutput();
    NoteNotValues(path, table);
    return rc;
}

int Follow(const std::string& path, OpenTable& table, RowWriter& writer, long long nFirst,
           const DumpOptions& opt) {
    // From here on, a stop request ends the loop through StopRequested, so output is still flushed
    // and notes are still given.
    qv::CatchStopRequests();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start]() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    long long nRow = nFirst;
    long long nPrinted = 0;
    std::string strWaitingFor;  // the last note given while the table cannot be read
    for (;;) {
        // There is no source while the table is gone or cannot be reopened; then only the file
        // checks below run.
        if (table.source) {
            RowPrinter printer(writer, table);
            // The stop request is checked on every row, so a large backlog of rows does not delay
            // quitting.
            while ((opt.nCount < 0 || nPrinted < opt.nCount) && !qv::StopRequested() &&
                   printer.Print(nRow)) {
                ++nRow;
                ++nPrinted;
            }
        }
        // A flush each round makes new rows appear as they arrive, even with the full buffering
        // RunDump sets on a non-terminal.
        writer.Flush();
        // The loop ends when --count rows have been printed in total (nPrinted is never reset,
        // even across reopenings), on a stop request, or at the timeout.
        if ((opt.nCount >= 0 && nPrinted >= opt.nCount) || qv::StopRequested() ||
            (opt.dTimeout >= 0 && elapsed() >= opt.dTimeout)) {
            break;
        }
        double dWait = opt.dInterval;
        if (opt.dTimeout >= 0) {
            // The wait is trimmed so the timeout is not overshot: with a timeout of 1, 0.9 seconds
            // elapsed and an interval of 0.2, it waits 0.1.
            dWait = std::min(dWait, opt.dTimeout - elapsed());
        }
        qv::PauseUnlessStopped(dWait);
        if (qv::StopRequested()) {
            break;
        }

        // Has the table been replaced, or has it shrunk under the rows already printed?
        std::string what;
        // Without a source, the only check is whether the path exists again. Once it does, the
        // table is reopened from its start.
        if (!table.source) {
            qv::FileStamp atPath;
            if (!qv::StampOfFile(path.c_str(), atPath)) {
                // strWaitingFor holds the last note given, so a long wait prints "is gone" once
                // instead of every round.
                if (strWaitingFor != "gone") {
                    ReportFileError(path, "is gone; waiting for it to come back");
                    strWaitingFor = "gone";
                }
                continue;
            }
            what = "reading the table from its start";
        } else {
            // The file is checked against nRow, the next row to read, so a file that shrank below
            // the rows already printed is told apart from one that is just not growing.
            switch (table.source->CheckFile(nRow)) {
                case qv::CellReader::FileState::kSame:
                    break;
                case qv::CellReader::FileState::kGone:
                    if (strWaitingFor != "gone") {
                        ReportFileError(path, "is gone; waiting for it to come back");
                        strWaitingFor = "gone";
                    }
                    // The not-value count of the old source is reported before the source is
                    // dropped, since the count goes with it.
                    NoteNotValues(path, table);
                    table.source.reset();
                    continue;
                case qv::CellReader::FileState::kReplaced:
                    what = "was replaced; reading the new table from its start";
                    break;
                case qv::CellReader::FileState::kShrank:
                    what = "shrank; reading it again from its start";
                    break;
            }
        }
        // An empty what means the table is unchanged: back to reading new rows.
        if (what.empty()) {
            continue;
        }
        NoteNotValues(path, table);
        std::string reason;
        table.source.reset();
        bool bOpened = false;
        try {
            bOpened = Open(path, opt, table, reason);
        } catch (const UsageError& e) {
            // The new table lacks a column --columns names: following it makes no sense.
            writer.Flush();
            // The output has already begun, so this ends with a file error and exit status 1
            // rather than a usage error.
            ReportFileError(path, std::string("changed, and now ") + e.what());
            return kExitFailure;
        }
        if (!bOpened) {
            table.source.reset();
            // Repeated failures with the same reason give one note; a new reason gives a new note.
            if (strWaitingFor != reason) {
                ReportFileError(path, reason + "; waiting");
                strWaitingFor = reason;
            }
            continue;
        }
        // The note is given only once the new table has opened, and waiting starts afresh after
        // it.
        ReportFileError(path, what);
        strWaitingFor.clear();
        // The writer starts over with the new table's columns, and reading restarts at row 0
        // whatever --from said.
        writer.Begin(table.columns);
        nRow = 0;
    }
    const int rc = FinishOutput();
    NoteNotValues(path, table);
    return rc;
}

}  // namespace

int RunDump(int argc, char** argv) {
    const ArgList args(argc, argv,
                       {"--format", "--from", "--count", "--columns", "--kind", "--encoding",
                        "--interval", "--timeout"},
                       {"--follow"});
    if (args.WantsHelp()) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    // Exactly one file: none and several are both usage errors, each with its own message.
    if (args.Operands().size() != 1) {
        throw UsageError(args.Operands().empty() ? "no table file given"
                                                 : "dump reads one table file");
    }
    const std::string path = args.Operands()[0];
    DumpOptions opt;
    const std::string format = args.Value("--format", "table");
    RequireChoice(format, "--format", {"table", "csv", "jsonl"});
    opt.format = format == "csv"     ? Format::kCsv
                 : format == "jsonl" ? Format::kJsonl
                                     : Format::kTable;
    if (args.Has("--from")) {
        opt.nFrom = ParseInteger(args.Value("--from"), "--from", -INT32_MAX, INT32_MAX);
    }
    if (args.Has("--count")) {
        // --count 0 is allowed and prints no rows.
        opt.nCount = ParseInteger(args.Value("--count"), "--count", 0, INT64_MAX);
    }
    if (args.Has("--columns")) {
        opt.columns = SplitList(args.Value("--columns"));
    }
    if (args.Has("--kind")) {
        opt.strKind = args.Value("--kind");
        RequireChoice(opt.strKind, "--kind", {"alarm", "event", "generic"});
    }
    opt.strEncoding = EncodingOption(args);
    opt.bFollow = args.Has("--follow");
    // Checked before the values are parsed, so "--timeout x" without --follow complains about the
    // missing --follow.
    if (!opt.bFollow && (args.Has("--interval") || args.Has("--timeout"))) {
        throw UsageError("--interval and --timeout go with --follow");
    }
    if (args.Has("--interval")) {
        // The interval between looks at the file runs from one millisecond to one hour.
        opt.dInterval = ParseSeconds(args.Value("--interval"), "--interval", 0.001, 3600);
    }
    if (args.Has("--timeout")) {
        opt.dTimeout = ParseSeconds(args.Value("--timeout"), "--timeout", 0, 1e9);
    }

    OpenTable table;
    std::string reason;
    if (!Open(path, opt, table, reason)) {
        ReportFileError(path, reason);
        return kExitFailure;
    }
    const long long nRows = static_cast<long long>(table.plan->RowCount());
    // A negative --from counts back from the end and is clamped at 0: with 10 rows, -3 gives 7 and
    // -20 gives 0. A value of 10 prints nothing; 11 is an error.
    long long nFirst = opt.nFrom;
    if (nFirst < 0) {
        nFirst = std::max(0LL, nRows + nFirst);
    } else if (nFirst > nRows) {
        ReportFileError(path, "--from " + std::to_string(nFirst) +
                                  " is past the end: the table has " + std::to_string(nRows) +
                                  " whole rows");
        return kExitFailure;
    }

    // The buffer is static so it outlives every write through stdout, as setvbuf requires. Full 64
    // KiB buffering is used only when stdout is not a terminal.
    static char outBuffer[1 << 16];
    if (!qv::IsTerminal(stdout)) {
        std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    }
    std::unique_ptr<RowWriter> writer = RowWriter::Create(opt.format, stdout);
    // The writer gets the chosen columns before any row, both for a single dump and for following.
    writer->Begin(table.columns);
    if (opt.bFollow) {
        return Follow(path, table, *writer, nFirst, opt);
    }
    return DumpOnce(path, table, *writer, nFirst, opt);
}

}  // namespace qvtool
