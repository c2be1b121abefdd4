#include "QvTableWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "DbfHeader.h"
#include "FileReplace.h"
#include "QvTableInfo.h"
#include "QvTextEncoding.h"
#include "ZDbfFile.h"

namespace qv {

namespace {

// The bytes after the counted rows an append overwrites and an undo writes back: the end byte,
// or a few of them; more is damage that Begin refuses.
const uint64_t kMaxTailBytes = 1 << 16;

// A table bound to the one file made for it: once pinned, every open the engine makes reaches
// that file (the descriptor stays open), whatever its name comes to lead to, so no write can go
// through a link someone puts at the temporary name.
class PinnedTable : public ZDbfFile {
  public:
    PinnedTable(const CString& strPath, ZDbfSchema* pSchema) : ZDbfFile(strPath, pSchema) {}
    // Pending rows are written by Commit or dropped: the base's destructor would flush them
    // through an open by name.
    ~PinnedTable() override { DeleteWriteBuffer(); }

    BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) override {
        if (m_bPinned) {
            m_nPosition = 0;
            return TRUE;
        }
        return ZDbfFile::Open(lpszFileName, nOpenFlags, pError);
    }
    void Close() override {
        if (!m_bPinned) {
            ZDbfFile::Close();
        }
    }
    void Abort() override {
        if (!m_bPinned) {
            ZDbfFile::Abort();
        }
    }

    void Pin() { m_bPinned = IsOpen() != FALSE; }
    void Unpin() { m_bPinned = false; }

  private:
    bool m_bPinned = false;
};

std::string Describe(const CFileException& error) {
    if (error.m_lOsError > 0) {
        return DescribeOsError(error.m_lOsError);
    }
    return DescribeOpenFailure(error.m_cause);
}

std::string ExceptionText(CException* e) {
    char text[256] = "the table cannot be written";
    if (e->IsKindOf(RUNTIME_CLASS(CFileException))) {
        const CFileException* f = static_cast<const CFileException*>(e);
        if (f->m_cause == CFileException::diskFull) {
            std::snprintf(text, sizeof text, "%s", "the disk is full (or the file is too large)");
        } else {
            e->GetErrorMessage(text, sizeof text);
        }
    } else {
        e->GetErrorMessage(text, sizeof text);
    }
    e->Delete();
    return text;
}

// Why an append must not go on: damage at the end that rows appended at the header's count
// would overwrite. Empty when there is none.
std::string DamageAnAppendOverwrites(const TableInfo& info) {
    if (info.nRecordCount < 0 || static_cast<uint64_t>(info.nRecordCount) != info.nRowsPresent) {
        return "the header counts " + std::to_string(info.nRecordCount) + " rows, but " +
               std::to_string(info.nRowsPresent) + " whole rows are in the file";
    }
    if (info.tail == Tail::kCutRow) {
        return "the last row is cut short";
    }
    if (info.tail == Tail::kStrayBytes) {
        return "stray bytes follow the end byte 0x1A";
    }
    return std::string();
}

}  // namespace

struct TableWriter::State {
    Mode mode = Mode::kCreate;
    std::string path;
    std::unique_ptr<ZDbfSchema> schema;  // until the table takes it
    std::unique_ptr<ZDbfFile> table;
    PinnedTable* pPinned = nullptr;  // table, for a new one
    FileIdentity made;               // the new table's file
    std::string temp;                // its temporary name
    bool bActive = false;
    LONG nWritten = 0;

    // The append's undo: the file, its old size, header and the bytes after the counted rows.
    FileIdentity appended;
    uint64_t nOldSize = 0;
    BYTE oldHeader[DbfHeader::kSize] = {};
    uint64_t nOldEnd = 0;  // where the appended rows begin
    std::vector<BYTE> oldTail;
    unsigned nHeaderLength = 0;
    unsigned nRecordLength = 0;
    LONG nLastCount = 0;        // the count after this writer's last write
    bool bInterleaved = false;  // another writer appended between this writer's writes

