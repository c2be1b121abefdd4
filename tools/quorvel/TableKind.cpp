#include "TableKind.h"

#include "DbfFloatField.h"
#include "DbfStringField.h"
#include "LgaSchema.h"
#include "LgeSchema.h"
#include "ZDbfFile.h"
#include "ZDbfSchema.h"

namespace qvtool {

namespace {

// Gives the schema's text columns the legacy layout's widths where they differ (from the
// library's layout table).
void Narrow(ZDbfSchema& schema, const qv::LogLayoutTable& layout, int nVersion) {
    for (int i = 0; i < layout.ColumnCount(nVersion); ++i) {
        const unsigned char width = layout.pColumns[i].Width(qv::RecordLayout::kLegacy, nVersion);
        const ZDbfField* pOld = schema.GetField(i);
        if (pOld != nullptr && pOld->GetWidth() != width) {
            schema.SetField(i, new DbfStringField(pOld->GetName(), width, 1));
        }
    }
}

// The library's schemas with the legacy widths. Rows convert by the fields' widths, so the
// inherited conversions write legacy rows from the current build's records.
class LegacyAlarmSchema : public LgaSchema {
  public:
    explicit LegacyAlarmSchema(LGA_SCHEMA_VER ver) : LgaSchema(ver) {}
    void CreateFieldDesc() override {
        LgaSchema::CreateFieldDesc();
        Narrow(*this, qv::AlarmLayout(), GetSchemaVer());
    }
};

class LegacyEventSchema : public LgeSchema {
  public:
    explicit LegacyEventSchema(LGE_SCHEMA_VER ver) : LgeSchema(ver) {}
    void CreateFieldDesc() override {
        LgeSchema::CreateFieldDesc();
        Narrow(*this, qv::EventLayout(), GetSchemaVer());
    }
};

}  // namespace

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

ZDbfSchema* NewLogSchema(TableKind kind, int nRevision, Layout layout) {
    if (kind == TableKind::kAlarm) {
        const LGA_SCHEMA_VER ver = nRevision == 2 ? LGA_SCHEMA_VER_2 : LGA_SCHEMA_VER_1;
        return layout == Layout::kLegacy ? new LegacyAlarmSchema(ver) : new LgaSchema(ver);
    }
    const LGE_SCHEMA_VER ver = nRevision == 2 ? LGE_SCHEMA_VER_2 : LGE_SCHEMA_VER_1;
    return layout == Layout::kLegacy ? new LegacyEventSchema(ver) : new LgeSchema(ver);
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

void UseDotSeparators(ZDbfSchema& schema) {
    for (int i = 0; i < schema.GetSize(); ++i) {
        ZDbfField* pField = schema.GetField(i);
        if (pField != nullptr && pField->IsKindOf(RUNTIME_CLASS(DbfFloatField))) {
            DbfFloatField* pFloat = static_cast<DbfFloatField*>(pField);
            pFloat->m_szDecimalSep[0] = '.';
            pFloat->m_szDecimalSep[1] = '\0';
        }
    }
}

}  // namespace qvtool
