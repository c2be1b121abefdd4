/*
 * Implements the event log schema by passing each operation to the shared log-layout routines with
 * the event column table and the current version. The row cache comes from a nothrow new, so it
 * may be null, and the row routines then convert without it. Descriptors read from a table can
 * raise the version to 2, and later row conversions use that version.
 */
#include "LgeSchema.h"

#include <new>

#include "LogLayout.h"

IMPLEMENT_DYNAMIC(LgeSchema, ZDbfSchema)

LgeSchema::LgeSchema(LGE_SCHEMA_VER ver)
    : m_schemaVer(ver), m_pRowCache(new (std::nothrow) qv::LogRowCache()) {}

LgeSchema::~LgeSchema() {
    delete m_pRowCache;
}

void LgeSchema::CreateFieldDesc() {
    qv::CreateLogFields(*this, qv::EventLayout(), m_schemaVer);
}

int LgeSchema::ReadFieldDesc(int& index, const ZDbfField::DbfFldDesc* desc) {
    if (ZDbfSchema::ReadFieldDesc(index, desc) == 0) {
        return 0;
    }
    // An index from the version-1 count up to the version-2 count exists only in version 2, so the
    // version is raised before the class check, even when that check refuses the descriptor.
    if (index >= qv::EventLayout().nColumnsV1 && index < qv::EventLayout().nColumnsV2) {
        m_schemaVer = LGE_SCHEMA_VER_2;
    }
    return qv::CheckLogField(*this, qv::EventLayout(), index);
}

void LgeSchema::ReadFromBuffer(unsigned char*& cursor, void* record) {
    qv::ReadLogRow(*this, qv::EventLayout(), m_schemaVer, m_pRowCache, cursor, record);
}

void LgeSchema::WriteToBuffer(unsigned char*& cursor, void* record) {
    qv::WriteLogRow(*this, qv::EventLayout(), m_schemaVer, m_pRowCache, cursor, record);
}

void LgeSchema::SetSchemaVer(LGE_SCHEMA_VER ver) {
    m_schemaVer = (ver >= LGE_SCHEMA_VER_1 && ver <= LGE_SCHEMA_VER_2) ? ver : LGE_SCHEMA_VER_NONE;
}

LGE_SCHEMA_VER LgeSchema::GetSchemaVer() const {
    return m_schemaVer;
}