    // Writes the buffer out, keeping the append's undo up to date. Raises CException*.
    void Flush() {
        ZDbfRecordBuffer* pBuf = table->GetWriteBuffer();
        const LONG n = pBuf != nullptr ? pBuf->GetCount() : 0;
        if (n == 0) {
            return;
        }
        table->FlushWriteBuffer(ZDbfFile::kOpenReadWrite);
        const LONG now = table->GetNumOfRecords();
        if (mode == Mode::kAppend) {
            FileState state;
            if (now - n != nLastCount || !StateOfPath(path.c_str(), true, state) ||
                state.id != appended) {
                bInterleaved = true;
            }
            nLastCount = now;
        }
        nWritten += n;
    }

    void UndoAppend() {
        CFile file;
        if (!file.Open(path.c_str(), CFile::modeReadWrite | CFile::typeBinary)) {
            return;
        }
        FileState state;
        DbfHeader header;
        if (!StateOfFile(file, state) || state.id != appended) {
            return;  // another file is at the name now (a repair replaced the table)
        }
        try {
            file.Seek(0, CFile::begin);
            if (file.Read(header.m_bytes, DbfHeader::kSize) != DbfHeader::kSize ||
                header.GetNumRecords() != nLastCount) {
                return;  // another writer appended after this one: its rows stay
            }
            if (!bInterleaved) {
                // The table exactly as it was: its old end, its old header.
                if (!TruncateFile(file, nOldSize, nullptr)) {
                    return;
                }
                WriteBackWhereChanged(file, nOldEnd, oldTail.data(), oldTail.size());
                WriteBackWhereChanged(file, 0, oldHeader, DbfHeader::kSize);
            } else {
                // Rows of another writer lie among this one's: every whole row stays, counted
                // (the header counts them already); what a failed write left after them goes.
                const uint64_t end =
                    nHeaderLength + static_cast<uint64_t>(nLastCount) * nRecordLength;
                if (state.nSize > end && TruncateFile(file, end, nullptr)) {
                    const BYTE marker = ZDbfFile::kEofMarker;
                    file.Seek(static_cast<LONGLONG>(end), CFile::begin);
                    file.Write(&marker, 1);
                }
            }
            file.Flush();
            file.Close();
        } catch (CException* e) {
            e->Delete();
        }
    }

    // Writes bytes at offset where the file's bytes differ from them: bytes a failed write did
    // not reach are not written again (past a file-size limit they could not be).
    static void WriteBackWhereChanged(CFile& file, uint64_t offset, const BYTE* bytes, size_t n) {
        std::vector<BYTE> now(n);
        file.Seek(static_cast<LONGLONG>(offset), CFile::begin);
        const UINT got = n > 0 ? file.Read(now.data(), static_cast<UINT>(n)) : 0;
        if (got != n || std::memcmp(now.data(), bytes, n) != 0) {
            file.Seek(static_cast<LONGLONG>(offset), CFile::begin);
            file.Write(bytes, static_cast<UINT>(n));
        }
    }
};

TableWriter::TableWriter() : m_pState(new State) {}

TableWriter::~TableWriter() {
    Abandon();
    delete m_pState;
}

ZDbfSchema* TableWriter::GetSchema() {
    return m_pState->bActive ? m_pState->table->GetSchema() : nullptr;
}

LONG TableWriter::RowsWritten() const {
    return m_pState->nWritten;
}

