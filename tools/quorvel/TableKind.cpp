#include "TableKind.h"

#include "ZDbfSchema.h"

namespace qvtool {

const char* KindName(TableKind kind) {
    switch (kind) {
        case TableKind::kAlarm:
            return "alarm log";
        case TableKind::kEvent:
            return "event log";
        case TableKind::kGeneric:
            break;
    }
    return "generic table";
}

const char* KindPhrase(TableKind kind) {
    switch (kind) {
        case TableKind::kAlarm:
            return "an alarm log";
        case TableKind::kEvent:
            return "an event log";
        case TableKind::kGeneric:
            break;
    }
    return "a generic table";
}

TableKind KindFromWord(const std::string& word) {
    return word == "alarm"   ? TableKind::kAlarm
           : word == "event" ? TableKind::kEvent
                             : TableKind::kGeneric;
}

const char* KindWord(TableKind kind) {
    switch (kind) {
        case TableKind::kAlarm:
            return "alarm";
        case TableKind::kEvent:
            return "event";
        case TableKind::kGeneric:
            break;
    }
    return "generic";
}

bool InspectTable(const std::string& path, qv::TableInfo& table, TableIdentity& identity,
                  std::string& reason) {
    if (!qv::InspectTable(path.c_str(), table, reason)) {
        return false;
    }
    reason = table.FatalReason();
    if (!reason.empty()) {
        return false;
    }
    identity = IdentityOf(table);
    return true;
}

TableIdentity IdentityOf(const qv::TableInfo& table) {
    TableIdentity identity;
    identity.kind = table.kind == qv::TableKind::kAlarm   ? TableKind::kAlarm
                    : table.kind == qv::TableKind::kEvent ? TableKind::kEvent
                                                          : TableKind::kGeneric;
    identity.nRevision = table.nVersion;
    return identity;
}

void ChooseDecoder(const std::string& path, const qv::TableInfo& table,
                   const std::string& requested, qv::TextEncoding& encoding,
                   qv::TextDecoder& decoder) {
    std::string reason;
    bool bChosen = true;
    if (requested.empty()) {
        encoding = table.encoding;  // the inspection decided it already
    } else {
        bChosen = qv::ChooseEncoding(path.c_str(), table.nLanguageDriver, requested.c_str(),
                                     encoding, reason);
    }
    if (!bChosen || !decoder.Open(encoding.name, reason)) {
        // Names were checked when the command line was read; a code page the platform lost
        // since then reads as the default.
        encoding = qv::TextEncoding();
        decoder = qv::TextDecoder();
    }
}

}  // namespace qvtool
