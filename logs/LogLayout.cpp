#include "LogLayout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "ByteOrder.h"
#include "DbfDateField.h"
#include "DbfFloatField.h"
#include "DbfNumericField.h"
#include "DbfStringField.h"
#include "LayoutColumns.h"
#include "NumberColumn.h"
#include "TextColumn.h"

// Inlined into the compiled rows, where each member's offset and size are constants.
#define QV_STEP __attribute__((always_inline)) inline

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
    QV_STEP bool Plain(const DbfFloatField& field) {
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

// The field's dynamic type as its first word, the address of its class's virtual table: two
// objects of one class share it, objects of two classes never do. Compared instead of typeid,
// which would also test the pointer and load the type's record.
QV_STEP const void* TypeWordOf(const ZDbfField* pField) {
    const void* word;
    std::memcpy(&word, static_cast<const void*>(pField), sizeof word);
    return word;
}

// Whether the cache still describes what slot i holds: the same object, of the same type.
QV_STEP bool SlotHolds(const LogRowCache& cache, int i, const CObject* pSlot) {
    return pSlot == cache.slots[i] &&
           (pSlot == nullptr || TypeWordOf(static_cast<const ZDbfField*>(pSlot)) == cache.types[i]);
}

// Brings the entries of the first n slots up to date: an entry is decided again only when its
// slot holds another object, or an object of another dynamic type, than the entry was made for.
void Refresh(LogRowCache& cache, const ZDbfSchema& schema, const LogLayout& layout, int first,
             int n) {
    for (int i = first; i < n; ++i) {
        const CObject* pSlot = schema.GetAt(i);
        if (SlotHolds(cache, i, pSlot)) {
            continue;
        }
        ZDbfField* pField = static_cast<ZDbfField*>(schema.GetAt(i));
        cache.slots[i] = pSlot;
        cache.types[i] = pField != nullptr ? TypeWordOf(pField) : nullptr;
        const LayoutColumn& col = layout.pColumns[i];
        cache.steps[i] = pField != nullptr ? StepFor(*pField, col) : Step::kSkip;
        LogRowCache::Entry& e = cache.entries[i];
        e.pField = pField;
        e.bWord = col.member == LogMember::kWord;
        e.nOffset = col.nOffset[kBuildLayout];
        e.nSize = col.nSize[kBuildLayout];
    }
}

// The cache a row converts by: the schema's, or (when it could not be made) local, made here.
LogRowCache& CacheFor(LogRowCache* pCache, LogRowCache& local) {
    if (pCache != nullptr) {
        return *pCache;
    }
    local = LogRowCache();
    return local;
}

// One column's conversion for each inline step, shared by the general loop and the compiled
// rows. at is the column's first byte and moves past it; the inline conversions are the field
// classes' own (NumberColumn.h, TextColumn.h): a text they leave to the C library goes to the
// field's own conversion, called directly.

// DbfStringField::ReadFromBufferBounded (not virtual) without the call.
QV_STEP void ReadTextStep(ZDbfField* pField, const unsigned char* row, unsigned char*& at,
                          unsigned char* member, size_t nSize) {
    const size_t width = pField->GetWidth();
    if (static_cast<DbfStringField*>(pField)->m_bText == 1) {
        ReadTextColumnInRow(at, width, static_cast<size_t>(at - row), member, nSize);
    } else {
        ReadRawColumn(at, width, member, nSize);
    }
    at += width;
}

QV_STEP void ReadNumericStep(ZDbfField* pField, unsigned char*& at, unsigned char* member,
                             bool bWord) {
    LONG value = 0;
    const size_t width = pField->GetWidth();
    if (width == 1 && IsDecimalDigit(*at)) {
        value = *at - '0';  // the one-digit columns (kinds, levels, flags) without the scan
        at += 1;
    } else if (ParseNumericColumn(at, width, value)) {
        at += width;
    } else {
        static_cast<DbfNumericField*>(pField)->DbfNumericField::ReadFromBuffer(at, &value);
    }
    if (bWord) {
        StoreUnaligned<WORD>(member, static_cast<WORD>(static_cast<uint32_t>(value) & 0xFFFF));
    } else {
        StoreUnaligned<LONG>(member, value);
    }
}

QV_STEP void ReadFloatStep(ZDbfField* pField, unsigned char*& at, unsigned char* member,
                           RowFloatEnvironment& floats) {
    DbfFloatField* pFloat = static_cast<DbfFloatField*>(pField);
    const size_t width = pFloat->GetWidth();
    double value;
    if (ParseFloatColumn(at, width, floats.Plain(*pFloat), value)) {
        StoreUnaligned<double>(member, value);
        at += width;
    } else {
        pFloat->DbfFloatField::ReadFromBuffer(at, member);
    }
}

QV_STEP void ReadDateStep(ZDbfField* pField, unsigned char*& at, unsigned char* member) {
    static_cast<DbfDateField*>(pField)->DbfDateField::ReadFromBuffer(at, member);
}

// DbfStringField::WriteToBufferBounded (not virtual), the short columns inline.
QV_STEP void WriteTextStep(ZDbfField* pField, const unsigned char* member, size_t nSize,
                           unsigned char*& at) {
    DbfStringField* pString = static_cast<DbfStringField*>(pField);
    const size_t width = pString->GetWidth();
    if (WriteTextColumnInRow(member, nSize, width, pString->m_bText == 1, at)) {
        at += width;
    } else {
        pString->WriteToBufferBounded(at, member, nSize);
    }
}

// DbfFloatField::WriteToBuffer's usual text inline (NumberColumn.h); any other value goes to the
// field's own conversion, called directly.
QV_STEP void WriteFloatStep(ZDbfField* pField, const unsigned char* member,
                            RowFloatEnvironment& floats, unsigned char*& at) {
    DbfFloatField* pFloat = static_cast<DbfFloatField*>(pField);
    const size_t width = pFloat->GetWidth();
    double value = LoadUnaligned<double>(member);
    if (floats.Plain(*pFloat) && FormatFloatColumn(value, width, pFloat->GetDecimals(), at)) {
        at += width;
    } else {
        pFloat->DbfFloatField::WriteToBuffer(at, &value);
    }
}

// DbfNumericField::WriteToBuffer inline; a WORD member as the LONG it converts.
QV_STEP void WriteNumericStep(ZDbfField* pField, const unsigned char* member, bool bWord,
                              unsigned char*& at) {
    const LONG value = bWord ? LONG{LoadUnaligned<WORD>(member)} : LoadUnaligned<LONG>(member);
    const size_t width = pField->GetWidth();
    FormatNumericColumn(value, width, at);
    at += width;
}

// The field only reads the member; it gets a copy, so that no const is cast away.
QV_STEP void WriteDateStep(ZDbfField* pField, const unsigned char* member, unsigned char*& at) {
    unsigned char value[sizeof(TIME32)];
    std::memcpy(value, member, sizeof value);
    static_cast<DbfDateField*>(pField)->DbfDateField::WriteToBuffer(at, value);
}

// The compiled rows: for each column table and version, the columns' conversions one after the
// other, with each member's kind, offset and size constants, no loop and no choice by step. They
// take a row only when every slot still holds the field its entry was made for and each entry
// converts inline as its member needs (the log schemas' own field classes, or a host's class
// derived from the string field); anything else (an empty slot, a host's own conversion, a
// schema with fewer fields) returns false before any column, and the general loop converts the
// row.
constexpr Step InlineStepOf(LogMember member) {
    switch (member) {
        case LogMember::kText:
        case LogMember::kRaw:
            return Step::kText;
        case LogMember::kWord:
        case LogMember::kLong:
            return Step::kNumeric;
        case LogMember::kDouble:
            return Step::kFloat;
        case LogMember::kDate:
            return Step::kDate;
    }
    return Step::kOther;
}

// The steps a compiled row needs of its first N columns.
template <const auto& kColumns, size_t... I>
constexpr std::array<Step, sizeof...(I)> InlineSteps(std::index_sequence<I...>) {
    return {InlineStepOf(kColumns[I].member)...};
}

// Whether every one of the first N slots still holds what the cache describes, and converts
// inline as its column's member needs: the slots compared as one run, then each object's type.
template <const auto& kColumns, size_t... I>
QV_STEP bool ConvertsInline(const ZDbfSchema& schema, const LogRowCache& cache,
                            std::index_sequence<I...> columns) {
    static constexpr std::array<Step, sizeof...(I)> kSteps = InlineSteps<kColumns>(columns);
    if (std::memcmp(cache.steps, kSteps.data(), sizeof kSteps) != 0 ||
        std::memcmp(cache.slots, schema.GetData(), sizeof cache.slots[0] * sizeof...(I)) != 0) {
        return false;
    }
    // Every step is an inline one, so every slot holds an object.
    return ((TypeWordOf(cache.entries[I].pField) == cache.types[I]) && ...);
}

template <const auto& kColumns, size_t I>
QV_STEP void ReadColumn(const LogRowCache::Entry* entries, const unsigned char* row,
                        unsigned char*& at, unsigned char* record, RowFloatEnvironment& floats) {
    constexpr LayoutColumn kColumn = kColumns[I];
    ZDbfField* const pField = entries[I].pField;
    unsigned char* const member = record + kColumn.nOffset[kBuildLayout];
    if constexpr (InlineStepOf(kColumn.member) == Step::kText) {
        ReadTextStep(pField, row, at, member, kColumn.nSize[kBuildLayout]);
    } else if constexpr (InlineStepOf(kColumn.member) == Step::kNumeric) {
        ReadNumericStep(pField, at, member, kColumn.member == LogMember::kWord);
    } else if constexpr (InlineStepOf(kColumn.member) == Step::kFloat) {
        ReadFloatStep(pField, at, member, floats);
    } else {
        ReadDateStep(pField, at, member);
    }
}

template <const auto& kColumns, size_t I>
QV_STEP void WriteColumn(const LogRowCache::Entry* entries, const unsigned char* record,
                         unsigned char*& at, RowFloatEnvironment& floats) {
    constexpr LayoutColumn kColumn = kColumns[I];
    ZDbfField* const pField = entries[I].pField;
    const unsigned char* const member = record + kColumn.nOffset[kBuildLayout];
    if constexpr (InlineStepOf(kColumn.member) == Step::kText) {
        WriteTextStep(pField, member, kColumn.nSize[kBuildLayout], at);
    } else if constexpr (InlineStepOf(kColumn.member) == Step::kNumeric) {
        WriteNumericStep(pField, member, kColumn.member == LogMember::kWord, at);
    } else if constexpr (InlineStepOf(kColumn.member) == Step::kFloat) {
        WriteFloatStep(pField, member, floats, at);
    } else {
        WriteDateStep(pField, member, at);
    }
}

template <const auto& kColumns, size_t... I>
bool ReadCompiledRow(const ZDbfSchema& schema, const LogRowCache& cache, unsigned char*& cursor,
                     unsigned char* record, std::index_sequence<I...>) {
    if (!ConvertsInline<kColumns>(schema, cache, std::index_sequence<I...>())) {
        return false;
    }
    const LogRowCache::Entry* const entries = cache.entries;
    const unsigned char* const row = cursor;
    unsigned char* at = cursor + 1;  // past the deletion flag
    RowFloatEnvironment floats;
    (ReadColumn<kColumns, I>(entries, row, at, record, floats), ...);
    cursor = at;
    return true;
}

template <const auto& kColumns, size_t... I>
bool WriteCompiledRow(const ZDbfSchema& schema, const LogRowCache& cache, unsigned char*& cursor,
                      const unsigned char* record, std::index_sequence<I...>) {
    if (!ConvertsInline<kColumns>(schema, cache, std::index_sequence<I...>())) {
        return false;
    }
    const LogRowCache::Entry* const entries = cache.entries;
    unsigned char* at = cursor;
    *at++ = kRowNotDeleted;
    RowFloatEnvironment floats;
    (WriteColumn<kColumns, I>(entries, record, at, floats), ...);
    cursor = at;
    return true;
}

using CompiledRead = bool (*)(const ZDbfSchema&, const LogRowCache&, unsigned char*&,
                              unsigned char*);
using CompiledWrite = bool (*)(const ZDbfSchema&, const LogRowCache&, unsigned char*&,
                               const unsigned char*);

template <const auto& kColumns, size_t N>
bool ReadCompiled(const ZDbfSchema& schema, const LogRowCache& cache, unsigned char*& cursor,
                  unsigned char* record) {
    return ReadCompiledRow<kColumns>(schema, cache, cursor, record, std::make_index_sequence<N>());
}

template <const auto& kColumns, size_t N>
bool WriteCompiled(const ZDbfSchema& schema, const LogRowCache& cache, unsigned char*& cursor,
                   const unsigned char* record) {
    return WriteCompiledRow<kColumns>(schema, cache, cursor, record, std::make_index_sequence<N>());
}

template <const auto& kColumns, size_t N>
struct PickRead {
    static constexpr CompiledRead kFunction = &ReadCompiled<kColumns, N>;
};

template <const auto& kColumns, size_t N>
struct PickWrite {
    static constexpr CompiledWrite kFunction = &WriteCompiled<kColumns, N>;
};

// The compiled row for the first n columns of the layout, when there is one: a version's whole
// row of one of the two column tables.
template <typename Compiled, template <const auto&, size_t> class Pick>
Compiled CompiledFor(const LogLayout& layout, int n) {
    using layout::kAlarmColumns;
    using layout::kEventColumns;
    if (layout.pColumns == kAlarmColumns.data()) {
        return n == static_cast<int>(kAlarmColumns.size())
                   ? Pick<kAlarmColumns, kAlarmColumns.size()>::kFunction
               : n == layout::kAlarmColumnsV1
                   ? Pick<kAlarmColumns, layout::kAlarmColumnsV1>::kFunction
                   : nullptr;
    }
    if (layout.pColumns == kEventColumns.data()) {
        return n == static_cast<int>(kEventColumns.size())
                   ? Pick<kEventColumns, kEventColumns.size()>::kFunction
               : n == layout::kEventColumnsV1
                   ? Pick<kEventColumns, layout::kEventColumnsV1>::kFunction
                   : nullptr;
    }
    return nullptr;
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

// Both conversions take the compiled row when the layout has one and the cache allows it. Else
// they look at the slots once, before the row's first column, and convert by the entries after.
// A host's own class (kOther, kVirtual) runs its code in the middle of the row, and that code may
// change the schema: the slots after it are looked at again.
void ReadLogRow(const ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                LogRowCache* pCache, unsigned char*& cursor, void* pRecord) {
    unsigned char* record = static_cast<unsigned char*>(pRecord);
    int n = std::min(ColumnCount(layout, nVersion), schema.GetSize());
    if (pCache != nullptr) {
        if (const CompiledRead read = CompiledFor<CompiledRead, PickRead>(layout, n);
            read != nullptr && read(schema, *pCache, cursor, record)) {
            return;
        }
    }
    const unsigned char* const row = cursor;
    unsigned char* at = cursor + 1;  // past the deletion flag: a deleted row converts as any other
    LogRowCache local;
    LogRowCache& cache = CacheFor(pCache, local);
    const LogRowCache::Entry* const entries = cache.entries;
    Refresh(cache, schema, layout, 0, n);
    RowFloatEnvironment floats;
    for (int i = 0; i < n; ++i) {
        const LogRowCache::Entry& entry = entries[i];
        ZDbfField* const pField = entry.pField;
        unsigned char* const member = record + entry.nOffset;
        switch (cache.steps[i]) {
            case Step::kSkip:
                break;
            case Step::kText:
                ReadTextStep(pField, row, at, member, entry.nSize);
                break;
            case Step::kNumeric:
                ReadNumericStep(pField, at, member, entry.bWord);
                break;
            case Step::kFloat:
                ReadFloatStep(pField, at, member, floats);
                break;
            case Step::kDate:
                ReadDateStep(pField, at, member);
                break;
            case Step::kVirtual:
            case Step::kOther:
                if (cache.steps[i] == Step::kOther) {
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
                Refresh(cache, schema, layout, i + 1, n);
                break;
        }
    }
    cursor = at;
}

void WriteLogRow(const ZDbfSchema& schema, const LogLayout& layout, int nVersion,
                 LogRowCache* pCache, unsigned char*& cursor, const void* pRecord) {
    const unsigned char* record = static_cast<const unsigned char*>(pRecord);
    int n = std::min(ColumnCount(layout, nVersion), schema.GetSize());
    if (pCache != nullptr) {
        if (const CompiledWrite write = CompiledFor<CompiledWrite, PickWrite>(layout, n);
            write != nullptr && write(schema, *pCache, cursor, record)) {
            return;
        }
    }
    unsigned char* at = cursor;
    *at++ = kRowNotDeleted;
    LogRowCache local;
    LogRowCache& cache = CacheFor(pCache, local);
    const LogRowCache::Entry* const entries = cache.entries;
    Refresh(cache, schema, layout, 0, n);
    RowFloatEnvironment floats;
    for (int i = 0; i < n; ++i) {
        const LogRowCache::Entry& entry = entries[i];
        ZDbfField* const pField = entry.pField;
        const unsigned char* const member = record + entry.nOffset;
        switch (cache.steps[i]) {
            case Step::kSkip:
                continue;
            case Step::kText:
                WriteTextStep(pField, member, entry.nSize, at);
                continue;
            case Step::kFloat:
                WriteFloatStep(pField, member, floats, at);
                continue;
            case Step::kNumeric:
                WriteNumericStep(pField, member, entry.bWord, at);
                continue;
            case Step::kDate:
                WriteDateStep(pField, member, at);
                continue;
            case Step::kOther: {
                Scratch scratch = {};
                pField->WriteToBuffer(at, scratch.bytes);
                break;
            }
            case Step::kVirtual: {
                // The field only reads the member; copy it so that no const is cast away. A WORD
                // member goes to the field as the LONG it converts.
                unsigned char value[8];
                if (entry.bWord) {
                    const LONG widened = LoadUnaligned<WORD>(member);
                    std::memcpy(value, &widened, sizeof widened);
                } else {
                    std::memcpy(value, member, std::min<size_t>(entry.nSize, sizeof value));
                }
                pField->WriteToBuffer(at, value);
                break;
            }
        }
        // A host's own conversion ran: the slots after it are looked at again.
        n = std::min(n, schema.GetSize());
        Refresh(cache, schema, layout, i + 1, n);
    }
    cursor = at;
}

}  // namespace qv