bool TableWriter::Begin(const char* pszPath, ZDbfSchema* pSchema, Mode mode, LONG nWriteRecs,
                        std::string& reason) {
    Abandon();
    State& s = *m_pState;
    s = State();
    s.schema.reset(pSchema);
    s.mode = mode;
    if (pszPath == nullptr || *pszPath == '\0' || pSchema == nullptr) {
        reason = pSchema == nullptr ? "no schema" : DescribeOpenFailure(CFileException::badPath);
        return false;
    }
    s.path = pszPath;
    try {
        if (mode == Mode::kAppend) {
            TableInfo info;
            if (!InspectTable(pszPath, info, reason)) {
                return false;
            }
            if (info.Fatal()) {
                reason = "the table engine refuses it (" + info.FatalReason() + ")";
                return false;
            }
            const std::string damage = DamageAnAppendOverwrites(info);
            if (!damage.empty()) {
                reason = "has damage at its end that appended rows would overwrite (" + damage +
                         "): repair it first";
                return false;
            }
            CFile file;
            CFileException error(CFileException::none, -1, nullptr);
            FileState state;
            if (!file.Open(pszPath, ZDbfFile::kOpenRead, &error) || !StateOfFile(file, state)) {
                reason = DescribeOpenFailure(error.m_cause);
                return false;
            }
            s.appended = state.id;
            s.nOldSize = state.nSize;
            s.nHeaderLength = info.nHeaderLength;
            s.nRecordLength = info.nRecordLength;
            s.nLastCount = info.nRecordCount;
            s.nOldEnd =
                info.nHeaderLength + static_cast<uint64_t>(info.nRecordCount) * info.nRecordLength;
            if (s.nOldSize < s.nOldEnd || s.nOldSize - s.nOldEnd > kMaxTailBytes ||
                file.Read(s.oldHeader, DbfHeader::kSize) != DbfHeader::kSize) {
                reason = "the table changed while it was looked at";
                return false;
            }
            s.oldTail.resize(static_cast<size_t>(s.nOldSize - s.nOldEnd));
            file.Seek(static_cast<LONGLONG>(s.nOldEnd), CFile::begin);
            if (file.Read(s.oldTail.data(), static_cast<UINT>(s.oldTail.size())) !=
                s.oldTail.size()) {
                reason = "the table changed while it was looked at";
                return false;
            }
            file.Close();
            s.table.reset(new ZDbfFile(pszPath, s.schema.release()));
            if (!s.table->OpenTable(0, nWriteRecs, ZDbfFile::kOpenRead, nullptr, nullptr)) {
                reason = "the table engine refuses to open the table";
                s.table.reset();
                return false;
            }
            if (s.table->GetNumOfRecords() != info.nRecordCount) {
                reason = "the table changed while it was looked at";
                s.table.reset();
                return false;
            }
            s.bActive = true;
            return true;
        }

        const FileKind kind = KindOfPath(pszPath, false);
        if (kind == FileKind::kSymlink) {
            reason = "is a symbolic link (to " + LinkText(pszPath) +
                     "): not replaced; write to the table it leads to by that name";
            return false;
        }
        if (kind != FileKind::kRegular && kind != FileKind::kMissing && kind != FileKind::kOther) {
            reason = std::string("is ") + DescribeFileKind(kind) + ", not a table file";
            return false;
        }
        if (kind == FileKind::kRegular && mode == Mode::kCreate) {
            reason = "exists already";
            return false;
        }
        std::vector<std::string> removed;
        RemoveStaleTemporaries(pszPath, "write", removed);
        RemoveStaleTemporaries(SidecarPathOf(pszPath).c_str(), "write", removed);

        // The permissions of the table replaced; those of any new file otherwise.
        CFile old;
        const bool bOld = kind == FileKind::kRegular && old.Open(pszPath, ZDbfFile::kOpenRead);
        PinnedTable* pTable = new PinnedTable(pszPath, s.schema.release());
        s.table.reset(pTable);
        CFileException error(CFileException::none, -1, nullptr);
        FileState made;
        if (!CreateTemporaryFile(pszPath, "write", bOld ? 0600 : 0666, *pTable, &error) ||
            !StateOfFile(*pTable, made)) {
            reason = "cannot write beside it (" + Describe(error) + ")";
            s.table.reset();
            return false;
        }
        pTable->Pin();
        s.pPinned = pTable;
        s.made = made.id;
        s.temp = pTable->GetFilePath().GetString();
        s.bActive = true;  // from here on Abandon removes the new file
        if (bOld && !CopyAccess(old, *pTable, false, &error)) {
            reason =
                "cannot give the new table the permissions of the old (" + Describe(error) + ")";
            Abandon();
            return false;
        }
        old.Close();
        if (!pTable->CreateTable(0, nWriteRecs,
                                 CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary,
                                 nullptr, nullptr)) {
            reason = "the table engine cannot create this layout";
            Abandon();
            return false;
        }
        return true;
    } catch (CException* e) {
        reason = ExceptionText(e);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    Abandon();
    return false;
}

bool TableWriter::Append(void* pRecord, std::string& reason) {
    State& s = *m_pState;
    if (!s.bActive) {
        reason = "no table is being written";
        return false;
    }
    try {
        if (s.table->IsWriteBufferFull()) {
            s.Flush();
        }
        if (s.table->AppendRecord(pRecord)) {
            return true;
        }
        reason = "the table engine refused a row";
    } catch (CException* e) {
        reason = ExceptionText(e);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    Abandon();
    return false;
}

bool TableWriter::Commit(const char* pszEncoding, std::string& reason) {
    State& s = *m_pState;
    if (!s.bActive) {
        reason = "no table is being written";
        return false;
    }
    try {
        s.Flush();
        s.table->DeleteWriteBuffer();
        if (s.mode == Mode::kAppend) {
            s.table.reset();
            s.bActive = false;
            return true;
        }
        // The code page: byte 29 of the new table, or a sidecar that names it, made beside the
        // sidecar's name first.
        PinnedTable& table = *s.pPinned;
        const std::string encoding =
            pszEncoding != nullptr ? CanonicalEncodingName(pszEncoding) : std::string();
        const unsigned nId = encoding.empty() ? 0 : LanguageDriverOfEncoding(encoding);
        if (nId != 0) {
            const BYTE byte = static_cast<BYTE>(nId);
            table.Seek(DbfHeader::kLanguageDriverOffset, CFile::begin);
            table.Write(&byte, 1);
        }
        const std::string sidecar = SidecarPathOf(s.path);
        CFile side;
        FileState sideMade;
        const bool bSidecar =
            !encoding.empty() &&
            (nId == 0 || KindOfPath(sidecar.c_str(), false) != FileKind::kMissing);
        CFileException error(CFileException::none, -1, nullptr);
        if (bSidecar) {
            if (!CreateTemporaryFile(sidecar.c_str(), "write", 0666, side, &error) ||
                !StateOfFile(side, sideMade)) {
                reason = "the sidecar " + sidecar + " cannot be written (" + Describe(error) + ")";
                Abandon();
                return false;
            }
            try {
                const std::string text = SidecarTextOf(encoding);
                side.Write(text.data(), static_cast<UINT>(text.size()));
                side.Flush();
                side.Close();
            } catch (CException*) {
                side.Abort();
                RemoveIfSame(side.GetFilePath(), sideMade.id);
                throw;
            }
        }
        const std::string sideTemp = bSidecar ? side.GetFilePath().GetString() : std::string();
        table.Flush();
        if (!PublishFile(s.temp.c_str(), s.path.c_str(), s.mode == Mode::kReplace, &error)) {
            reason = NameTaken(error)
                         ? "exists already"
                         : "cannot put the new table in place (" + Describe(error) + ")";
            if (bSidecar) {
                RemoveIfSame(sideTemp.c_str(), sideMade.id);
            }
            Abandon();
            return false;
        }
        table.Unpin();
        s.table.reset();
        s.pPinned = nullptr;
        s.bActive = false;
        if (bSidecar && !RenameFile(sideTemp.c_str(), sidecar.c_str(), &error)) {
            RemoveIfSame(sideTemp.c_str(), sideMade.id);
            reason = "the table is written, but its sidecar " + sidecar + " cannot be (" +
                     Describe(error) + ")";
            return false;
        }
        SyncDirectoryOf(s.path.c_str());
        return true;
    } catch (CException* e) {
        reason = ExceptionText(e);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    Abandon();
    return false;
}

void TableWriter::Abandon() {
    State& s = *m_pState;
    if (!s.bActive) {
        return;
    }
    s.bActive = false;
    if (s.table) {
        s.table->DeleteWriteBuffer();  // pending rows are not written
    }
    if (s.mode == Mode::kAppend) {
        s.table.reset();
        s.UndoAppend();
        return;
    }
    if (s.pPinned != nullptr) {
        s.pPinned->Unpin();
    }
    s.table.reset();
    s.pPinned = nullptr;
    RemoveIfSame(s.temp.c_str(), s.made);
}

}  // namespace qv
