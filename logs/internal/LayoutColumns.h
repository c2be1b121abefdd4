// The column tables of the two log kinds, as compile-time data (internal). QvLayouts.cpp makes
// the public layout tables of them; the row conversions compile a converter per table, with each
// column's member kind, offset and size known to the compiler.
#ifndef QUORVEL_LOGS_LAYOUTCOLUMNS_H
#define QUORVEL_LOGS_LAYOUTCOLUMNS_H

#include <array>
#include <cstddef>

#include "QvLayouts.h"

namespace qv {
namespace layout {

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

inline constexpr auto kAlarmColumns = WithOffsets(std::array<LayoutColumn, 17>{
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

inline constexpr auto kEventColumns = WithOffsets(std::array<LayoutColumn, 12>{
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

// The first columns that make up version 1 of each kind.
constexpr int kAlarmColumnsV1 = 15;
constexpr int kEventColumnsV1 = 10;

}  // namespace layout
}  // namespace qv

#endif  // QUORVEL_LOGS_LAYOUTCOLUMNS_H
