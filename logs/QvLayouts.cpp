#include "QvLayouts.h"

#include <array>
#include <cstring>

#include "LgaSchema.h"
#include "LgeSchema.h"
#include "LogLayout.h"
#include "LogRecords.h"

namespace qv {

namespace {

constexpr int kCurrent = static_cast<int>(RecordLayout::kCurrent);
constexpr int kLegacy = static_cast<int>(RecordLayout::kLegacy);

// A column whose member has the same size in both layouts; offsets are filled in below.
constexpr LayoutColumn Col(const char* name, const char* member, MemberKind kind,
                           unsigned char width, unsigned char decimals, unsigned short size,
                           unsigned char firstVersion = 1) {
    return {name, member, kind, width, width, 0, decimals, firstVersion, {size, size}, {0, 0}};
}

// A text column of the four that the legacy layout narrows.
constexpr LayoutColumn Narrowed(const char* name, const char* member, unsigned char width,
                                unsigned char legacyWidth, unsigned short size,
                                unsigned short legacySize) {
    return {name, member, MemberKind::kText,  width, width, legacyWidth,
            0,    1,      {size, legacySize}, {0, 0}};
}

// The user column: wider in version 2.
constexpr LayoutColumn UserColumn(const char* name, const char* member) {
    return {name, member, MemberKind::kText, 8, 20, 0, 0, 1, {21, 21}, {0, 0}};
}

// The records are byte-packed: each member follows the one before it.
template <size_t N>
constexpr std::array<LayoutColumn, N> WithOffsets(std::array<LayoutColumn, N> cols) {
    unsigned short offset[kRecordLayouts] = {0, 0};
    for (size_t i = 0; i < N; ++i) {
        for (int l = 0; l < kRecordLayouts; ++l) {
            cols[i].nOffset[l] = offset[l];
            offset[l] = static_cast<unsigned short>(offset[l] + cols[i].nSize[l]);
        }
    }
    return cols;
}

template <size_t N>
constexpr unsigned short RecordSize(const std::array<LayoutColumn, N>& cols, int layout) {
    return static_cast<unsigned short>(cols[N - 1].nOffset[layout] + cols[N - 1].nSize[layout]);
}

constexpr auto kAlarmColumns = WithOffsets(std::array<LayoutColumn, 17>{
    Col("Date", "date", MemberKind::kDate, 8, 0, 4),
    Col("Time", "time", MemberKind::kText, 8, 0, 9),
    Col("Militime", "militime", MemberKind::kWord, 5, 0, 2),
    Col("TransType", "transType", MemberKind::kText, 5, 0, 6),
    Narrowed("TagName", "tagName", 255, 40, 256, 41),
    Col("TagValue", "tagValue", MemberKind::kDouble, 20, 10, 8),
    Col("TagType", "tagType", MemberKind::kRaw, 1, 0, 1),
    Col("ThreshVal", "threshVal", MemberKind::kDouble, 20, 10, 8),
    Col("ThreshNum", "threshNum", MemberKind::kWord, 1, 0, 2),
    Col("ThreshLabl", "threshLabel", MemberKind::kText, 20, 0, 21),
    Col("Severity", "severity", MemberKind::kWord, 1, 0, 2),
    Col("DstFlag", "dstFlag", MemberKind::kRaw, 1, 0, 1),
    UserColumn("UserId", "userId"),
    Col("AlarmType", "alarmType", MemberKind::kWord, 1, 0, 2),
    Narrowed("Dscription", "description", 254, 132, 255, 133),
    Col("UserStn", "userStn", MemberKind::kText, 15, 0, 16, 2),
    Col("LoggingStn", "loggingStn", MemberKind::kText, 15, 0, 16, 2),
});

constexpr auto kEventColumns = WithOffsets(std::array<LayoutColumn, 12>{
    Col("Type", "type", MemberKind::kWord, 1, 0, 2),
    Col("Id", "id", MemberKind::kLong, 10, 0, 4),
    Col("Date", "date", MemberKind::kDate, 8, 0, 4),
    Col("Time", "time", MemberKind::kText, 8, 0, 9),
    Col("Militime", "militime", MemberKind::kWord, 5, 0, 2),
    Col("DstFlag", "dstFlag", MemberKind::kRaw, 1, 0, 1),
    Col("Category", "category", MemberKind::kText, 20, 0, 21),
    Narrowed("Source", "source", 31, 20, 32, 21),
    UserColumn("User", "user"),
    // The member spans 600 bytes in the current layout; a row fills at most its first 256.
    Narrowed("Dscrptn", "description", 255, 132, 600, 133),
    Col("UserStn", "userStn", MemberKind::kText, 15, 0, 16, 2),
    Col("LoggingStn", "loggingStn", MemberKind::kText, 15, 0, 16, 2),
});

// The tables agree with the records this build declares.
#if defined(QUORVEL32_LEGACY_LAYOUT) && QUORVEL32_LEGACY_LAYOUT
constexpr int kBuild = kLegacy;
#else
constexpr int kBuild = kCurrent;
#endif
static_assert(kAlarmColumns.size() <= LogRowCache::kMaxColumns &&
                  kEventColumns.size() <= LogRowCache::kMaxColumns,
              "the row cache holds an entry per column");
static_assert(RecordSize(kAlarmColumns, kBuild) == sizeof(ALMEVENT), "alarm layout table");
static_assert(RecordSize(kEventColumns, kBuild) == sizeof(LOGEVENT2), "event layout table");
static_assert(kAlarmColumns[4].nOffset[kBuild] == offsetof(ALMEVENT, tagName), "tagName");
static_assert(kAlarmColumns[14].nOffset[kBuild] == offsetof(ALMEVENT, description), "desc");
static_assert(kAlarmColumns[16].nOffset[kBuild] == offsetof(ALMEVENT, loggingStn), "stn");
static_assert(kEventColumns[7].nOffset[kBuild] == offsetof(LOGEVENT2, source), "source");
static_assert(kEventColumns[9].nOffset[kBuild] == offsetof(LOGEVENT2, description), "desc");
static_assert(kEventColumns[11].nOffset[kBuild] == offsetof(LOGEVENT2, loggingStn), "stn");
static_assert(RecordSize(kAlarmColumns, kCurrent) == 630 &&
                  RecordSize(kAlarmColumns, kLegacy) == 293,
              "alarm record sizes");
static_assert(RecordSize(kEventColumns, kCurrent) == 728 &&
                  RecordSize(kEventColumns, kLegacy) == 250,
              "event record sizes");

const LogLayoutTable kAlarmTable = {
    LogKind::kAlarm,
    "alarm",
    "ALMEVENT",
    kAlarmColumns.data(),
    15,
    17,
    {RecordSize(kAlarmColumns, kCurrent), RecordSize(kAlarmColumns, kLegacy)}};

const LogLayoutTable kEventTable = {
    LogKind::kEvent,
    "event",
    "LOGEVENT2",
    kEventColumns.data(),
    10,
    12,
    {RecordSize(kEventColumns, kCurrent), RecordSize(kEventColumns, kLegacy)}};

// A log schema (LgaSchema or LgeSchema) whose columns get another layout's widths.
template <typename Schema, typename Version>
class SchemaOfLayout : public Schema {
  public:
    SchemaOfLayout(const LogLayoutTable& table, int nVersion, RecordLayout layout)
        : Schema(static_cast<Version>(nVersion)), m_table(table), m_layout(layout) {}
    void CreateFieldDesc() override {
        CreateLogFields(*this, m_table, this->GetSchemaVer(), m_layout);
    }

  private:
    const LogLayoutTable& m_table;
    RecordLayout m_layout;
};

}  // namespace

ZDbfSchema* NewLogSchema(LogKind kind, int nVersion, RecordLayout layout) {
    if (kind == LogKind::kAlarm) {
        return new SchemaOfLayout<LgaSchema, LGA_SCHEMA_VER>(AlarmLayout(), nVersion, layout);
    }
    return new SchemaOfLayout<LgeSchema, LGE_SCHEMA_VER>(EventLayout(), nVersion, layout);
}

RecordLayout BuildLayout() {
    return static_cast<RecordLayout>(kBuild);
}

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
    unsigned n = 1;
    for (int i = 0; i < ColumnCount(nVersion); ++i) {
        n += pColumns[i].Width(layout, nVersion);
    }
    return n;
}

int LogLayoutTable::VersionOfColumnCount(int nColumns) const {
    return nColumns == nColumnsV1 ? 1 : nColumns == nColumnsV2 ? 2 : 0;
}

const LayoutColumn* LogLayoutTable::FindMember(const char* pszMember) const {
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
    return kind == LogKind::kAlarm ? kAlarmTable : kEventTable;
}

}  // namespace qv
