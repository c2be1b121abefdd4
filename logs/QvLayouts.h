// The column layouts of the alarm and event logs, as data: for each column its name in the
// table, the member of the host record it converts into, its type, its widths in the current and
// in the legacy layout, the versions it belongs to, and where its member lies in each layout's
// record. The schemas build and check tables from these tables; tools, bindings and tests read
// the same tables, so a layout is written down once.
//
// Both layouts are described whichever layout this build converts into (BuildLayout()): a
// current-layout program can tell what a legacy table or record looks like.
#ifndef QUORVEL_LOGS_QVLAYOUTS_H
#define QUORVEL_LOGS_QVLAYOUTS_H

#include <cstddef>

#include "QvPlatform.h"

class ZDbfSchema;

namespace qv {

// The two record layouts. The legacy one has four text columns narrower (and with them the
// records smaller); everything else is the same.
enum class RecordLayout : int { kCurrent = 0, kLegacy = 1 };
constexpr int kRecordLayouts = 2;

// The layout this build of the library converts rows into (ALMEVENT and LOGEVENT2 as the build
// declares them).
QV_API RecordLayout BuildLayout();

// How a column's value sits in the host record.
enum class MemberKind : unsigned char {
    kDate,    // TIME32 (seconds since 1970 UTC), 'D' column
    kText,    // NUL-terminated char array, 'C' column in text mode
    kRaw,     // one raw byte, 'C' column of width 1 in raw mode
    kDouble,  // double, 'F' column
    kWord,    // WORD, 'N' column
    kLong,    // LONG (signed 32-bit), 'N' column
};

// The type letter of the column a member kind converts from: 'D', 'C', 'F' or 'N'.
QV_API char TypeLetterOf(MemberKind kind);

struct LayoutColumn {
    const char* pszName;                     // the column's name in the table ("TagName")
    const char* pszMember;                   // the record member it converts into ("tagName")
    MemberKind member;                       // and how the member holds the value
    unsigned char nWidthV1;                  // width in a version-1 table of the current layout
    unsigned char nWidthV2;                  // width in a version-2 table of the current layout
    unsigned char nLegacyWidth;              // width in the legacy layout where it differs, else 0
    unsigned char nDecimals;                 // decimal count ('F' columns)
    unsigned char nFirstVersion;             // 1: in both versions; 2: in version 2 only
    unsigned short nSize[kRecordLayouts];    // bytes of the member, per layout
    unsigned short nOffset[kRecordLayouts];  // of the member in the record, per layout

    // The column's width in a table of that layout and version (2, or 1 for any other value).
    unsigned char Width(RecordLayout layout, int nVersion) const {
        if (layout == RecordLayout::kLegacy && nLegacyWidth != 0) {
            return nLegacyWidth;
        }
        return nVersion == 2 ? nWidthV2 : nWidthV1;
    }
    bool InVersion(int nVersion) const { return nVersion >= nFirstVersion; }
};

enum class LogKind : int { kAlarm = 0, kEvent = 1 };

struct QV_API LogLayoutTable {
    LogKind kind;
    const char* pszKind;    // "alarm" or "event"
    const char* pszRecord;  // "ALMEVENT" or "LOGEVENT2"
    const LayoutColumn* pColumns;
    int nColumnsV1;                              // the first nColumnsV1 columns make up version 1
    int nColumnsV2;                              // all columns: version 2
    unsigned short nRecordSize[kRecordLayouts];  // sizeof the record, per layout

    // Columns of a version (2, or 1 for any other value).
    int ColumnCount(int nVersion) const { return nVersion == 2 ? nColumnsV2 : nColumnsV1; }
    // Bytes of a row: the deletion flag and the columns' widths.
    unsigned RowLength(RecordLayout layout, int nVersion) const;
    // The version whose column count is nColumns (15 or 17 alarm, 10 or 12 event), else 0.
    int VersionOfColumnCount(int nColumns) const;
    // The column whose member is named pszMember, or null.
    const LayoutColumn* FindMember(const char* pszMember) const;
};

QV_API const LogLayoutTable& AlarmLayout();
QV_API const LogLayoutTable& EventLayout();
QV_API const LogLayoutTable& LayoutOf(LogKind kind);

// A new schema (an LgaSchema or LgeSchema; the caller owns it, or hands it to a table file) of
// that kind and version whose CreateFieldDesc builds the columns with the widths of layout:
// with RecordLayout::kLegacy the current build writes tables a legacy host reads in full. Rows
// convert with the columns' widths, each value cut to its member where a column is wider.
QV_API ZDbfSchema* NewLogSchema(LogKind kind, int nVersion, RecordLayout layout);

}  // namespace qv

#endif  // QUORVEL_LOGS_QVLAYOUTS_H
