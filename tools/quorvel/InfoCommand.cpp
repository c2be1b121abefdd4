// quorvel info: what a table file is and how it is laid out.
#include <cstdio>

#include "Cli.h"
#include "Commands.h"
#include "Output.h"
#include "TableKind.h"

namespace qvtool {

namespace {

// Help text, written unchanged to standard output when ArgList reports a help request.
const char kHelp[] =
    "Usage: quorvel info FILE... [--encoding E]\n"
    "Tells for each table: its kind (alarm log, event log or generic table), the layout\n"
    "revision of a log, whose column widths it has (the current build's, the legacy build's,\n"
    "or other), the record count of its header, the whole rows actually in the file, header\n"
    "and record length, the date of the last update, the code page of its texts and what\n"
    "decided it (--encoding, the .cpg file beside it, the language-driver byte 29 of the\n"
    "header, or the default: UTF-8 where valid, else cp1252), and its columns.\n"
    "A file that is not a readable table gets a one-line reason on standard error; the other\n"
    "files are still reported. Exit status 1 when any file could not be reported.\n";

// Writes one file's report block: the path, then lines indented two spaces, then a numbered column
// table. DisplayText turns control characters and invalid UTF-8 in the path, the encoding detail
// and the column names into '?'.
void PrintInfo(const std::string& path, const qv::TableInfo& t, const TableIdentity& id,
               const qv::TextEncoding& encoding) {
    std::printf("%s\n", DisplayText(path).c_str());
    // A generic table has no layout revision and no build widths to compare against, so its widths
    // line shows '-' and its kind line has no revision.
    if (id.kind == TableKind::kGeneric) {
        std::printf("  kind           %s\n", KindName(id.kind));
        std::printf("  widths         -\n");
    } else {
        std::printf("  kind           %s, layout revision %d\n", KindName(id.kind), id.nRevision);
        // WidthsName answers "other" when the widths match neither build; any other answer is
        // printed followed by " build".
        const std::string match = qv::WidthsName(t.widths);
        std::printf("  widths         %s\n", match == "other" ? "other (neither build's layout)"
                                                              : (match + " build").c_str());
    }
    std::printf("  records        %ld in the header, %llu whole rows in the file",
                static_cast<long>(t.nRecordCount), static_cast<unsigned long long>(t.nRowsPresent));
    if (t.nTailBytes > 1) {
        std::printf(", %llu more bytes after them", static_cast<unsigned long long>(t.nTailBytes));
    }
    std::printf("\n  header length  %u bytes\n", t.nHeaderLength);
    std::printf("  record length  %u bytes\n", t.nRecordLength);
    std::printf("  last update    %04d-%02d-%02d\n", t.nYear, t.nMonth, t.nDay);
    // The automatic choice picks between UTF-8 and cp1252 separately for each text, so it is
    // described rather than named as one code page.
    const std::string name = encoding.name == qv::kAutoEncoding
                                 ? std::string("utf-8 or cp1252, per text")
                                 : encoding.name;
    std::printf("  encoding       %s (%s)\n", name.c_str(), DisplayText(encoding.detail).c_str());
    std::printf("  columns        %zu\n", t.columns.size());
    std::printf("     #  %-10s  type  width  decimals\n", "name");
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const qv::ColumnInfo& c = t.columns[i];
        // Columns are numbered from 1; the type is one character, and width and decimals are
        // right-aligned under their headings.
        std::printf("  %4zu  %-10s  %c     %5u  %8u\n", i + 1, DisplayText(c.name).c_str(),
                    c.chType, c.nWidth, c.nDecimals);
    }
}

}  // namespace

// Reports every file operand in the order given. Returns kExitFailure if at least one file could
// not be inspected, otherwise kExitOk; a bad file never stops the files after it.
int RunInfo(int argc, char** argv) {
    const ArgList args(argc, argv, {"--encoding"}, {});
    if (args.WantsHelp()) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    // Having no file at all is a usage error thrown to the caller, unlike an unreadable file,
    // which is reported and skipped.
    if (args.Operands().empty()) {
        throw UsageError("no table file given");
    }
    const std::string requested = EncodingOption(args);
    int rc = kExitOk;
    bool bFirst = true;
    for (const std::string& path : args.Operands()) {
        qv::TableInfo table;
        TableIdentity identity;
        std::string reason;
        if (!InspectTable(path, table, identity, reason)) {
            // Standard output is flushed first so that reports already printed appear before this
            // error when both streams go to the same terminal.
            std::fflush(stdout);
            ReportFileError(path, reason);
            rc = kExitFailure;
            continue;
        }
        // A blank line separates reports. Only files that were reported count, so a failed first
        // file leaves no leading blank line.
        if (!bFirst) {
            std::printf("\n");
        }
        bFirst = false;
        qv::TextEncoding encoding;
        qv::TextDecoder decoder;
        ChooseDecoder(path, table, requested, encoding, decoder);
        PrintInfo(path, table, identity, encoding);
    }
    return rc;
}

}  // namespace qvtool
