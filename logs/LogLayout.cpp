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

// The C runtime's decimal point and rounding, asked at a row's first float column (the locale and
// the rounding cannot change within a row): whether a field's separator reads and writes in the
// plain form (PlainFloatReading).
class RowFloatEnvironment {
  public:
    bool Plain(const DbfFloatField& field) {
        if (!m_bKnown) {
            m_radix = QvNumericRadix();
            m_bRoundsToNearest = RoundsToNearest();
            m_bKnown = true;
        }
        return PlainFloatReading(field.m_szDecimalSep[0], m_radix, m_bRoundsToNearest);
    }

  private:
    bool m_bKnown = false;
    char m_radix = '\0';
    bool m_bRoundsToNearest = false;
};

// Brings the entries of the first n slots up to date: an entry is decided again only when its
// slot holds another object, or an object of another dynamic type, than the entry was made for.
void Refresh(LogRowCache::Entry* entries, const ZDbfSchema& schema, const LogLayout& layout,
             int first, int n) {
    for (int i = first; i < n; ++i) {
        ZDbfField* pField = static_cast<ZDbfField*>(schema.GetAt(i));
        LogRowCache::Entry& e = entries[i];
        if (pField == e.pField && (pField == nullptr || &typeid(*pField) == e.pType)) {
            continue;
        }
        e.pField = pField;
        e.pType = pField != nullptr ? &typeid(*pField) : nullptr;
        const LayoutColumn& col = layout.pColumns[i];
        e.step = pField != nullptr ? StepFor(*pField, col) : Step::kSkip;
        e.bWord = col.member == LogMember::kWord;
        e.nOffset = col.nOffset[kBuildLayout];
        e.nSize = col.nSize[kBuildLayout];
    }
}

