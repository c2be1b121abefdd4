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
    identity.kind = table.kind == qv::TableKind::kAlarm   ? TableKind::kAlarm
                    : table.kind == qv::TableKind::kEvent ? TableKind::kEvent
                                                          : TableKind::kGeneric;
    identity.nRevision = table.nVersion;
    return true;
}

}  // namespace qvtool
