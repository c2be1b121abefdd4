/*
 * Builds the alarm and event layout tables from the shared column arrays. Compile-time assertions
 * tie those tables to the ALMEVENT and LOGEVENT2 records that this build declares. Lookups answer
 * column counts, row lengths, versions and members from the tables. NewLogSchema returns a log
 * schema whose field descriptors are built from a layout table with the widths of a chosen layout.
 */
#include "QvLayouts.h"

#include <array>
#include <cstring>

#include "LayoutColumns.h"
#include "LgaSchema.h"
#include "LgeSchema.h"
#include "LogLayout.h"
#include "LogRecords.h"

namespace qv {

namespace {

using layout::kAlarmColumns;
using layout::kCurrent;
using layout::kEventColumns;
using layout::kLegacy;
using layout::RecordSize;

// The tables agree with the records this build declares.
#if defined(QUORVEL32_LEGACY_LAYOUT) && QUORVEL32_LEGACY_LAYOUT
constexpr int kBuild = kLegacy;
#else
// kBuild indexes the per-layout nOffset and nSize arrays. BuildLayout casts it to RecordLayout, so
// layout::kCurrent and kLegacy must have the same values as RecordLayout::kCurrent and kLegacy.
constexpr int kBuild = kCurrent;
#endif
static_assert(kAlarmColumns.size() <= LogRowCache::kMaxColumns &&
                  kEventColumns.size() <= LogRowCache::kMaxColumns,
              "the row cache holds an entry per column");
// Only the build's own layout can be checked against the real structs: its total size and a sample
// of member offsets.
static_assert(RecordSize(kAlarmColumns, kBuild) == sizeof(ALMEVENT), "alarm layout table");
static_assert(RecordSize(kEventColumns, kBuild) == sizeof(LOGEVENT2), "event layout table");
static_assert(kAlarmColumns[4].nOffset[kBuild] == offsetof(ALMEVENT, tagName), "tagName");
static_assert(kAlarmColumns[14].nOffset[kBuild] == offsetof(ALMEVENT, description), "desc");
static_assert(kAlarmColumns[16].nOffset[kBuild] == offsetof(ALMEVENT, loggingStn), "stn");
static_assert(kEventColumns[7].nOffset[kBuild] == offsetof(LOGEVENT2, source), "source");
static_assert(kEventColumns[9].nOffset[kBuild] == offsetof(LOGEVENT2, description), "desc");
static_assert(kEventColumns[11].nOffset[kBuild] == offsetof(LOGEVENT2, loggingStn), "stn");
// Both layouts' sizes are pinned whichever layout is built, so the layout that is not compiled is
// checked as well.
static_assert(RecordSize(kAlarmColumns, kCurrent) == 630 &&
                  RecordSize(kAlarmColumns, kLegacy) == 293,
              "alarm record sizes");
static_assert(RecordSize(kEventColumns, kCurrent) == 728 &&
                  RecordSize(kEventColumns, kLegacy) == 250,
              "event record sizes");

// The fields in order are kind, name, record name, columns, version-1 column count, version-2
// column count, and record size per layout (current, legacy).
const LogLayoutTable kAlarmTable = {
    LogKind::kAlarm,
    "alarm",
    "ALMEVENT",
    kAlarmColumns.data(),
    layout::kAlarmColumnsV1,
    17,
    {RecordSize(kAlarmColumns, kCurrent), RecordSize(kAlarmColumns, kLegacy)}};

const LogLayoutTable kEventTable = {
    LogKind::kEvent,
    "event",
    "LOGEVENT2",
    kEventColumns.data(),
    layout::kEventColumnsV1,
    12,
    {RecordSize(kEventColumns, kCurrent), RecordSize(kEventColumns, kLegacy)}};

// A log schema (LgaSchema or LgeSchema) whose columns get another layout's widths.
template <typename Schema, typename Version>
class SchemaOfLayout : public Schema {
  public:
    // The integer version is cast to the schema's own version enum type.
    SchemaOfLayout(const LogLayoutTable& table, int nVersion, RecordLayout layout)
        : Schema(static_cast<Version>(nVersion)), m_table(table), m_layout(layout) {}
    // Builds the fields from the layout table with the schema's version and the chosen layout's
    // widths, replacing the schema's own field descriptions.
    void CreateFieldDesc() override {
        CreateLogFields(*this, m_table, this->GetSchemaVer(), m_layout);
    }

  private:
    const LogLayoutTable& m_table;
    RecordLayout m_layout;
};

}  // namespace

// Every kind other than kAlarm gets the event schema. The caller owns the returned object.
ZDbfSchema* NewLogSchema(LogKind kind, int nVersion, RecordLayout layout) {
    if (kind == LogKind::kAlarm) {
        return new SchemaOfLayout<LgaSchema, LGA_SCHEMA_VER>(AlarmLayout(), nVersion, layout);
    }
    return new SchemaOfLayout<LgeSchema, LGE_SCHEMA_VER>(EventLayout(), nVersion, layout);
}

RecordLayout BuildLayout() {
    return static_cast<RecordLayout>(kBuild);
}

// kText and kRaw both map to 'C'. The '\0' return is reached only by a value outside the enum.
char TypeLetterOf(MemberKind kind) {
    switch (kind) {
        case MemberKind::kDate:
            return 'D';
        case MemberKind::kText:
        case MemberKind::kRaw:
            return 'C';
        case MemberKind::kDouble:
            return 'F';
        case MemberKind::kWord:
        case MemberKind::kLong:
            return 'N';
    }
    return '\0';
}

unsigned LogLayoutTable::RowLength(RecordLayout layout, int nVersion) const {
    // Starts at 1 for the deletion flag. For example, two columns of widths 8 and 10 give a row
    // length of 19.
    unsigned n = 1;
    for (int i = 0; i < ColumnCount(nVersion); ++i) {
        n += pColumns[i].Width(layout, nVersion);
    }
    return n;
}

int LogLayoutTable::VersionOfColumnCount(int nColumns) const {
    // Any count that matches neither version gives 0, which callers can treat as an unknown
    // revision.
    return nColumns == nColumnsV1 ? 1 : nColumns == nColumnsV2 ? 2 : 0;
}

const LayoutColumn* LogLayoutTable::FindMember(const char* pszMember) const {
    // Searches every version-2 column, so members that exist only in version 2 are found too. The
    // first match wins.
    for (int i = 0; i < nColumnsV2; ++i) {
        if (std::strcmp(pColumns[i].pszMember, pszMember) == 0) {
            return &pColumns[i];
        }
    }
    return nullptr;
}

const LogLayoutTable& AlarmLayout() {
    return kAlarmTable;
}

const LogLayoutTable& EventLayout() {
    return kEventTable;
}

const LogLayoutTable& LayoutOf(LogKind kind) {
    // Every kind other than kAlarm gets the event table.
    return kind == LogKind::kAlarm ? kAlarmTable : kEventTable;
}

}  // namespace qv