// The entries a row converts by: the schema's cache, or (when it could not be made) local, made
// here.
LogRowCache::Entry* EntriesFor(LogRowCache* pCache, LogRowCache& local) {
    if (pCache != nullptr) {
        return pCache->entries;
    }
    local = LogRowCache();
    return local.entries;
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

// Both conversions look at the slots once, before the row's first column, and convert by the
// entries after. A host's own class (kOther, kVirtual) runs its code in the middle of the row, and
// that code may change the schema: the slots after it are looked at again.
void ReadLogRow(const ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                LogRowCache* pCache, unsigned char*& cursor, void* pRecord) {
    const unsigned char* const row = cursor;
    unsigned char* at = cursor + 1;  // past the deletion flag: a deleted row converts as any other
    unsigned char* record = static_cast<unsigned char*>(pRecord);
    int n = std::min(ColumnCount(layout, nVersion), schema.GetSize());
    LogRowCache local;
    LogRowCache::Entry* const entries = EntriesFor(pCache, local);
    Refresh(entries, schema, layout, 0, n);
    RowFloatEnvironment floats;
    for (int i = 0; i < n; ++i) {
        const LogRowCache::Entry& entry = entries[i];
        ZDbfField* const pField = entry.pField;
        unsigned char* const member = record + entry.nOffset;
        // The inline conversions are the field classes' own (NumberColumn.h, TextColumn.h): a
        // text they leave to the C library goes to the field's own conversion, called directly.
        switch (entry.step) {
            case Step::kSkip:
                break;
            case Step::kText: {
                // DbfStringField::ReadFromBufferBounded (not virtual) without the call.
                const size_t width = pField->GetWidth();
                if (static_cast<DbfStringField*>(pField)->m_bText == 1) {
                    ReadTextColumnInRow(at, width, static_cast<size_t>(at - row), member,
                                        entry.nSize);
                } else {
                    ReadRawColumn(at, width, member, entry.nSize);
                }
                at += width;
                break;
            }
            case Step::kNumeric: {
                LONG value = 0;
                if (const size_t width = pField->GetWidth(); ParseNumericColumn(at, width, value)) {
                    at += width;
                } else {
                    static_cast<DbfNumericField*>(pField)->DbfNumericField::ReadFromBuffer(at,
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
                const size_t width = pFloat->GetWidth();
                double value;
                if (ParseFloatColumn(at, width, floats.Plain(*pFloat), value)) {
                    StoreUnaligned<double>(member, value);
                    at += width;
                } else {
                    pFloat->DbfFloatField::ReadFromBuffer(at, member);
                }
                break;
            }
            case Step::kDate:
                static_cast<DbfDateField*>(pField)->DbfDateField::ReadFromBuffer(at, member);
                break;
            case Step::kVirtual:
            case Step::kOther:
                if (entry.step == Step::kOther) {
                    Scratch scratch;
                    pField->ReadFromBuffer(at, scratch.bytes);
                } else if (entry.bWord) {
                    LONG value = 0;
                    pField->ReadFromBuffer(at, &value);
                    StoreUnaligned<WORD>(member,
                                         static_cast<WORD>(static_cast<uint32_t>(value) & 0xFFFF));
                } else {
                    pField->ReadFromBuffer(at, member);
                }
                n = std::min(n, schema.GetSize());
                Refresh(entries, schema, layout, i + 1, n);
                break;
        }
    }
    cursor = at;
}

void WriteLogRow(const ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                 LogRowCache* pCache, unsigned char*& cursor, const void* pRecord) {
    unsigned char* at = cursor;
    *at++ = kRowNotDeleted;
    const unsigned char* record = static_cast<const unsigned char*>(pRecord);
    int n = std::min(ColumnCount(layout, nVersion), schema.GetSize());
    LogRowCache local;
    LogRowCache::Entry* const entries = EntriesFor(pCache, local);
    Refresh(entries, schema, layout, 0, n);
    RowFloatEnvironment floats;
    for (int i = 0; i < n; ++i) {
        const LogRowCache::Entry& entry = entries[i];
        ZDbfField* const pField = entry.pField;
        const unsigned char* const member = record + entry.nOffset;
        switch (entry.step) {
            case Step::kSkip:
                continue;
            case Step::kText: {
                // DbfStringField::WriteToBufferBounded (not virtual), the short columns inline.
                DbfStringField* pString = static_cast<DbfStringField*>(pField);
                const size_t width = pString->GetWidth();
                if (WriteTextColumnInRow(member, entry.nSize, width, pString->m_bText == 1, at)) {
                    at += width;
                } else {
                    pString->WriteToBufferBounded(at, member, entry.nSize);
                }
                continue;
            }
            case Step::kFloat: {
                // DbfFloatField::WriteToBuffer's usual text inline (NumberColumn.h); any other
                // value goes to the field's own conversion, called directly.
                DbfFloatField* pFloat = static_cast<DbfFloatField*>(pField);
                const size_t width = pFloat->GetWidth();
                double value = LoadUnaligned<double>(member);
                if (floats.Plain(*pFloat) &&
                    FormatFloatColumn(value, width, pFloat->GetDecimals(), at)) {
                    at += width;
                } else {
                    pFloat->DbfFloatField::WriteToBuffer(at, &value);
                }
                continue;
            }
            case Step::kOther: {
                Scratch scratch = {};
                pField->WriteToBuffer(at, scratch.bytes);
                n = std::min(n, schema.GetSize());
                Refresh(entries, schema, layout, i + 1, n);
                continue;
            }
            case Step::kNumeric: {
                // DbfNumericField::WriteToBuffer inline; a WORD member as the LONG it converts.
                const LONG value =
                    entry.bWord ? LONG{LoadUnaligned<WORD>(member)} : LoadUnaligned<LONG>(member);
                const size_t width = pField->GetWidth();
                FormatNumericColumn(value, width, at);
                at += width;
                continue;
            }
            case Step::kDate:
            case Step::kVirtual:
                break;
        }
        // The field only reads the member; copy it so that no const is cast away. A WORD member
        // goes to the field as the LONG it converts.
        unsigned char value[8];
        if (entry.bWord) {
            const LONG widened = LoadUnaligned<WORD>(member);
            std::memcpy(value, &widened, sizeof widened);
        } else {
            std::memcpy(value, member, std::min<size_t>(entry.nSize, sizeof value));
        }
        // The exact classes are called directly; a host's derived class through its own slot.
        if (entry.step == Step::kDate) {
            static_cast<DbfDateField*>(pField)->DbfDateField::WriteToBuffer(at, value);
        } else {
            pField->WriteToBuffer(at, value);
            n = std::min(n, schema.GetSize());
            Refresh(entries, schema, layout, i + 1, n);
        }
    }
    cursor = at;
}

}  // namespace qv
