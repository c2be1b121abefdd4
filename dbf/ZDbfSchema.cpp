/*
 * Holds a table's columns as owned field objects in a CObArray and converts them to and from the
 * descriptor block that follows the table header. ScanFieldDescs empties the schema, reads the
 * first byte of each descriptor to spot the 0x0D terminator, then the rest, and hands it to the
 * virtual ReadFieldDesc. ReadFieldDesc makes the field for the type letter and stores it through
 * SetField. WriteFieldDescs does the reverse, packing the non-empty slots with running column
 * offsets. In this file, fields are deleted only by SetField and RemoveAllFields.
 */
#include "ZDbfSchema.h"

#include <cstring>
#include <memory>

#include "CMemoryException.h"
#include "DbfBooleanField.h"
#include "DbfDateField.h"
#include "DbfFloatField.h"
#include "DbfNumericField.h"
#include "DbfStringField.h"

IMPLEMENT_DYNAMIC(ZDbfSchema, CObArray)

namespace {

// Written after the last descriptor, and tested as the first byte of each descriptor read.
const BYTE kDescriptorTerminator = 0x0D;

// Lets the descriptor block from AfxNewBytes be released with AfxFreeBytes, also when Write
// throws.
struct FreeBytes {
    void operator()(BYTE* p) const { AfxFreeBytes(p); }
};

// A new field of the class the type letter names, or null for any other letter.
ZDbfField* NewFieldFor(const ZDbfField::DbfFldDesc* desc) {
    switch (desc->GetType()) {
        case 'C':
            return new DbfStringField(desc);
        case 'D':
            return new DbfDateField(desc);
        case 'F':
            return new DbfFloatField(desc);
        case 'L':
            return new DbfBooleanField(desc);
        case 'N':
            return new DbfNumericField(desc);
        default:
            return nullptr;
    }
}

}  // namespace

ZDbfSchema::ZDbfSchema() = default;

ZDbfSchema::~ZDbfSchema() {
    RemoveAllFields();
}

void ZDbfSchema::AssertValid() const {}
void ZDbfSchema::Dump(CDumpContext&) const {}

void ZDbfSchema::CreateFieldDesc() {}

int ZDbfSchema::ReadFieldDesc(int& index, const ZDbfField::DbfFldDesc* desc) {
    try {
        ZDbfField* pField = NewFieldFor(desc);
        if (pField == nullptr) {
            return 0;
        }
        // SetField owns pField from its first line, so a CMemoryException while the array grows
        // deletes the field and lands in the catch below.
        SetField(index, pField);
        return 1;
    } catch (CMemoryException* e) {
        e->Delete();
        return 0;
    }
}

void ZDbfSchema::ReadFromBuffer(unsigned char*&, void*) {}

void ZDbfSchema::WriteToBuffer(unsigned char*&, void*) {}

ZDbfField* ZDbfSchema::GetField(int index) const {
    if (index < 0 || index >= GetSize()) {
        return nullptr;
    }
    return static_cast<ZDbfField*>(GetAt(index));
}

WORD ZDbfSchema::GetNumOfFields() const {
    WORD count = 0;
    for (int i = 0; i < GetSize(); ++i) {
        if (GetAt(i) != nullptr) {
            ++count;
        }
    }
    return count;
}

DWORD ZDbfSchema::GetRowBytes() const {
    // Asked on every append (the slot must hold what the fields write): one pass over the slots.
    DWORD sum = 1;
    const int n = GetSize();
    for (int i = 0; i < n; ++i) {
        if (const ZDbfField* pField = static_cast<const ZDbfField*>(GetAt(i))) {
            sum += pField->GetWidth();
        }
    }
    return sum;
}

WORD ZDbfSchema::GetRecordLength() const {
    // Widths past 16 bits wrap: fields summing to 65535 bytes give a row of 65536, stored as 0.
    return static_cast<WORD>(GetRowBytes());
}

int ZDbfSchema::ReadFieldDescs(CFile* pFile) {
    return ReadFieldDescs(pFile, nullptr);
}

int ZDbfSchema::ReadFieldDescs(CFile* pFile, DescriptorScan* pScan) {
    DescriptorScan scan;
    const int result = ScanFieldDescs(pFile, scan);
    if (pScan != nullptr) {
        *pScan = scan;
    }
    return result;
}

