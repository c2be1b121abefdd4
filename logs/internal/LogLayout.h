// The column layout of a log table and the row conversions driven by it. Internal: the alarm and
// event schemas are one design that differs only in their layout tables, and this is that design.
//
// A layout (QvLayouts.h) lists the columns in order with their field class, widths, text mode and
// the member of the host record each converts into. Conversions are bounded by the member: a table
// whose column is wider than the build's member (a current-layout table read by the legacy build)
// is read with each value cut to its member, and a row is never filled from outside a member.
#ifndef QUORVEL_LOGS_LOGLAYOUT_H
#define QUORVEL_LOGS_LOGLAYOUT_H

#include "QvLayouts.h"
#include "ZDbfSchema.h"

namespace qv {

using LogMember = MemberKind;
using LogLayout = LogLayoutTable;

// The layout this build converts into, as an index of LayoutColumn's per-layout arrays.
#if defined(QUORVEL32_LEGACY_LAYOUT) && QUORVEL32_LEGACY_LAYOUT
constexpr int kBuildLayout = static_cast<int>(RecordLayout::kLegacy);
#else
constexpr int kBuildLayout = static_cast<int>(RecordLayout::kCurrent);
#endif

// Builds the fields of the layout's version (2: all columns, any other value: version 1) into
// the schema, replacing what it held.
// The columns get the widths of the layout widths (this build's unless told otherwise).
void CreateLogFields(ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                     RecordLayout widths = static_cast<RecordLayout>(kBuildLayout));

// Tests the field the base schema just stored at index against the layout: its class must be the
// one the column's member needs; a text or raw column gets its mode set. Returns 1 to accept.
// An index past the last column is refused.
int CheckLogField(ZDbfSchema& schema, const LogLayout& layout, int index);

// What a schema remembers between rows: for each column, the field last seen in its slot, that
// field's dynamic type, and how a row converts through it. A slot that holds another object, or
// an object of another type at the same address (a field deleted and a new one made), is looked
// at again; what the type decides cannot change while the type stays. Every layout has at most
// kMaxColumns columns.
struct LogRowCache {
    static constexpr int kMaxColumns = 17;
    // How a column converts, decided per field type.
    enum class Step : unsigned char {
        kSkip,     // the slot holds no field: nothing converts, the row's cursor stays
        kOther,    // the field's class is not the member's: through a scratch value
        kText,     // a string field (or a host's class derived from it): the bounded copy
        kNumeric,  // exactly DbfNumericField: its conversion inline
        kFloat,    // exactly DbfFloatField: its conversion inline
        kDate,     // exactly DbfDateField: its conversion without the virtual call
        kVirtual,  // a host's class derived from the member's: its own (virtual) conversion
    };
    // Plain data: a cache is made value-initialised (LogRowCache()), every slot remembered as
    // empty and converting as kSkip, which the first row decides again. The slots, their types
    // and the steps are arrays of their own so that a row compares each as one run.
    struct Entry {
        ZDbfField* pField;       // the slot's object as a field; null for an empty slot
        bool bWord;              // the member is a WORD (the field converts a LONG)
        unsigned short nOffset;  // of the member in this build's record
        unsigned short nSize;    // of the member
    };
    const CObject* slots[kMaxColumns];  // what each slot held when its entry was made
    const void* types[kMaxColumns];     // that object's first word, its class's virtual table
    Step steps[kMaxColumns];
    Entry entries[kMaxColumns];
};

// Converts a row into the record and back, visiting the columns of the version (2: all, else
// version 1). An index that holds no field is skipped and the cursor stays where it is; a field
// of another class than the column needs converts through a scratch value, so neither the row
// nor the record is touched outside the column and the member. pCache may be null.
void ReadLogRow(const ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                LogRowCache* pCache, unsigned char*& cursor, void* pRecord);
void WriteLogRow(const ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                 LogRowCache* pCache, unsigned char*& cursor, const void* pRecord);

}  // namespace qv

#endif  // QUORVEL_LOGS_LOGLAYOUT_H
