/*
 * Implements the alarm log schema by passing each operation to the shared log-layout routines with
 * the alarm column table and the current version. The row cache comes from a nothrow new, so it
 * may be null, and the row routines then convert without it. Descriptors read from a table can
 * raise the version to 2, and later row conversions use that version.
 */
#include "LgaSchema.h"

#include <new>

#include "LogLayout.h"

IMPLEMENT_DYNAMIC(LgaSchema, ZDbfSchema)

LgaSchema::LgaSchema(LGA_SCHEMA_VER ver)
    : m_schemaVer(ver), m_pRowCache(new (std::nothrow) qv::LogRowCache()) {}

LgaSchema::~LgaSchema() {
    delete m_pRowCache;
}

void LgaSchema::CreateFieldDesc() {
    qv::CreateLogFields(*this, qv::AlarmLayout(), m_schemaVer);
}

int LgaSchema::ReadFieldDesc(int& index, const ZDbfField::DbfFldDesc* desc) {
    if (ZDbfSchema::ReadFieldDesc(index, desc) == 0) {
        return 0;
    }
    // An index from the version-1 count up to the version-2 count exists only in version 2, so the
    // version is raised before the class check, even when that check refuses the descriptor.
    if (index >= qv::AlarmLayout().nColumnsV1 && index < qv::AlarmLayout().nColumnsV2) {
        m_schemaVer = LGA_SCHEMA_VER_2;
    }
    return qv::CheckLogField(*this, qv::AlarmLayout(), index);
}

void LgaSchema::ReadFromBuffer(unsigned char*& cursor, void* record) {
    qv::ReadLogRow(*this, qv::AlarmLayout(), m_schemaVer, m_pRowCache, cursor, record);
}

void LgaSchema::WriteToBuffer(unsigned char*& cursor, void* record) {
    qv::WriteLogRow(*this, qv::AlarmLayout(), m_schemaVer, m_pRowCache, cursor, record);
}

void LgaSchema::SetSchemaVer(LGA_SCHEMA_VER ver) {
    m_schemaVer = (ver >= LGA_SCHEMA_VER_1 && ver <= LGA_SCHEMA_VER_2) ? ver : LGA_SCHEMA_VER_NONE;
}

LGA_SCHEMA_VER LgaSchema::GetSchemaVer() const {
    return m_schemaVer;
}