int ZDbfSchema::ScanFieldDescs(CFile* pFile, DescriptorScan& scan) {
    RemoveAllFields();
    ZDbfField::DbfFldDesc desc;
    std::memset(&desc, 0, sizeof desc);
    try {
        for (int index = 0;; ++index) {
            // Set before each read, so on any exit it counts the descriptors already accepted: a
            // terminator after three descriptors leaves 3.
            scan.nDescriptors = index;
            if (pFile->Read(desc.m_bytes, 1) != 1) {
                scan.outcome = DescriptorScan::kFileEnds;
                return 0;
            }
            if (desc.m_bytes[0] == kDescriptorTerminator) {
                scan.outcome = DescriptorScan::kAccepted;
                return 1;
            }
            // The terminator is tested first, so exactly kMaxFields descriptors followed by 0x0D
            // are accepted; only the first byte of one more fails here.
            if (index >= kMaxFields) {
                scan.outcome = DescriptorScan::kTooMany;
                return 0;
            }
            if (pFile->Read(desc.m_bytes + 1, sizeof desc.m_bytes - 1) != sizeof desc.m_bytes - 1) {
                scan.outcome = DescriptorScan::kFileEnds;
                return 0;
            }
            if (ReadFieldDesc(index, &desc) == 0) {
                scan.outcome = DescriptorScan::kRefused;
                scan.chRefusedType = static_cast<BYTE>(desc.GetType());
                return 0;
            }
        }
    } catch (CFileException* e) {
        e->Delete();
        scan.outcome = DescriptorScan::kFileEnds;
        return 0;
    }
}

int ZDbfSchema::WriteFieldDescs(CFile* pFile) {
    const size_t n = GetNumOfFields();
    // One descriptor per field plus the terminator byte; with no fields, a lone 0x0D is written.
    const size_t blockSize = ZDbfField::DbfFldDesc::kSize * n + 1;
    std::unique_ptr<BYTE[], FreeBytes> block(AfxNewBytes(blockSize));
    std::memset(block.get(), 0, blockSize);
    DWORD columnOffset = 1;  // the first byte after the deletion flag
    int slot = 0;
    for (size_t k = 0; k < n; ++k, ++slot) {
        // n counts only non-empty slots, so this finds one for each k; k indexes the packed
        // descriptors and slot the array.
        while (GetField(slot) == nullptr) {
            ++slot;
        }
        const ZDbfField* pField = GetField(slot);
        ZDbfField::DbfFldDesc desc;
        std::memset(&desc, 0, sizeof desc);
        desc.SetName(pField->GetName());
        desc.SetType(pField->GetType());
        // Offsets run on from the deletion flag: widths 10 and 8 give offsets 1 and 11.
        desc.SetColumnOffset(columnOffset);
        desc.SetWidth(pField->GetWidth());
        desc.SetDecimals(pField->GetDecimals());
        columnOffset += pField->GetWidth();
        std::memcpy(block.get() + k * ZDbfField::DbfFldDesc::kSize, desc.m_bytes,
                    sizeof desc.m_bytes);
    }
    block[blockSize - 1] = kDescriptorTerminator;
    // The whole block goes out in one call; a CFileException leaves this method, and the block is
    // still freed.
    pFile->Write(block.get(), static_cast<UINT>(blockSize));
    return 1;
}

void ZDbfSchema::SetField(int index, ZDbfField* pField) {
    // If SetAtGrow throws, owned deletes pField and the old field stays in place.
    std::unique_ptr<ZDbfField> owned(pField);
    ZDbfField* pOld = GetField(index);
    SetAtGrow(index, owned.get());
    owned.release();
    // Storing the same pointer again must not delete the field just stored.
    if (pOld != pField) {
        delete pOld;
    }
}

void ZDbfSchema::RemoveAllFields() {
    for (int i = 0; i < GetSize(); ++i) {
        delete static_cast<ZDbfField*>(GetAt(i));
    }
    // Each slot, empty ones included, has been deleted above (deleting null does nothing) before
    // the array drops them.
    SetSize(0, -1);
}
