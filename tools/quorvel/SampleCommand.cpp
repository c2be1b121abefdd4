// quorvel sample: writes a realistic alarm or event log through the library, for trying the
// other commands, tests and benchmarks. The same seed gives the same table (in the same time
// zone: dates are local).
#include <cstdint>
#include <cstdio>

#include "Cli.h"
#include "Commands.h"
#include "QvSample.h"
#include "QvTextEncoding.h"

namespace qvtool {

namespace {

const char kHelp[] =
    "Usage: quorvel sample --kind alarm|event --version 1|2 --rows N [OPTIONS] OUT\n"
    "Writes a new log table OUT with N made-up but realistic rows, through the library's own\n"
    "schemas and table engine. Alarms come from a plant with three operator consoles (tags\n"
    "BOILER*; TURBINE*, FEEDWATER*, CONDENSER*, COOLTOWER*; the others) whose alarms live:\n"
    "each occurrence of an alarm (tagName + alarmType + threshNum) is raised (ALM),\n"
    "acknowledged by the operator on shift (ACK) and returns to normal (RTN), or stays\n"
    "standing; unit trips flood the operator, some alarms chatter, some are fleeting, a few\n"
    "stay active for days. Events are system, operator, security, configuration and\n"
    "communication events, spread over days.\n"
    "\n"
    "Options:\n"
    "  --kind K        alarm or event\n"
    "  --version V     layout revision 1 or 2\n"
    "  --rows N        number of rows\n"
    "  --seed S        seed of the generator (default 1): the same seed, the same table\n"
    "  --profile P     how the plant's alarm system is run: good (meets most published\n"
    "                  targets), typical (default) or bad (fails them). A typical plant\n"
    "                  writes about 1,350 alarm rows a day, a good one 650, a bad one 3,100\n"
    "  --layout L      current (default) or legacy: the legacy build's narrower text columns\n"
    "  --encoding E    write the texts in code page E (cp1252, cp437, cp1251, utf-8, ...):\n"
    "                  every fifth description is then a national text that E holds, and\n"
    "                  the header's language-driver byte names E (a code page without such\n"
    "                  a byte, like utf-8, is named in OUT's .cpg file instead). Without it\n"
    "                  the texts are ASCII and the byte is 0\n"
    "  --force         replace OUT when it exists\n"
    "\n"
    "The table is written beside OUT (OUT.write-*) and renamed over it when complete: a\n"
    "failure (a full disk, a file-size limit) leaves what was at OUT as it was. OUT must not\n"
    "be a symbolic link, a FIFO or a device. Leftovers of a write that was killed are\n"
    "removed by the next one.\n";

}  // namespace

int RunSample(int argc, char** argv) {
    const ArgList args(
        argc, argv,
        {"--kind", "--version", "--rows", "--seed", "--profile", "--layout", "--encoding"},
        {"--force"});
    if (args.WantsHelp()) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    for (const char* required : {"--kind", "--version", "--rows"}) {
        if (!args.Has(required)) {
            throw UsageError(std::string(required) + " is required");
        }
    }
    if (args.Operands().size() != 1) {
        throw UsageError(args.Operands().empty() ? "no output file given"
                                                 : "sample writes one table file");
    }
    const std::string kind = args.Value("--kind");
    RequireChoice(kind, "--kind", {"alarm", "event"});
    const int nRevision =
        static_cast<int>(ParseInteger(args.Value("--version"), "--version", 1, 2));
    const long long nRows = ParseInteger(args.Value("--rows"), "--rows", 0, INT32_MAX);
    const long long nSeed =
        args.Has("--seed") ? ParseInteger(args.Value("--seed"), "--seed", 0, INT64_MAX) : 1;
    const std::string profileName = args.Value("--profile", "typical");
    qv::SampleProfile profile = qv::SampleProfile::kTypical;
    if (!qv::SampleProfileByName(profileName.c_str(), profile)) {
        RequireChoice(profileName, "--profile", {"good", "typical", "bad"});
    }
    const std::string layout = args.Value("--layout", "current");
    RequireChoice(layout, "--layout", {"current", "legacy"});
    const std::string encoding = EncodingOption(args);
    const std::string canonical = qv::CanonicalEncodingName(encoding);
    if (canonical == qv::kAutoEncoding || canonical == qv::kBytesEncoding) {
        throw UsageError("--encoding: a sample is written in one code page, not '" + encoding +
                         "'");
    }
    const std::string path = args.Operands()[0];

    std::string reason;
    const bool bReplace = args.Has("--force");
    if (!qv::WriteSampleLog(
            path.c_str(), kind == "alarm" ? qv::LogKind::kAlarm : qv::LogKind::kEvent, nRevision,
            layout == "legacy" ? qv::RecordLayout::kLegacy : qv::RecordLayout::kCurrent, nRows,
            static_cast<uint64_t>(nSeed), profile, -1, encoding.c_str(), bReplace, reason)) {
        ReportFileError(path, reason == "exists already" && !bReplace
                                  ? "exists already; --force replaces it"
                                  : reason);
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace qvtool
