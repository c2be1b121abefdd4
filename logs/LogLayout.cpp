#include "LogLayout.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "ByteOrder.h"
#include "DbfDateField.h"
#include "DbfFloatField.h"
#include "DbfNumericField.h"
#include "DbfStringField.h"
#include "NumberColumn.h"
#include "TextColumn.h"

namespace qv {

namespace {

const unsigned char kRowNotDeleted = ' ';

const CRuntimeClass* ClassFor(LogMember member) {
    switch (member) {
        case LogMember::kDate:
            return RUNTIME_CLASS(DbfDateField);
        case LogMember::kText:
        case LogMember::kRaw:
            return RUNTIME_CLASS(DbfStringField);
        case LogMember::kDouble:
            return RUNTIME_CLASS(DbfFloatField);
        case LogMember::kWord:
        case LogMember::kLong:
            return RUNTIME_CLASS(DbfNumericField);
    }
    return nullptr;
}

int ColumnCount(const LogLayout& layout, int nVersion) {
    return nVersion == 2 ? layout.nColumnsV2 : layout.nColumnsV1;
}

// Large enough for what any field writes into its member: a text of width 255 and its NUL.
struct Scratch {
    unsigned char bytes[256];
};

using Step = LogRowCache::Step;

// How the column converts through the field: the class test (IsKindOf) and the exact type.
Step StepFor(const ZDbfField& field, const LayoutColumn& col) {
    if (!field.IsKindOf(ClassFor(col.member))) {
        return Step::kOther;
    }
    const std::type_info& type = typeid(field);
    switch (col.member) {
        case LogMember::kText:
        case LogMember::kRaw:
            return Step::kText;
        case LogMember::kWord:
        case LogMember::kLong:
            return type == typeid(DbfNumericField) ? Step::kNumeric : Step::kVirtual;
        case LogMember::kDouble:
            return type == typeid(DbfFloatField) ? Step::kFloat : Step::kVirtual;
        case LogMember::kDate:
            return type == typeid(DbfDateField) ? Step::kDate : Step::kVirtual;
    }
    return Step::kOther;
}

// The entry for the field in slot i: the cache's, decided again only when the slot's object or
// its dynamic type changed since the previous row; without a cache, made in local.
const LogRowCache::Entry& EntryOf(LogRowCache* pCache, int i, const ZDbfField& field,
                                  const LayoutColumn& col, LogRowCache::Entry& local) {
    LogRowCache::Entry* pEntry = &local;
    const void* pType = &typeid(field);
    if (pCache != nullptr && i < LogRowCache::kMaxColumns) {
        pEntry = &pCache->entries[i];
        if (pEntry->pField == &field && pEntry->pType == pType) {
            return *pEntry;
        }
    }
    pEntry->pField = &field;
    pEntry->pType = pType;
    pEntry->step = StepFor(field, col);
    pEntry->bWord = col.member == LogMember::kWord;
    pEntry->nOffset = col.nOffset[kBuildLayout];
    pEntry->nSize = col.nSize[kBuildLayout];
    return *pEntry;
}

}  // namespace

void CreateLogFields(ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                     RecordLayout widths) {
    schema.RemoveAllFields();
    const int n = ColumnCount(layout, nVersion);
    for (int i = 0; i < n; ++i) {
        const LayoutColumn& col = layout.pColumns[i];
        const unsigned char width = col.Width(widths, nVersion);
        ZDbfField* pField = nullptr;
        switch (col.member) {
            case LogMember::kDate:
                pField = new DbfDateField(col.pszName);
                break;
            case LogMember::kText:
                pField = new DbfStringField(col.pszName, width, 1);
                break;
            case LogMember::kRaw:
                pField = new DbfStringField(col.pszName, width, 0);
                break;
            case LogMember::kDouble:
                pField = new DbfFloatField(col.pszName, width, col.nDecimals);
                break;
            case LogMember::kWord:
            case LogMember::kLong:
                pField = new DbfNumericField(col.pszName, width, col.nDecimals);
                break;
        }
        schema.SetField(i, pField);
    }
}

int CheckLogField(ZDbfSchema& schema, const LogLayout& layout, int index) {
    ZDbfField* pField = schema.GetField(index);
    if (pField == nullptr || index < 0 || index >= layout.nColumnsV2) {
        return 0;
    }
    const LayoutColumn& col = layout.pColumns[index];
    if (!pField->IsKindOf(ClassFor(col.member))) {
        return 0;
    }
    if (col.member == LogMember::kText || col.member == LogMember::kRaw) {
        static_cast<DbfStringField*>(pField)->m_bText = col.member == LogMember::kText ? 1 : 0;
    }
    return 1;
}

void ReadLogRow(const ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                LogRowCache* pCache, unsigned char*& cursor, void* pRecord) {
    const unsigned char* const row = cursor;
    cursor += 1;  // the deletion flag: a row marked deleted converts like any other
    unsigned char* record = static_cast<unsigned char*>(pRecord);
    const int n = std::min(ColumnCount(layout, nVersion), schema.GetSize());
    LogRowCache::Entry local;
    // The C runtime's decimal point and rounding, asked at the row's first float column.
    bool bFloatEnvironment = false;
    char radix = '\0';
    bool bRoundsToNearest = false;
    for (int i = 0; i < n; ++i) {
        ZDbfField* pField = static_cast<ZDbfField*>(schema.GetAt(i));
        if (pField == nullptr) {
            continue;
        }
        const LogRowCache::Entry& entry = EntryOf(pCache, i, *pField, layout.pColumns[i], local);
        unsigned char* member = record + entry.nOffset;
        const size_t width = pField->GetWidth();
        // The inline conversions are the field classes' own (NumberColumn.h, TextColumn.h): a
        // text they leave to the C library goes to the field's own conversion, called directly.
        switch (entry.step) {
            case Step::kText: {
                // DbfStringField::ReadFromBufferBounded (not virtual) without the call.
                if (static_cast<DbfStringField*>(pField)->m_bText == 1) {
                    ReadTextColumnInRow(cursor, width, static_cast<size_t>(cursor - row), member,
                                        entry.nSize);
                } else {
                    ReadRawColumn(cursor, width, member, entry.nSize);
                }
                cursor += width;
                break;
            }
            case Step::kNumeric: {
                LONG value = 0;
                if (ParseNumericColumn(cursor, width, value)) {
                    cursor += width;
                } else {
                    static_cast<DbfNumericField*>(pField)->DbfNumericField::ReadFromBuffer(cursor,
                                                                                           &value);
                }
                if (entry.bWord) {
                    StoreUnaligned<WORD>(member,
                                         static_cast<WORD>(static_cast<uint32_t>(value) & 0xFFFF));
                } else {
                    StoreUnaligned<LONG>(member, value);
                }
                break;
            }
            case Step::kFloat: {
                DbfFloatField* pFloat = static_cast<DbfFloatField*>(pField);
                if (!bFloatEnvironment) {
                    radix = QvNumericRadix();
                    bRoundsToNearest = RoundsToNearest();
                    bFloatEnvironment = true;
                }
                double value;
                if (ParseFloatColumn(
                        cursor, width,
                        PlainFloatReading(pFloat->m_szDecimalSep[0], radix, bRoundsToNearest),
                        value)) {
                    StoreUnaligned<double>(member, value);
                    cursor += width;
                } else {
                    pFloat->DbfFloatField::ReadFromBuffer(cursor, member);
                }
                break;
            }
            case Step::kDate:
                static_cast<DbfDateField*>(pField)->DbfDateField::ReadFromBuffer(cursor, member);
                break;
            case Step::kVirtual:
                if (entry.bWord) {
                    LONG value = 0;
                    pField->ReadFromBuffer(cursor, &value);
                    StoreUnaligned<WORD>(member,
                                         static_cast<WORD>(static_cast<uint32_t>(value) & 0xFFFF));
                } else {
                    pField->ReadFromBuffer(cursor, member);
                }
                break;
            case Step::kOther: {
                Scratch scratch;
                pField->ReadFromBuffer(cursor, scratch.bytes);
                break;
            }
        }
    }
}

void WriteLogRow(const ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                 LogRowCache* pCache, unsigned char*& cursor, const void* pRecord) {
    *cursor++ = kRowNotDeleted;
    const unsigned char* record = static_cast<const unsigned char*>(pRecord);
    const int n = std::min(ColumnCount(layout, nVersion), schema.GetSize());
    LogRowCache::Entry local;
    for (int i = 0; i < n; ++i) {
        ZDbfField* pField = static_cast<ZDbfField*>(schema.GetAt(i));
        if (pField == nullptr) {
            continue;
        }
        const LogRowCache::Entry& entry = EntryOf(pCache, i, *pField, layout.pColumns[i], local);
        const unsigned char* member = record + entry.nOffset;
        if (entry.step == Step::kOther) {
            Scratch scratch = {};
            pField->WriteToBuffer(cursor, scratch.bytes);
            continue;
        }
        if (entry.step == Step::kText) {
            static_cast<DbfStringField*>(pField)->WriteToBufferBounded(cursor, member, entry.nSize);
            continue;
        }
        // The field only reads the member; copy it so that no const is cast away. A WORD member
        // goes to the field as the LONG it converts.
        unsigned char value[8];
        if (entry.bWord) {
            const LONG widened = LoadUnaligned<WORD>(member);
            std::memcpy(value, &widened, sizeof widened);
        } else {
            std::memcpy(value, member, entry.nSize);
        }
        // The exact classes are called directly; a host's derived class through its own slot.
        switch (entry.step) {
            case Step::kNumeric:
                static_cast<DbfNumericField*>(pField)->DbfNumericField::WriteToBuffer(cursor,
                                                                                      value);
                break;
            case Step::kFloat:
                static_cast<DbfFloatField*>(pField)->DbfFloatField::WriteToBuffer(cursor, value);
                break;
            case Step::kDate:
                static_cast<DbfDateField*>(pField)->DbfDateField::WriteToBuffer(cursor, value);
                break;
            default:
                pField->WriteToBuffer(cursor, value);
                break;
        }
    }
}

}  // namespace qv
