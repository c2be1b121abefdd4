// Host call sequences. The input picks one of the seed tables (both kinds, both layouts, damaged
// copies), copies it into a scratch directory, and is then read as a program of calls that a
// host may make in any order on two objects bound to that table (or to a new table's path):
// readers and plain table files, Open/Close, OpenTable/CreateTable with any capacities, fills,
// ReadRecord, SetNumOfFields, CheckSchemaVer, SetSchemaVer, AppendRecord, flushes, replaced
// buffers and destruction. The second object appends to the same file now and then.
//
// Besides the sanitizers it checks what the engine promises:
//   - a converted record equals the row's bytes in the file, read with pread and converted on
//     their own (the window and the buffers hold what the file holds);
//   - a filled read buffer holds exactly the whole rows the file has at its rows' place;
//   - the header never comes to count a row that is not in the file;
//   - a refused flush or creation changes no byte of the file;
//   - the readers and probes let no exception out.
// Seed tables: the directory QUORVEL_SEQUENCE_TABLES names (make_seeds' log seeds of both
// layouts, written by the build). Built once per layout.
#include <Quorvel32.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

const int kMaxSteps = 48;
const size_t kScratchRecord = 4096;

std::vector<Bytes>& Tables() {
    static std::vector<Bytes> tables;
    return tables;
}

Bytes ReadAll(const std::string& path) {
    Bytes out;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return out;
    }
    unsigned char chunk[65536];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
        out.insert(out.end(), chunk, chunk + got);
    }
    ::close(fd);
    return out;
}

void LoadTables() {
    const char* dir = std::getenv("QUORVEL_SEQUENCE_TABLES");
#ifdef QUORVEL_SEQUENCE_TABLES
    if (dir == nullptr) {
        dir = QUORVEL_SEQUENCE_TABLES;
    }
#endif
    QV_FUZZ_CHECK(dir != nullptr);
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir)) {
        while (const struct dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        ::closedir(d);
    }
    // Sorted, so that an input picks the same table on every machine.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        Tables().push_back(ReadAll(std::string(dir) + "/" + n));
    }
    QV_FUZZ_CHECK(!Tables().empty());
}

