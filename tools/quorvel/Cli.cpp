/*
 * Parses a subcommand's arguments into options and operands, and checks option values, turning
 * every wrong input into a UsageError whose text names the option. An ArgList is built once from
 * argv and then queried through Has, Value and Operands. The number parsers, RequireChoice and
 * EncodingOption then check the strings it returns. ReportFileError and ReportNote write the
 * tool's "quorvel:" lines to standard error.
 */
#include "Cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Commands.h"
#include "Output.h"
#include "QvTextEncoding.h"

namespace qvtool {

namespace {

bool Contains(std::initializer_list<const char*> names, const std::string& name) {
    for (const char* n : names) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

}  // namespace

ArgList::ArgList(int argc, char** argv, std::initializer_list<const char*> valueOptions,
                 std::initializer_list<const char*> flags) {
    bool bOptionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Operands are empty arguments, anything not starting with '-', a lone "-", and everything
        // after "--". A lone "-" never reaches the option lookup.
        if (bOptionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            m_operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOptionsEnded = true;
            continue;
        }
        // Help is recognised before the lookup, so every subcommand accepts it without listing it.
        // After "--" it is an operand like anything else.
        if (arg == "-h" || arg == "--help") {
            m_bHelp = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool bHasValue = false;
        const size_t eq = arg.find('=');
        // Only long options split at '=': "--from=5" gives name "--from" and value "5". "-x=1"
        // stays whole and is refused as an unknown option.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            bHasValue = true;
        }
        if (Contains(valueOptions, name)) {
            if (!bHasValue) {
                // A value option given as the last argument has nothing to take. Otherwise the
                // next argument is taken as it is, even when it starts with '-', so "--from -3"
                // gives "-3".
                if (i + 1 >= argc) {
                    throw UsageError("option " + name + " needs a value");
                }
                value = argv[++i];
            }
            // A repeated option overwrites the earlier value, so the last one wins.
            m_options[name] = value;
        } else if (Contains(flags, name)) {
            if (bHasValue) {
                throw UsageError("option " + name + " takes no value");
            }
            // A flag is stored with an empty value; Has is the only test for it.
            m_options[name] = "";
        } else {
            throw UsageError("unknown option " + name);
        }
    }
}

std::string ArgList::Value(const std::string& name, const std::string& fallback) const {
    const auto it = m_options.find(name);
    return it != m_options.end() ? it->second : fallback;
}

long long ParseInteger(const std::string& text, const char* pszOption, long long min,
                       long long max) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll only sets errno on overflow and never clears it, so a stale ERANGE from an earlier
    // call would reject a good number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // Rejects, in order: an empty text, trailing characters ("12x"), overflow, out-of-range
    // values, and leading whitespace, which strtoll would otherwise skip so that " 5" passed.
    // text.empty() is tested first, so text[0] is only looked at for non-empty text.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < min || value > max ||
        std::strchr(" \t\n", text[0]) != nullptr) {
        throw UsageError(std::string(pszOption) + " wants a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max) + ", not '" + text +
                         "'");
    }
    return value;
}

double ParseSeconds(const std::string& text, const char* pszOption, double min, double max) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // isfinite refuses "inf" and "nan", which strtod accepts, and also refuses the infinity strtod
    // returns on overflow, so errno is not needed here.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < min || value > max ||
        std::strchr(" \t\n", text[0]) != nullptr) {
        throw UsageError(std::string(pszOption) + " wants a number of seconds, not '" + text + "'");
    }
    return value;
}

void RequireChoice(const std::string& text, const char* pszOption,
                   std::initializer_list<const char*> choices) {
    if (Contains(choices, text)) {
        return;
    }
    std::string list;
    for (const char* c : choices) {
        // A comma and blank goes before every choice but the first: {"table", "csv", "jsonl"}
        // lists as "table, csv, jsonl".
        list += list.empty() ? "" : ", ";
        list += c;
    }
    throw UsageError(std::string(pszOption) + " must be one of " + list + ", not '" + text + "'");
}

std::string EncodingOption(const ArgList& args) {
    if (!args.Has("--encoding")) {
        return std::string();
    }
    const std::string name = args.Value("--encoding");
    // An empty name is refused here without asking the library.
    if (name.empty() || !qv::IsKnownEncoding(name)) {
        throw UsageError("--encoding: unknown encoding '" + name +
                         "' (a name iconv knows, such as cp1252, cp437, utf-8; or auto, bytes)");
    }
    return name;
}

void ReportFileError(const std::string& path, const std::string& reason) {
    // The path goes through DisplayText so it is shown the same way as in the tool's other
    // messages.
    std::fprintf(stderr, "quorvel: %s: %s\n", DisplayText(path).c_str(), reason.c_str());
}

void ReportNote(const std::string& text) {
    std::fprintf(stderr, "quorvel: %s\n", text.c_str());
}

}  // namespace qvtool
