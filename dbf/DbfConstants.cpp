// The out-of-line definitions of the table engine's class constants. A host that binds one of
// them to a reference (EXPECT_EQ, std::min) refers to the definition in the library: a Windows
// DLL exports only what it defines, so each constant is defined here once.
#include "DbfDateField.h"
#include "DbfHeader.h"
#include "ZDbfField.h"
#include "ZDbfFile.h"
#include "ZDbfRecordBuffer.h"
#include "ZDbfSchema.h"

constexpr unsigned char DbfDateField::kWidth;

constexpr size_t DbfHeader::kSize;
constexpr size_t DbfHeader::kVersionOffset;
constexpr size_t DbfHeader::kDateOffset;
constexpr size_t DbfHeader::kNumRecordsOffset;
constexpr size_t DbfHeader::kHeaderLengthOffset;
constexpr size_t DbfHeader::kRecordLengthOffset;
constexpr size_t DbfHeader::kLanguageDriverOffset;
constexpr BYTE DbfHeader::kVersionDBase3;

constexpr size_t ZDbfField::DbfFldDesc::kSize;
constexpr size_t ZDbfField::DbfFldDesc::kNameSize;
constexpr size_t ZDbfField::DbfFldDesc::kTypeOffset;
constexpr size_t ZDbfField::DbfFldDesc::kColumnOffset;
constexpr size_t ZDbfField::DbfFldDesc::kWidthOffset;
constexpr size_t ZDbfField::DbfFldDesc::kDecimalsOffset;

constexpr WORD ZDbfFile::kOpenRead;
constexpr WORD ZDbfFile::kOpenReadWrite;
constexpr BYTE ZDbfFile::kEofMarker;

constexpr LONG ZDbfRecordBuffer::kDefaultBlockBytes;
constexpr LONGLONG ZDbfRecordBuffer::kMaxBytes;

constexpr int ZDbfSchema::kMaxFields;