// The input, read a byte at a time; zeros once it is used up.
class Program {
  public:
    Program(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    template <size_t N>
    LONG Pick(const LONG (&choices)[N]) {
        return choices[Byte() % N];
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

const LONG kReadCaps[] = {0, 1, 2, 7, -1, 64};
const LONG kWriteCaps[] = {0, 1, 3, 7, -1};
const LONG kRows[] = {0, 1, 2, 3, 4, 5, 7, 8, 63, 64, -1, INT32_MAX};

// What the header bytes of a file say, and whether its count names only rows the file has.
struct FileFacts {
    bool bValid = false;  // 32 header bytes, a record length, a count >= 0
    long long hdrLen = 0;
    long long recLen = 0;
    long long count = 0;
    bool bCountsOnlyPresentRows = false;
};

FileFacts FactsOf(const Bytes& b) {
    FileFacts f;
    if (b.size() < 32) {
        return f;
    }
    f.hdrLen = qv::LoadLE16(b.data() + 8);
    f.recLen = qv::LoadLE16(b.data() + 10);
    f.count = static_cast<int32_t>(qv::LoadLE32(b.data() + 4));
    f.bValid = f.recLen > 0 && f.count >= 0;
    f.bCountsOnlyPresentRows =
        f.bValid && f.hdrLen + f.count * f.recLen <= static_cast<long long>(b.size());
    return f;
}

enum class Kind { kAlarmReader, kEventReader, kTable, kAlarmTable, kEventTable, kCount };

// Where the rows of the last fill sit in the file: the header image's geometry at that fill.
struct FillPlace {
    long long hdrLen = 0;
    long long recLen = 0;
};

// A table object that remembers where each successful fill read its rows (fills come from
// ReadRecord, LoadReadBuffer and the host's own FillReadBuffer alike).
template <typename Base>
class Observed : public Base {
  public:
    using Base::Base;
    BOOL FillReadBuffer(LONG nRecord) override {
        const BOOL filled = Base::FillReadBuffer(nRecord);
        if (filled) {
            m_place = {this->GetHeaderLength(), this->GetRecordLength()};
        }
        return filled;
    }
    FillPlace m_place;
};

// One object of the program.
struct Slot {
    std::unique_ptr<ZDbfFile> file;
    Kind kind = Kind::kTable;
    const FillPlace* pFill = nullptr;
};

struct Session {
    std::string tablePath;
    std::string newPath;
    Slot slots[2];
    // Set once a write changed bytes of rows the file already had (appends at a count below
    // the rows present overwrite them, as designed): rows held from before are stale then.
    bool bRowsRewritten = false;
};

bool IsReader(Kind k) {
    return k == Kind::kAlarmReader || k == Kind::kEventReader;
}

// A filled read buffer holds the whole rows the file has at its rows' place, byte for byte.
void CheckBufferAgainstFile(const Session& ses, const Slot& s, const std::string& path) {
    const ZDbfRecordBuffer* pBuf = s.file->GetReadBuffer();
    if (pBuf == nullptr || pBuf->GetCount() == 0 || ses.bRowsRewritten) {
        return;
    }
    QV_FUZZ_CHECK(pBuf->GetCount() <= pBuf->GetCapacity());
    const FillPlace& place = *s.pFill;
    QV_FUZZ_CHECK(pBuf->GetRecordLength() == place.recLen);
    const Bytes now = ReadAll(path);
    const long long pos = place.hdrLen + static_cast<long long>(pBuf->GetFirst()) * place.recLen;
    const long long bytes = static_cast<long long>(pBuf->GetCount()) * place.recLen;
    QV_FUZZ_CHECK(pBuf->GetFirst() >= 0);
    QV_FUZZ_CHECK(pos + bytes <= static_cast<long long>(now.size()));
    QV_FUZZ_CHECK(std::memcmp(pBuf->GetData(), now.data() + pos, static_cast<size_t>(bytes)) == 0);
}

// A realistic record of the object's kind, varied by seed.
void FillRecord(Kind kind, uint8_t seed, unsigned char* rec) {
    std::memset(rec, 0, kScratchRecord);
    if (kind == Kind::kAlarmReader || kind == Kind::kAlarmTable) {
        ALMEVENT* a = reinterpret_cast<ALMEVENT*>(rec);
        a->date = 1700000000 + seed * 3600;
        std::snprintf(a->time, sizeof a->time, "12:%02d:00", seed % 60);
        std::snprintf(a->tagName, sizeof a->tagName, "Plant.Tag%u.Value", seed);
        a->tagValue = seed * 0.5;
        a->severity = static_cast<WORD>(seed % 10);
        std::snprintf(a->description, sizeof a->description, "Alarm %u", seed);
        std::snprintf(a->userStn, sizeof a->userStn, "STN-%u", seed);
    } else if (kind == Kind::kEventReader || kind == Kind::kEventTable) {
        LOGEVENT2* e = reinterpret_cast<LOGEVENT2*>(rec);
        e->id = seed * 1000 - 70000;
        e->date = 1700000000 + seed * 60;
        std::snprintf(e->source, sizeof e->source, "Node%u", seed);
        std::snprintf(e->description, sizeof e->description, "Event %u", seed);
    }
}

void MakeObject(Slot& slot, const std::string& path, int nVersion) {
    const LGA_SCHEMA_VER va = static_cast<LGA_SCHEMA_VER>(nVersion);
    const LGE_SCHEMA_VER ve = static_cast<LGE_SCHEMA_VER>(nVersion);
    switch (slot.kind) {
        case Kind::kAlarmReader: {
            auto p = std::make_unique<Observed<LgaDbfFile>>(path.c_str(), new LgaSchema(va));
            slot.pFill = &p->m_place;
            slot.file = std::move(p);
            break;
        }
        case Kind::kEventReader: {
            auto p = std::make_unique<Observed<LgeDbfFile>>(path.c_str(), new LgeSchema(ve));
            slot.pFill = &p->m_place;
            slot.file = std::move(p);
            break;
        }
        default: {
            ZDbfSchema* pSchema = slot.kind == Kind::kAlarmTable ? new LgaSchema(va)
                                  : slot.kind == Kind::kEventTable
                                      ? static_cast<ZDbfSchema*>(new LgeSchema(ve))
                                      : new ZDbfSchema;
            auto p = std::make_unique<Observed<ZDbfFile>>(path.c_str(), pSchema);
            slot.pFill = &p->m_place;
            slot.file = std::move(p);
            break;
        }
    }
}

// ReadRecord of a reader: 0 or 1, nothing outside the record, and a converted record equals the
// row's own bytes in the file converted apart from the buffers.
void ReadRow(Session& ses, Slot& s, LONG row) {
    const size_t recSize = s.kind == Kind::kAlarmReader ? sizeof(ALMEVENT) : sizeof(LOGEVENT2);
    qvfuzz::Guarded rec(recSize);
    std::memset(rec.Data(), 0x5A, recSize);
    int got = 0;
    try {
        got = s.kind == Kind::kAlarmReader ? static_cast<LgaDbfFile&>(*s.file).ReadRecord(
                                                 row, reinterpret_cast<ALMEVENT*>(rec.Data()))
                                           : static_cast<LgeDbfFile&>(*s.file).ReadRecord(
                                                 row, reinterpret_cast<LOGEVENT2*>(rec.Data()));
    } catch (CException* e) {
        e->Delete();
        QV_FUZZ_CHECK(!"an exception left ReadRecord");
    }
    QV_FUZZ_CHECK(got == 0 || got == 1);
    QV_FUZZ_CHECK(rec.Intact());
    if (got == 0 || ses.bRowsRewritten) {
        return;
    }
    // The row, read from the file at the place of the fill that loaded it.
    const Bytes now = ReadAll(ses.tablePath);
    ZDbfSchema* pSchema = s.file->GetSchema();
    const FillPlace& place = *s.pFill;
    QV_FUZZ_CHECK(row >= 0 && place.recLen > 0);
    QV_FUZZ_CHECK(pSchema->GetRowBytes() <= place.recLen);
    const long long pos = place.hdrLen + static_cast<long long>(row) * place.recLen;
    QV_FUZZ_CHECK(pos + place.recLen <= static_cast<long long>(now.size()));
    Bytes rowBytes(now.begin() + pos, now.begin() + pos + place.recLen);
    qvfuzz::Guarded expected(recSize);
    std::memset(expected.Data(), 0x5A, recSize);
    unsigned char* cursor = rowBytes.data();
    pSchema->ReadFromBuffer(cursor, expected.Data());
    QV_FUZZ_CHECK(std::memcmp(expected.Data(), rec.Data(), recSize) == 0);
}

// Runs a call that may write to the table; a refused one (FALSE or an exception) must leave
// every byte as it was, and no call may make the header count rows the file lacks.
template <typename Op>
void Writing(Session& ses, const std::string& path, Op op) {
    const Bytes before = ReadAll(path);
    const FileFacts was = FactsOf(before);
    bool refused = false;
    try {
        refused = !op();
    } catch (CException* e) {
        e->Delete();
        refused = true;
    }
    const Bytes after = ReadAll(path);
    if (refused) {
        QV_FUZZ_CHECK(after == before);
        return;
    }
    const FileFacts now = FactsOf(after);
    if (was.bCountsOnlyPresentRows && now.bValid) {
        QV_FUZZ_CHECK(now.bCountsOnlyPresentRows);
    }
    // Rows the file held before: rewritten only where a count below them put new rows.
    if (was.bValid && now.bValid && was.hdrLen == now.hdrLen && was.recLen == now.recLen) {
        const long long end = std::min<long long>(
            before.size(), was.hdrLen + (static_cast<long long>(before.size()) - was.hdrLen) /
                                            was.recLen * was.recLen);
        if (end > was.hdrLen && static_cast<long long>(after.size()) >= end &&
            std::memcmp(before.data() + was.hdrLen, after.data() + was.hdrLen,
                        static_cast<size_t>(end - was.hdrLen)) != 0) {
            QV_FUZZ_CHECK(was.count * was.recLen + was.hdrLen < end);
            ses.bRowsRewritten = true;
        }
    } else if (after != before) {
        ses.bRowsRewritten = true;
    }
}

// QUORVEL_SEQUENCE_TRACE=1 prints each call, for reading a finding.
bool Tracing() {
    static const bool trace = std::getenv("QUORVEL_SEQUENCE_TRACE") != nullptr;
    return trace;
}

void Trace(const Session& ses, int slot, int code) {
    if (!Tracing()) {
        return;
    }
    const Slot& s = ses.slots[slot];
    const ZDbfRecordBuffer* r = s.file ? s.file->GetReadBuffer() : nullptr;
    const ZDbfRecordBuffer* w = s.file ? s.file->GetWriteBuffer() : nullptr;
    std::fprintf(
        stderr,
        "slot %d call %2d: kind %d, header %u/%u count %d, read %ld+%ld/%ld len %u, "
        "write %ld/%ld len %u, open %d\n",
        slot, code, static_cast<int>(s.kind), s.file ? s.file->GetHeaderLength() : 0,
        s.file ? s.file->GetRecordLength() : 0, s.file ? s.file->GetNumOfRecords() : 0,
        r ? static_cast<long>(r->GetFirst()) : -1L, r ? static_cast<long>(r->GetCount()) : -1L,
        r ? static_cast<long>(r->GetCapacity()) : -1L, r ? r->GetRecordLength() : 0,
        w ? static_cast<long>(w->GetCount()) : -1L, w ? static_cast<long>(w->GetCapacity()) : -1L,
        w ? w->GetRecordLength() : 0, s.file ? static_cast<int>(s.file->IsOpen()) : 0);
}

void Step(Session& ses, Program& prog) {
    const uint8_t op = prog.Byte();
    const int slot = (op >> 7) & 1;
    Slot& s = ses.slots[slot];
    const uint8_t code = op & 0x7F;
    unsigned char record[kScratchRecord];
    struct TraceAfter {
        const Session& ses;
        int slot;
        int code;
        ~TraceAfter() { Trace(ses, slot, code); }
    } traceAfter{ses, slot, s.file ? code % 24 : 0};

    if (!s.file || code % 24 == 0) {
        // A new object (the old one is destroyed first: its destructor flushes).
        const uint8_t arg = prog.Byte();
        const Kind kind = static_cast<Kind>(arg % static_cast<int>(Kind::kCount));
        const bool onNewPath = (arg & 0x80) != 0 && !IsReader(kind);
        const int nVersion = static_cast<int>((arg >> 4) & 3);
        if (s.file) {
            Writing(ses, s.file->GetTablePath().GetString(), [&] {
                s.file.reset();
                return true;
            });
        }
        s = Slot();
        s.kind = kind;
        MakeObject(s, onNewPath ? ses.newPath : ses.tablePath, nVersion);
        return;
    }
    ZDbfFile& f = *s.file;
    switch (code % 24) {
        case 1:
            f.Open(f.GetTablePath(),
                   (prog.Byte() & 1) ? ZDbfFile::kOpenReadWrite : ZDbfFile::kOpenRead);
            break;
        case 2:
            try {
                f.Close();
            } catch (CException* e) {
                e->Delete();
            }
            break;
        case 3: {
            const LONG nRead = prog.Pick(kReadCaps);
            const LONG nWrite = prog.Pick(kWriteCaps);
            try {
                f.OpenTable(nRead, nWrite, ZDbfFile::kOpenRead, nullptr, nullptr);
            } catch (CException* e) {
                e->Delete();
            }
            break;
        }
        case 4: {
            const LONG nRead = prog.Pick(kReadCaps);
            const LONG nWrite = prog.Pick(kWriteCaps);
            // A new table only at the new path; on the table's own path with read-only flags,
            // which the header write refuses.
            const bool create = f.GetTablePath() == CString(ses.newPath.c_str());
            const WORD flags =
                create ? CFile::modeCreate | CFile::modeReadWrite : ZDbfFile::kOpenRead;
            Writing(ses, f.GetTablePath().GetString(),
                    [&] { return f.CreateTable(nRead, nWrite, flags, nullptr, nullptr); });
            break;
        }
        case 5:
            try {
                f.LoadReadBuffer(prog.Pick(kRows), ZDbfFile::kOpenRead);
            } catch (CException* e) {
                e->Delete();
            }
            break;
        case 6:
            f.FillReadBuffer(prog.Pick(kRows));
            break;
        case 7:
        case 8:
        case 9:
            if (IsReader(s.kind)) {
                ReadRow(ses, s, prog.Pick(kRows));
            }
            break;
        case 10:
            if (s.kind == Kind::kAlarmReader) {
                static_cast<LgaDbfFile&>(f).SetNumOfFields();
            } else if (s.kind == Kind::kEventReader) {
                static_cast<LgeDbfFile&>(f).SetNumOfFields();
            }
            break;
        case 11:
            if (s.kind == Kind::kAlarmReader) {
                static_cast<LgaDbfFile&>(f).CheckSchemaVer();
            } else if (s.kind == Kind::kEventReader) {
                static_cast<LgeDbfFile&>(f).CheckSchemaVer();
            }
            break;
        case 12: {
            const int ver = static_cast<int>(prog.Byte() % 5) - 1;
            if (s.kind == Kind::kAlarmReader) {
                static_cast<LgaDbfFile&>(f).SetSchemaVer(static_cast<LGA_SCHEMA_VER>(ver));
            } else if (s.kind == Kind::kEventReader) {
                static_cast<LgeDbfFile&>(f).SetSchemaVer(static_cast<LGE_SCHEMA_VER>(ver));
            } else if (s.kind == Kind::kAlarmTable) {
                static_cast<LgaSchema*>(f.GetSchema())
                    ->SetSchemaVer(static_cast<LGA_SCHEMA_VER>(ver));
            } else if (s.kind == Kind::kEventTable) {
                static_cast<LgeSchema*>(f.GetSchema())
                    ->SetSchemaVer(static_cast<LGE_SCHEMA_VER>(ver));
            }
            break;
        }
        case 13:
        case 14:
        case 15:
            FillRecord(s.kind, prog.Byte(), record);
            f.AppendRecord(record);
            break;
        case 16:
        case 17:
            Writing(ses, f.GetTablePath().GetString(),
                    [&] { return f.FlushWriteBuffer(ZDbfFile::kOpenReadWrite) != 0; });
            break;
        case 18: {
            // A write buffer of the host's own making: the header's record length, or another.
            const uint8_t arg = prog.Byte();
            const WORD recLen = static_cast<WORD>((arg & 1) ? f.GetRecordLength() : (arg >> 1) + 1);
            try {
                f.SetWriteBuffer(new ZDbfRecordBuffer(recLen, 1 + (arg >> 5), nullptr));
            } catch (CException* e) {
                e->Delete();
            }
            break;
        }
        case 19:
            delete f.SetWriteBuffer(nullptr);
            break;
        case 20:
            try {
                f.CreateBuffers(prog.Pick(kReadCaps), prog.Pick(kWriteCaps), nullptr, nullptr);
            } catch (CException* e) {
                e->Delete();
            }
            break;
        case 21:
            // A host's own header read through the object's open file, or a new table's image.
            if (prog.Byte() & 1) {
                try {
                    if (f.IsOpen() && f.Seek(0, CFile::begin) == 0) {
                        f.ReadHeader();
                    }
                } catch (CException* e) {
                    e->Delete();
                }
            } else {
                f.InitHeader();
            }
            break;
        case 22:
            f.DeleteReadBuffer();
            break;
        case 23:
            f.DeleteWriteBuffer();
            break;
    }
    if (code % 24 == 5 || code % 24 == 6) {
        CheckBufferAgainstFile(ses, s, f.GetTablePath().GetString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoadTables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const Bytes& table = Tables()[data[0] % Tables().size()];
    Session ses;
    ses.tablePath = qvfuzz::InputFile::Get().Write(table.data(), table.size());
    ses.newPath = ses.tablePath + ".new";
    ::unlink(ses.newPath.c_str());
    Program prog(data + 1, size - 1);
    for (int i = 0; i < kMaxSteps && !prog.Done(); ++i) {
        Step(ses, prog);
    }
    // Destruction: each object's destructor flushes what it still holds.
    for (Slot& s : ses.slots) {
        if (s.file) {
            Writing(ses, s.file->GetTablePath().GetString(), [&] {
                s.file.reset();
                return true;
            });
        }
    }
    ::unlink(ses.newPath.c_str());
    return 0;
}
