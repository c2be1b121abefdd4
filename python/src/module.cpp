// The compiled half of the Python package: tables read column by column straight into numpy
// arrays, and log rows written through the library's schemas and engine. The Python half
// (quorvel/__init__.py) turns the columns into DataFrames and holds the documentation.
//
// Reading runs in two passes over a block of rows: the conversion of every cell into typed
// buffers and an arena of decoded UTF-8 texts runs with the GIL released; only the making of
// str objects (one per distinct text of a category column) holds it.
#include <Quorvel32.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace {

constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();
constexpr int64_t kNsPerSecond = 1000000000LL;

// The error every failure of a table becomes (quorvel.Error, a ValueError).
struct TableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string ExceptionText(CException* e) {
    char text[256] = "the table cannot be read";
    e->GetErrorMessage(text, sizeof text);
    e->Delete();
    return text;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int Digits(const unsigned char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return -1;
        }
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// The date a D column's text names, as nanoseconds since 1970-01-01 (the calendar date, no
// zone), or NaT for a blank, empty or impossible date. Validity is the date field's own rule.
int64_t DateNs(const unsigned char* p, unsigned width) {
    if (width < 8 || !DbfDateField::IsValueText(p, width)) {
        return kNaT;
    }
    const int y = Digits(p, 4);
    const int m = Digits(p + 4, 2);
    const int d = Digits(p + 6, 2);
    if (y <= 0 || m <= 0 || d <= 0) {
        return kNaT;  // blanks or "00000000": the empty date
    }
    return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 *
           kNsPerSecond;
}

// Seconds of the day of an "HH:MM:SS" text, or -1.
int SecondsOfDay(std::string_view t) {
    if (t.size() < 8 || t[2] != ':' || t[5] != ':') {
        return -1;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
    const int h = Digits(p, 2);
    const int m = Digits(p + 3, 2);
    const int s = Digits(p + 6, 2);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
        return -1;
    }
    for (size_t i = 8; i < t.size(); ++i) {
        if (t[i] != ' ') {
            return -1;
        }
    }
    return h * 3600 + m * 60 + s;
}

bool IsBlank(const unsigned char* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        if (p[i] != ' ') {
            return false;
        }
    }
    return true;
}

enum class Out { kText, kCategory, kInt, kFloat, kDate, kBool };

// One output column: where its text is in a row and how it is converted.
struct Plan {
    std::string name;
    unsigned offset = 0;  // in the row (the deletion flag is byte 0)
    unsigned width = 0;
    char type = 'C';
    Out out = Out::kText;
    bool bRaw = false;         // a raw one-byte member: blank or NUL is ""
    bool bNullable = false;    // blanks are missing values (generic tables)
    bool bAsCategory = false;  // kCategory handed out as a pandas Categorical
    ZDbfField* pField = nullptr;
    std::unique_ptr<ZDbfField> pOwned;

    // Filled per read.
    std::vector<int64_t> ints;
    std::vector<double> reals;
    std::vector<uint8_t> mask;  // 1: missing
    std::vector<uint8_t> bools;
    std::string arena;  // kText: decoded texts back to back
    std::vector<uint32_t> ends;
    bool bAscii = false;         // kText: no byte of the arena is above 0x7F (set after a read)
    std::vector<int32_t> codes;  // kCategory
    std::vector<std::string> categories;  // decoded
    // Raw text (as the column holds it) -> code; the keys view rawKeys, whose strings stay put.
    std::unordered_map<std::string_view, int32_t> index;
    std::deque<std::string> rawKeys;
    std::string_view lastRaw;  // the raw text of the last code appended (a key of index)
};

class Reader {
  public:
    Reader(const std::string& path, const qv::TableInfo& info, qv::TextDecoder decoder)
        : m_path(path), m_info(info), m_decoder(std::move(decoder)) {}

    // Output columns, by name (member names for logs); categories names those read as
    // categories.
    void Plan(const std::vector<std::string>& names, const std::vector<std::string>& categories,
              bool bGeneric) {
        m_pTable.reset(new ZDbfFile(m_path.c_str(), new ZDbfSchema));
        if (!m_pTable->OpenTable(kBlockRows, 0, ZDbfFile::kOpenRead, nullptr, nullptr)) {
            throw TableError("the table engine refuses the table");
        }
        qv::UseDotSeparators(*m_pTable->GetSchema());
        const qv::LogLayoutTable* pLayout =
            m_info.kind == qv::TableKind::kAlarm   ? &qv::AlarmLayout()
            : m_info.kind == qv::TableKind::kEvent ? &qv::EventLayout()
                                                   : nullptr;
        ZDbfSchema& schema = *m_pTable->GetSchema();
        std::vector<std::unique_ptr<::Plan>> all;
        unsigned offset = 1;
        int index = 0;
        for (int i = 0; i < schema.GetSize(); ++i) {
            ZDbfField* f = schema.GetField(i);
            if (f == nullptr) {
                continue;
            }
            auto p = std::make_unique<::Plan>();
            p->offset = offset;
            p->width = f->GetWidth();
            p->type = f->GetType();
            p->pField = f;
            offset += p->width;
            const qv::LayoutColumn* pCol =
                (pLayout != nullptr && index < pLayout->ColumnCount(m_info.nVersion))
                    ? &pLayout->pColumns[index]
                    : nullptr;
            if (pCol != nullptr) {
                p->name = pCol->pszMember;
            } else {
                std::string raw = f->GetName().GetString();
                std::string name;
                m_decoder.Decode(raw.data(), raw.size(), name);
                p->name = name;
            }
            p->bNullable = bGeneric;
            switch (p->type) {
                case 'D':
                    p->out = Out::kDate;
                    break;
                case 'L':
                    p->out = Out::kBool;
                    break;
                case 'F':
                    p->out = Out::kFloat;
                    break;
                case 'N':
                    p->out = f->GetDecimals() == 0 ? Out::kInt : Out::kFloat;
                    // The numeric field reads 32 bits: wider numbers go through a float field
                    // of the same shape, exact for integers up to 2^53.
                    if (p->width > 9 || f->GetDecimals() != 0) {
                        DbfFloatField* pFloat =
                            new DbfFloatField(f->GetName(), f->GetWidth(), f->GetDecimals());
                        pFloat->m_szDecimalSep[0] = '.';
                        pFloat->m_szDecimalSep[1] = '\0';
                        p->pOwned.reset(pFloat);
                        p->pField = pFloat;
                    }
                    break;
                default:
                    p->out = Out::kText;
                    p->bRaw = pCol != nullptr && pCol->member == qv::MemberKind::kRaw;
                    break;
            }
            if (pCol != nullptr && pCol->member == qv::MemberKind::kDouble) {
                p->out = Out::kFloat;
            }
            // A log's texts repeat (tags, users, stations, labels), apart from the descriptions
            // and the times: one str per distinct text.
            if (pCol != nullptr && p->out == Out::kText && p->name != "description" &&
                p->name != "time") {
                p->out = Out::kCategory;
            }
            all.push_back(std::move(p));
            ++index;
        }
        auto find = [&all](const std::string& name) -> ::Plan* {
            for (auto& p : all) {
                if (p && p->name == name) {
                    return p.get();
                }
            }
            return nullptr;
        };
        // What the timestamp needs, whether shown or not.
        if (pLayout != nullptr) {
            m_pDate = find("date");
            m_pTime = find("time");
            m_pMilitime = find("militime");
        }
        std::vector<std::unique_ptr<::Plan>> chosen;
        if (names.empty()) {
            chosen = std::move(all);
        } else {
            for (const std::string& name : names) {
                bool bFound = false;
                for (auto& p : all) {
                    if (p && p->name == name) {
                        chosen.push_back(std::move(p));
                        bFound = true;
                        break;
                    }
                }
                if (!bFound) {
                    std::string list;
                    for (const auto& c : chosen) {
                        list += (list.empty() ? "" : ", ") + c->name;
                    }
                    for (const auto& p : all) {
                        if (p) {
                            list += (list.empty() ? "" : ", ") + p->name;
                        }
                    }
                    throw py::key_error("no column '" + name + "' (the table has " + list + ")");
                }
            }
            // The timestamp's columns stay readable when not chosen.
            for (auto& p : all) {
                if (p && (p.get() == m_pDate || p.get() == m_pTime || p.get() == m_pMilitime)) {
                    m_hidden.push_back(std::move(p));
                }
            }
        }
        m_plans = std::move(chosen);
        for (auto& p : m_plans) {
            if (p->out == Out::kText || p->out == Out::kCategory) {
                for (const std::string& c : categories) {
                    if (c == p->name) {
                        p->out = Out::kCategory;
                        p->bAsCategory = true;
                    }
                }
            }
        }
    }

    // Reads rows [first, first + n) into the plans' buffers (and the timestamps when asked).
    // Runs without the GIL.
    void Read(uint64_t first, uint64_t n, bool bTimestamps, int64_t* pStamp) {
        for (auto& p : m_plans) {
            Reserve(*p, n);
        }
        try {
            if (!m_pTable->Open(m_path.c_str(), ZDbfFile::kOpenRead)) {
                throw TableError("the table cannot be opened");
            }
            ZDbfRecordBuffer& buf = *m_pTable->GetReadBuffer();
            unsigned char scratch[264];
            std::string text;
            uint64_t done = 0;
            while (done < n) {
                const uint64_t row = first + done;
                if (row > INT32_MAX || !m_pTable->FillReadBuffer(static_cast<LONG>(row)) ||
                    buf.GetCount() <= 0) {
                    throw TableError("the rows cannot be read (the file shrank?)");
                }
                const uint64_t take =
                    std::min<uint64_t>(static_cast<uint64_t>(buf.GetCount()), n - done);
                for (uint64_t k = 0; k < take; ++k) {
                    unsigned char* r = buf.GetRecordPtr(static_cast<LONG>(k));
                    for (auto& p : m_plans) {
                        Convert(*p, r, scratch, text);
                    }
                    if (bTimestamps) {
                        pStamp[done + k] = Stamp(r);
                    }
                }
                done += take;
            }
            m_pTable->Close();
        } catch (CException* e) {
            throw TableError(ExceptionText(e));
        }
    }

    std::vector<std::unique_ptr<::Plan>>& Plans() { return m_plans; }
    bool KeepsBytes() const { return m_decoder.KeepsBytes(); }
    bool HasTimestamp() const { return m_pDate != nullptr && m_pTime != nullptr; }

  private:
    static constexpr LONG kBlockRows = -1;  // the engine's default block

    static void Reserve(::Plan& p, uint64_t n) {
        p.ints.clear();
        p.reals.clear();
        p.bools.clear();
        p.mask.clear();
        p.arena.clear();
        p.ends.clear();
        p.codes.clear();
        p.lastRaw = std::string_view();
        switch (p.out) {
            case Out::kInt:
            case Out::kDate:
                p.ints.reserve(n);
                break;
            case Out::kBool:
                p.bools.reserve(n);
                break;
            case Out::kFloat:
                p.reals.reserve(n);
                break;
            case Out::kText:
                p.ends.reserve(n);
                p.arena.reserve(n * 48);
                break;
            case Out::kCategory:
                p.codes.reserve(n);
                break;
        }
        if (p.bNullable) {
            p.mask.reserve(n);
        }
    }

    // The column's text as the string field hands it over: the bytes and their length.
    static std::string_view RawText(const ::Plan& p, const unsigned char* r) {
        const unsigned char* at = r + p.offset;
        if (p.bRaw) {
            // A raw one-byte member: a blank or NUL is no text.
            const bool bNone = p.width == 0 || at[0] == ' ' || at[0] == '\0';
            return std::string_view(reinterpret_cast<const char*>(at), bNone ? 0 : 1);
        }
        return std::string_view(reinterpret_cast<const char*>(at),
                                DbfStringField::TextLength(at, p.width));
    }

    void Convert(::Plan& p, unsigned char* r, unsigned char* scratch, std::string& text) {
        const unsigned char* at = r + p.offset;
        const bool bMissing = p.bNullable && p.type != 'C' && IsBlank(at, p.width);
        if (p.bNullable) {
            p.mask.push_back(bMissing ? 1 : 0);
        }
        switch (p.out) {
            case Out::kText: {
                const std::string_view raw = RawText(p, r);
                m_decoder.Decode(raw.data(), raw.size(), p.arena);
                p.ends.push_back(static_cast<uint32_t>(p.arena.size()));
                return;
            }
            case Out::kCategory: {
                const std::string_view raw = RawText(p, r);
                // A log's neighbouring rows often share the text (a station, a user, a tag):
                // the previous row's code, without hashing, when its text is the same.
                if (!p.codes.empty() && raw == p.lastRaw) {
                    p.codes.push_back(p.codes.back());
                    return;
                }
                auto it = p.index.find(raw);
                if (it == p.index.end()) {
                    p.rawKeys.emplace_back(raw);
                    text.clear();
                    m_decoder.Decode(raw.data(), raw.size(), text);
                    it = p.index
                             .emplace(std::string_view(p.rawKeys.back()),
                                      static_cast<int32_t>(p.categories.size()))
                             .first;
                    p.categories.push_back(text);
                }
                p.codes.push_back(it->second);
                p.lastRaw = it->first;
                return;
            }
            case Out::kDate:
                p.ints.push_back(RememberedDateNs(at, p.width));
                return;
            case Out::kBool: {
                if (bMissing || at[0] == '?') {
                    p.bools.push_back(0);
                    if (p.bNullable) {
                        p.mask.back() = 1;
                    }
                    return;
                }
                int32_t v = 0;
                unsigned char* cursor = r + p.offset;
                p.pField->ReadFromBuffer(cursor, scratch);
                std::memcpy(&v, scratch, sizeof v);
                p.bools.push_back(v != 0 ? 1 : 0);
                return;
            }
            case Out::kInt:
            case Out::kFloat:
                break;
        }
        if (bMissing) {
            if (p.out == Out::kInt) {
                p.ints.push_back(0);
            } else {
                p.reals.push_back(std::nan(""));
            }
            return;
        }
        unsigned char* cursor = r + p.offset;
        if (p.pOwned || p.type == 'F' || (p.type == 'N' && p.out == Out::kFloat)) {
            double d = 0;
            p.pField->ReadFromBuffer(cursor, scratch);
            std::memcpy(&d, scratch, sizeof d);
            if (p.out == Out::kInt) {
                p.ints.push_back(std::isfinite(d) ? static_cast<int64_t>(d) : 0);
            } else {
                p.reals.push_back(d);
            }
        } else {
            LONG v = 0;
            p.pField->ReadFromBuffer(cursor, scratch);
            std::memcpy(&v, scratch, sizeof v);
            if (p.out == Out::kInt) {
                p.ints.push_back(v);
            } else {
                p.reals.push_back(v);
            }
        }
    }

    // DateNs, remembering the last 8-byte date: a log's rows come day by day, and the row's date
    // is asked again for its timestamp.
    int64_t RememberedDateNs(const unsigned char* p, unsigned width) {
        if (width != 8) {
            return DateNs(p, width);
        }
        uint64_t text;
        std::memcpy(&text, p, sizeof text);
        if (!m_bDateKnown || text != m_lastDateText) {
            m_lastDateNs = DateNs(p, width);
            m_lastDateText = text;
            m_bDateKnown = true;
        }
        return m_lastDateNs;
    }

    // The package's derived timestamp of a log row: the date, the time of day, and militime
    // as milliseconds (0-999, or 1000-59999 whose thousands are the seconds of the time).
    int64_t Stamp(unsigned char* r) {
        const int64_t date = RememberedDateNs(r + m_pDate->offset, m_pDate->width);
        if (date == kNaT) {
            return kNaT;
        }
        unsigned char scratch[264];
        const std::string_view t = RawText(*m_pTime, r);
        const int secs = SecondsOfDay(t);
        if (secs < 0) {
            return kNaT;
        }
        int64_t ns = date + secs * kNsPerSecond;
        if (m_pMilitime != nullptr) {
            LONG v = 0;
            unsigned char* cursor = r + m_pMilitime->offset;
            if (!IsBlank(cursor, m_pMilitime->width)) {
                double d = 0;
                m_pMilitime->pField->ReadFromBuffer(cursor, scratch);
                if (m_pMilitime->pOwned) {
                    std::memcpy(&d, scratch, sizeof d);
                    v = std::isfinite(d) && std::fabs(d) < 1e9 ? static_cast<LONG>(d) : -1;
                } else {
                    std::memcpy(&v, scratch, sizeof v);
                }
                if (v >= 0 && v <= 999) {
                    ns += static_cast<int64_t>(v) * 1000000;
                } else if (v >= 1000 && v <= 59999 && v / 1000 == secs % 60) {
                    ns += static_cast<int64_t>(v % 1000) * 1000000;
                }
            }
        }
        return ns;
    }

    std::string m_path;
    qv::TableInfo m_info;
    qv::TextDecoder m_decoder;
    bool m_bDateKnown = false;
    uint64_t m_lastDateText = 0;
    int64_t m_lastDateNs = 0;
    std::unique_ptr<ZDbfFile> m_pTable;
    std::vector<std::unique_ptr<::Plan>> m_plans;
    std::vector<std::unique_ptr<::Plan>> m_hidden;
    ::Plan* m_pDate = nullptr;
    ::Plan* m_pTime = nullptr;
    ::Plan* m_pMilitime = nullptr;
};

// Whether the n bytes at p are all below 0x80.
bool IsAscii(const char* p, size_t n) {
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        high |= w;
    }
    for (; i < n; ++i) {
        high |= static_cast<unsigned char>(p[i]);
    }
    return (high & 0x8080808080808080ULL) == 0;
}

// A str of n ASCII bytes: made and filled directly, without the UTF-8 decoder's checks.
py::object MakeAsciiText(const char* p, size_t n) {
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (o == nullptr) {
        throw py::error_already_set();
    }
    std::memcpy(PyUnicode_1BYTE_DATA(o), p, n);
    return py::reinterpret_steal<py::object>(o);
}

py::object MakeText(const char* p, size_t n, bool bBytes) {
    PyObject* o = bBytes ? PyBytes_FromStringAndSize(p, static_cast<Py_ssize_t>(n))
                         : PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), "replace");
    if (o == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(o);
}

// The vector's elements as a numpy array that owns them (no copy).
template <typename T>
py::array FromVector(std::vector<T>& v, const char* dtype = nullptr) {
    auto* owner = new std::vector<T>(std::move(v));
    py::capsule free(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(owner->size())};
    const std::vector<py::ssize_t> strides = {static_cast<py::ssize_t>(sizeof(T))};
    return py::array(dtype != nullptr ? py::dtype(dtype) : py::dtype::of<T>(), shape, strides,
                     owner->data(), free);
}

// Appends the texts another reader read (the next range) to the first reader's columns; the
// number columns are copied into the output arrays by the thread that read the range.
void Join(Reader& into, Reader& from) {
    auto& a = into.Plans();
    auto& b = from.Plans();
    for (size_t i = 0; i < a.size(); ++i) {
        ::Plan& p = *a[i];
        ::Plan& q = *b[i];
        if (p.out == Out::kText) {
            const uint32_t base = static_cast<uint32_t>(p.arena.size());
            p.arena += q.arena;
            for (uint32_t e : q.ends) {
                p.ends.push_back(base + e);
            }
        } else if (p.out == Out::kCategory) {
            // q's codes in p's dictionary (by raw text, as p keys it).
            std::vector<int32_t> map(q.categories.size());
            for (const auto& kv : q.index) {
                auto it = p.index.find(kv.first);
                if (it == p.index.end()) {
                    p.rawKeys.emplace_back(kv.first);
                    it = p.index
                             .emplace(std::string_view(p.rawKeys.back()),
                                      static_cast<int32_t>(p.categories.size()))
                             .first;
                    p.categories.push_back(q.categories[static_cast<size_t>(kv.second)]);
                }
                map[static_cast<size_t>(kv.second)] = it->second;
            }
            p.codes.reserve(p.codes.size() + q.codes.size());
            for (int32_t code : q.codes) {
                p.codes.push_back(map[static_cast<size_t>(code)]);
            }
        }
    }
}

const char* KindName(qv::TableKind kind) {
    return qv::TableKindName(kind);
}

// The inspection, or the reason it failed raised as TableError.
qv::TableInfo Inspect(const std::string& path) {
    qv::TableInfo info;
    std::string reason;
    if (!qv::InspectTable(path.c_str(), info, reason)) {
        throw TableError(path + ": " + reason);
    }
    return info;
}

py::list ProblemList(const std::vector<qv::Problem>& problems) {
    py::list out;
    for (const qv::Problem& p : problems) {
        py::dict d;
        d["offset"] = p.nOffset;
        d["row"] = p.nRow >= 0 ? py::object(py::int_(p.nRow)) : py::object(py::none());
        d["column"] = p.nColumn >= 0 ? py::object(py::int_(p.nColumn)) : py::object(py::none());
        d["severity"] = qv::SeverityName(p.severity);
        d["message"] = p.message;
        out.append(d);
    }
    return out;
}

// The table's encoding as the inspection decided it, or the caller's choice.
qv::TextEncoding Encoding(const std::string& path, const qv::TableInfo& info,
                          const py::object& requested) {
    if (requested.is_none()) {
        return info.encoding;
    }
    qv::TextEncoding encoding;
    std::string reason;
    const std::string name = requested.cast<std::string>();
    if (!qv::ChooseEncoding(path.c_str(), info.nLanguageDriver, name.c_str(), encoding, reason)) {
        throw py::value_error(reason);
    }
    return encoding;
}

py::dict InspectPy(const std::string& path, const py::object& requested) {
    const qv::TableInfo info = Inspect(path);
    py::dict d;
    d["path"] = path;
    d["kind"] = KindName(info.kind);
    d["version"] = info.nVersion;
    d["widths"] = info.widths == qv::Widths::kNone
                      ? py::object(py::none())
                      : py::object(py::str(qv::WidthsName(info.widths)));
    d["rows"] = info.nRowsPresent;
    d["header_rows"] = info.nRecordCount;
    d["header_length"] = info.nHeaderLength;
    d["record_length"] = info.nRecordLength;
    d["language_driver"] = info.nLanguageDriver;
    d["last_update"] = py::make_tuple(info.nYear, info.nMonth, info.nDay);
    const qv::TextEncoding enc = Encoding(path, info, requested);
    d["encoding"] = enc.name;
    d["encoding_source"] = qv::EncodingSourceName(enc.source);
    d["encoding_detail"] = enc.detail;
    py::list cols;
    for (const qv::ColumnInfo& c : info.columns) {
        py::dict col;
        col["name"] = c.name;
        col["type"] = std::string(1, c.chType);
        col["width"] = c.nWidth;
        col["decimals"] = c.nDecimals;
        cols.append(col);
    }
    d["columns"] = cols;
    d["problems"] = ProblemList(info.problems);
    d["fatal"] = info.Fatal() ? py::object(py::str(info.FatalReason())) : py::object(py::none());
    return d;
}

// Reads rows [start, stop) of the table: a dict with "names" (in order), "columns" (name ->
// ("int"|"float"|"date"|"bool"|"text"|"category", data..., mask or None)), "timestamp" (or
// None) and the inspection's facts.
py::dict ReadPy(const std::string& path, const std::string& wantKind,
                const std::vector<std::string>& names, const std::vector<std::string>& categories,
                int64_t start, const py::object& stopObj, const py::object& requested,
                bool bTimestamps, int threads) {
    const qv::TableInfo info = Inspect(path);
    if (info.Fatal()) {
        throw TableError(path + ": " + info.FatalReason());
    }
    const std::string kind = KindName(info.kind);
    if (wantKind != "any" && wantKind != "table" && kind != wantKind) {
        throw TableError(path + ": is " +
                         (kind == "alarm"   ? std::string("an alarm log")
                          : kind == "event" ? std::string("an event log")
                                            : std::string("not an alarm or event log")) +
                         ", not " + (wantKind == "alarm" ? "an alarm log" : "an event log"));
    }
    const qv::TextEncoding enc = Encoding(path, info, requested);
    qv::TextDecoder decoder;
    std::string reason;
    if (!decoder.Open(enc.name, reason)) {
        throw py::value_error(reason);
    }
    const int64_t rows = static_cast<int64_t>(info.nRowsPresent);
    int64_t stop = stopObj.is_none() ? rows : stopObj.cast<int64_t>();
    if (start < 0) {
        start = std::max<int64_t>(0, rows + start);
    }
    if (stop < 0) {
        stop = std::max<int64_t>(0, rows + stop);
    }
    start = std::min(start, rows);
    stop = std::min(std::max(stop, start), rows);
    const uint64_t n = static_cast<uint64_t>(stop - start);

    const bool bGeneric = wantKind == "table" || info.kind == qv::TableKind::kOther;
    // Row ranges read on their own threads, each by a reader of its own (field objects and
    // decoders keep per-object state), then joined in order. Texts become str objects only with
    // the GIL, on the calling thread: with more than one thread the rows are cut into four
    // ranges per thread, and the calling thread turns the texts of each finished range into
    // objects (in order) while the other threads still convert, converting ranges itself when
    // none is ready.
    const uint64_t kMinRowsPerThread = 16384;
    const uint64_t kMinRowsPerRange = 8192;
    size_t nThreads = threads <= 0 ? std::max(1u, std::thread::hardware_concurrency())
                                   : static_cast<size_t>(threads);
    nThreads = static_cast<size_t>(
        std::max<uint64_t>(1, std::min<uint64_t>(nThreads, n / kMinRowsPerThread)));
    const size_t nRanges =
        nThreads == 1 ? 1
                      : static_cast<size_t>(std::min<uint64_t>(
                            nThreads * 4, std::max<uint64_t>(nThreads, n / kMinRowsPerRange)));
    std::vector<std::unique_ptr<Reader>> readers;
    for (size_t k = 0; k < nRanges; ++k) {
        readers.push_back(std::make_unique<Reader>(path, info, decoder));
        try {
            readers.back()->Plan(names, categories, bGeneric);
        } catch (CException* e) {
            throw TableError(path + ": " + ExceptionText(e));
        }
    }
    Reader& reader = *readers.front();
    const bool bStamp = bTimestamps && !bGeneric && reader.HasTimestamp();
    py::array_t<int64_t> stamps(static_cast<py::ssize_t>(bStamp ? n : 0));
    int64_t* pStamp = bStamp ? stamps.mutable_data() : nullptr;
    const bool bBytes = reader.KeepsBytes();
    // The object arrays of the text columns (plain str, also those keyed by their raw text),
    // filled range by range.
    auto isObjects = [](const ::Plan& p) {
        return p.out == Out::kText || (p.out == Out::kCategory && !p.bAsCategory);
    };
    std::vector<py::array> texts(reader.Plans().size());
    for (size_t i = 0; i < texts.size(); ++i) {
        if (isObjects(*reader.Plans()[i])) {
            texts[i] =
                py::array(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
        }
    }
    // The number, date and logical columns (and the missing-value masks): numpy arrays made
    // here, uninitialised, into which each range's thread copies its rows.
    const size_t nPlans = reader.Plans().size();
    std::vector<py::array> values(nPlans);
    std::vector<py::array> masks(nPlans);
    std::vector<unsigned char*> valueData(nPlans, nullptr);
    std::vector<unsigned char*> maskData(nPlans, nullptr);
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(n)};
    for (size_t i = 0; i < nPlans; ++i) {
        const ::Plan& p = *reader.Plans()[i];
        const char* dtype = p.out == Out::kInt     ? "int64"
                            : p.out == Out::kFloat ? "float64"
                            : p.out == Out::kDate  ? "datetime64[ns]"
                            : p.out == Out::kBool  ? "bool"
                                                   : nullptr;
        if (dtype != nullptr) {
            values[i] = py::array(py::dtype(dtype), shape);
            valueData[i] = static_cast<unsigned char*>(values[i].mutable_data());
        }
        if (p.bNullable) {
            masks[i] = py::array(py::dtype("bool"), shape);
            maskData[i] = static_cast<unsigned char*>(masks[i].mutable_data());
        }
    }
    auto firstOf = [&](size_t k) { return n * k / nRanges; };
    // Range k's numbers into the arrays, on the thread that read it (no GIL needed: the arrays'
    // memory is plain and the range's part is its own).
    auto placeNumbers = [&](size_t k) {
        const uint64_t first = firstOf(k);
        auto place = [](unsigned char* to, uint64_t at, const auto& from) {
            using T = typename std::decay_t<decltype(from)>::value_type;
            if (to != nullptr && !from.empty()) {
                std::memcpy(to + at * sizeof(T), from.data(), from.size() * sizeof(T));
            }
        };
        for (size_t i = 0; i < nPlans; ++i) {
            const ::Plan& p = *readers[k]->Plans()[i];
            switch (p.out) {
                case Out::kInt:
                case Out::kDate:
                    place(valueData[i], first, p.ints);
                    break;
                case Out::kFloat:
                    place(valueData[i], first, p.reals);
                    break;
                case Out::kBool:
                    place(valueData[i], first, p.bools);
                    break;
                case Out::kText:
                case Out::kCategory:
                    break;
            }
            place(maskData[i], first, p.mask);
        }
    };
    std::vector<std::string> failures(nRanges);
    std::vector<char> converted(nRanges, 0);
    std::mutex mutex;
    std::condition_variable rangeDone;
    std::atomic<size_t> nextRange{0};
    auto convert = [&](size_t k) {
        const uint64_t first = firstOf(k);
        const uint64_t last = firstOf(k + 1);
        try {
            readers[k]->Read(static_cast<uint64_t>(start) + first, last - first, bStamp,
                             bStamp ? pStamp + first : nullptr);
            placeNumbers(k);
            // Whether the range's texts are ASCII, asked here on the range's own thread: the str
            // objects are made with the GIL, on one thread.
            for (auto& p : readers[k]->Plans()) {
                if (p->out == Out::kText) {
                    p->bAscii = IsAscii(p->arena.data(), p->arena.size());
                }
            }
        } catch (const std::exception& e) {
            failures[k] = e.what();
        }
        std::lock_guard<std::mutex> lock(mutex);
        converted[k] = 1;
        rangeDone.notify_all();
    };
    // With the GIL: range k's texts into their rows' slots. numpy makes an object array zeroed
    // (null slots, shown as None), a large one from fresh pages it leaves unwritten: each slot is
    // stored without being read first, since a read maps the shared zero page and the store after
    // it copies the page and flushes every core's TLB (which took what a second thread gained).
    // The range's buffers are emptied but kept until every thread is done: a large block given
    // back to the system while other threads run also costs every core a TLB flush.
    auto makeTexts = [&](size_t k) {
        py::gil_scoped_acquire gil;
        auto& plans = readers[k]->Plans();
        const uint64_t first = firstOf(k);
        for (size_t i = 0; i < plans.size(); ++i) {
            ::Plan& p = *plans[i];
            if (!isObjects(p)) {
                continue;
            }
            PyObject** d = static_cast<PyObject**>(texts[i].mutable_data()) + first;
            if (p.out == Out::kCategory) {
                // One str per distinct text of the range; each row refers to its text's one.
                std::vector<py::object> objects;
                objects.reserve(p.categories.size());
                for (const std::string& c : p.categories) {
                    objects.push_back(MakeText(c.data(), c.size(), bBytes));
                }
                for (size_t r = 0; r < p.codes.size(); ++r) {
                    d[r] = objects[static_cast<size_t>(p.codes[r])].inc_ref().ptr();
                }
                p.codes.clear();
                p.categories.clear();
                p.index.clear();
                p.rawKeys.clear();
                continue;
            }
            const char* base = p.arena.data();
            const bool bAscii = p.bAscii && !bBytes;
            for (size_t r = 0; r < p.ends.size(); ++r) {
                const uint32_t b = r == 0 ? 0 : p.ends[r - 1];
                d[r] = (bAscii ? MakeAsciiText(base + b, p.ends[r] - b)
                               : MakeText(base + b, p.ends[r] - b, bBytes))
                           .release()
                           .ptr();
            }
            p.arena.clear();
            p.ends.clear();
        }
    };
    std::exception_ptr textError;
    {
        py::gil_scoped_release release;
        std::vector<std::thread> pool;
        for (size_t t = 1; t < nThreads; ++t) {
            pool.emplace_back([&] {
                for (size_t k; (k = nextRange.fetch_add(1)) < nRanges;) {
                    convert(k);
                }
            });
        }
        for (size_t nMade = 0; nMade < nRanges;) {
            bool bReady;
            {
                std::lock_guard<std::mutex> lock(mutex);
                bReady = converted[nMade] != 0;
            }
            if (bReady) {
                if (failures[nMade].empty() && !textError) {
                    try {
                        makeTexts(nMade);
                    } catch (...) {
                        textError = std::current_exception();  // raised once the threads end
                    }
                }
                ++nMade;
            } else if (const size_t k = nextRange.fetch_add(1); k < nRanges) {
                convert(k);
            } else {
                std::unique_lock<std::mutex> lock(mutex);
                rangeDone.wait(lock, [&] { return converted[nMade] != 0; });
            }
        }
        for (std::thread& th : pool) {
            th.join();
        }
        bool bFailed = false;
        for (const std::string& f : failures) {
            bFailed = bFailed || !f.empty();
        }
        for (size_t k = 1; k < nRanges && !bFailed && !textError; ++k) {
            Join(reader, *readers[k]);
        }
    }
    if (textError) {
        std::rethrow_exception(textError);
    }
    for (const std::string& f : failures) {
        if (!f.empty()) {
            throw TableError(path + ": " + f);
        }
    }

    py::dict out;
    py::list order;
    py::dict columns;
    for (size_t i = 0; i < reader.Plans().size(); ++i) {
        ::Plan& p = *reader.Plans()[i];
        order.append(p.name);
        py::object mask = p.bNullable ? py::object(masks[i]) : py::none();
        switch (p.out) {
            case Out::kInt:
                columns[p.name.c_str()] = py::make_tuple("int", values[i], mask);
                break;
            case Out::kFloat:
                columns[p.name.c_str()] = py::make_tuple("float", values[i], mask);
                break;
            case Out::kDate:
                columns[p.name.c_str()] = py::make_tuple("date", values[i], py::none());
                break;
            case Out::kBool:
                columns[p.name.c_str()] = py::make_tuple("bool", values[i], mask);
                break;
            case Out::kText:
                columns[p.name.c_str()] = py::make_tuple("text", texts[i], py::none());
                break;
            case Out::kCategory: {
                py::list cats;
                for (const std::string& c : p.categories) {
                    cats.append(MakeText(c.data(), c.size(), bBytes));
                }
                if (p.bAsCategory) {
                    columns[p.name.c_str()] =
                        py::make_tuple("category", FromVector(p.codes), cats, py::none());
                } else {
                    // Plain str, made range by range while the rows were read.
                    columns[p.name.c_str()] = py::make_tuple("text", texts[i], py::none());
                }
                break;
            }
        }
    }
    out["names"] = order;
    out["columns"] = columns;
    out["timestamp"] = bStamp ? py::object(stamps) : py::object(py::none());
    out["kind"] = kind;
    out["version"] = info.nVersion;
    out["widths"] = info.widths == qv::Widths::kNone
                        ? py::object(py::none())
                        : py::object(py::str(qv::WidthsName(info.widths)));
    out["rows"] = info.nRowsPresent;
    out["start"] = start;
    out["encoding"] = enc.name;
    out["encoding_source"] = qv::EncodingSourceName(enc.source);
    out["problems"] = ProblemList(info.problems);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

template <typename T>
void Put(unsigned char* record, const qv::LayoutColumn& col, T value) {
    qv::StoreUnaligned<T>(record + col.nOffset[static_cast<int>(qv::BuildLayout())], value);
}

// Local midnight of a calendar date given as nanoseconds since 1970-01-01; false when the
// record's 32-bit time cannot hold it (before 1970 or after January 2038, local time).
bool LocalMidnight(int64_t ns, TIME32& value) {
    if (ns == kNaT) {
        return false;
    }
    int64_t days = ns / (86400 * kNsPerSecond);
    if (ns % (86400 * kNsPerSecond) < 0) {
        --days;
    }
    // Civil date from days (inverse of DaysFromCivil).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y0 = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = y0 + (m <= 2);
    struct tm t = {};
    t.tm_year = static_cast<int>(y - 1900);
    t.tm_mon = static_cast<int>(m) - 1;
    t.tm_mday = static_cast<int>(d);
    t.tm_isdst = -1;
    const time_t v = mktime(&t);
    if (v == static_cast<time_t>(-1) || v <= 0 || v > INT32_MAX) {
        return false;  // 0 is the empty date, which the engine writes as 1970-01-01
    }
    value = static_cast<TIME32>(v);
    return true;
}

// Writes rows given as columns (member name -> numpy array or list of bytes) to a new table or
// appends them to an existing one; texts are already encoded bytes. Checked by the Python half.
int64_t WritePy(const std::string& path, const std::string& kindName, int nVersion,
                const std::string& layoutName, bool bAppend, const py::dict& columns, int64_t n,
                const std::string& encoding) {
    const qv::LogKind kind = kindName == "alarm" ? qv::LogKind::kAlarm : qv::LogKind::kEvent;
    const qv::RecordLayout layout =
        layoutName == "legacy" ? qv::RecordLayout::kLegacy : qv::RecordLayout::kCurrent;
    const qv::LogLayoutTable& table = qv::LayoutOf(kind);
    const int build = static_cast<int>(qv::BuildLayout());
    const int nColumns = table.ColumnCount(nVersion);

    struct Source {
        const qv::LayoutColumn* col;
        py::array numbers;  // dates (int64 ns), integers (int64), doubles
        py::list texts;     // bytes per row
    };
    std::vector<Source> sources;
    for (int i = 0; i < nColumns; ++i) {
        const qv::LayoutColumn& col = table.pColumns[i];
        Source s{&col, py::array(), py::list()};
        py::object v = columns[col.pszMember];
        if (col.member == qv::MemberKind::kText || col.member == qv::MemberKind::kRaw) {
            s.texts = v.cast<py::list>();
        } else if (col.member == qv::MemberKind::kDouble) {
            s.numbers = py::array_t<double, py::array::c_style | py::array::forcecast>(v);
        } else {
            s.numbers = py::array_t<int64_t, py::array::c_style | py::array::forcecast>(v);
        }
        sources.push_back(std::move(s));
    }
    // Dates as the records' time values, all checked before a file is made.
    std::vector<std::vector<TIME32>> dates(sources.size());
    for (size_t c = 0; c < sources.size(); ++c) {
        if (sources[c].col->member == qv::MemberKind::kDate) {
            const int64_t* ns = static_cast<const int64_t*>(sources[c].numbers.data());
            dates[c].resize(static_cast<size_t>(n));
            for (int64_t r = 0; r < n; ++r) {
                if (!LocalMidnight(ns[r], dates[c][static_cast<size_t>(r)])) {
                    throw TableError("member '" + std::string(sources[c].col->pszMember) +
                                     "' of row " + std::to_string(r) +
                                     " is a date the record's 32-bit time cannot hold (local "
                                     "dates from 1970-01-02 to 2038-01-18)");
                }
            }
        }
    }
    // Texts as byte strings, taken out while the GIL is held.
    std::vector<std::vector<std::string>> texts(sources.size());
    for (size_t c = 0; c < sources.size(); ++c) {
        if (sources[c].col->member == qv::MemberKind::kText ||
            sources[c].col->member == qv::MemberKind::kRaw) {
            texts[c].reserve(static_cast<size_t>(n));
            for (py::handle h : sources[c].texts) {
                texts[c].push_back(h.cast<std::string>());
            }
        }
    }

    std::string failure;
    int64_t nWritten = 0;
    {
        py::gil_scoped_release release;
        try {
            ZDbfFile file(path.c_str(), qv::NewLogSchema(kind, nVersion, layout));
            BOOL bOk;
            if (bAppend) {
                bOk = file.OpenTable(0, -1, ZDbfFile::kOpenRead, nullptr, nullptr);
            } else {
                bOk = file.CreateTable(0, -1,
                                       CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary,
                                       nullptr, nullptr);
            }
            if (!bOk) {
                throw TableError(bAppend ? "the table engine refuses to open the table"
                                         : "the table engine cannot create the table");
            }
            qv::UseDotSeparators(*file.GetSchema());
            std::vector<unsigned char> record(kind == qv::LogKind::kAlarm ? sizeof(ALMEVENT)
                                                                          : sizeof(LOGEVENT2));
            for (int64_t r = 0; r < n; ++r) {
                std::fill(record.begin(), record.end(), 0);
                for (size_t c = 0; c < sources.size(); ++c) {
                    const qv::LayoutColumn& col = *sources[c].col;
                    unsigned char* at = record.data() + col.nOffset[build];
                    switch (col.member) {
                        case qv::MemberKind::kText: {
                            const std::string& t = texts[c][static_cast<size_t>(r)];
                            std::memcpy(at, t.data(),
                                        std::min<size_t>(t.size(), col.nSize[build] - 1u));
                            break;
                        }
                        case qv::MemberKind::kRaw: {
                            const std::string& t = texts[c][static_cast<size_t>(r)];
                            *at = t.empty() ? ' ' : static_cast<unsigned char>(t[0]);
                            break;
                        }
                        case qv::MemberKind::kDouble:
                            Put<double>(record.data(), col,
                                        static_cast<const double*>(sources[c].numbers.data())[r]);
                            break;
                        case qv::MemberKind::kDate:
                            Put<TIME32>(record.data(), col, dates[c][static_cast<size_t>(r)]);
                            break;
                        case qv::MemberKind::kWord:
                            Put<WORD>(record.data(), col,
                                      static_cast<WORD>(static_cast<const int64_t*>(
                                          sources[c].numbers.data())[r]));
                            break;
                        case qv::MemberKind::kLong:
                            Put<LONG>(record.data(), col,
                                      static_cast<LONG>(static_cast<const int64_t*>(
                                          sources[c].numbers.data())[r]));
                            break;
                    }
                }
                if (file.IsWriteBufferFull()) {
                    file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite);
                }
                if (!file.AppendRecord(record.data())) {
                    throw TableError("the table engine refused a row");
                }
                ++nWritten;
            }
            file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite);
        } catch (CException* e) {
            failure = ExceptionText(e);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure.empty() && !bAppend && !encoding.empty()) {
            std::string reason;
            if (!qv::MarkTableEncoding(path.c_str(), encoding, reason)) {
                failure = reason;
            }
        }
    }
    if (!failure.empty()) {
        throw TableError(path + ": " + failure);
    }
    return nWritten;
}

bool SamplePy(const std::string& path, const std::string& kind, int nVersion, int64_t nRows,
              uint64_t seed, const std::string& layout, const py::object& encoding,
              const std::string& profileName) {
    std::string reason;
    const std::string name = encoding.is_none() ? std::string() : encoding.cast<std::string>();
    qv::SampleProfile profile;
    if (!qv::SampleProfileByName(profileName.c_str(), profile)) {
        throw py::value_error("profile must be 'good', 'typical' or 'bad', not '" + profileName +
                              "'");
    }
    bool bOk;
    {
        py::gil_scoped_release release;
        bOk = qv::WriteSampleLog(
            path.c_str(), kind == "alarm" ? qv::LogKind::kAlarm : qv::LogKind::kEvent, nVersion,
            layout == "legacy" ? qv::RecordLayout::kLegacy : qv::RecordLayout::kCurrent, nRows,
            seed, profile, -1, name.c_str(), reason);
    }
    if (!bOk) {
        throw TableError(path + ": " + reason);
    }
    return true;
}

py::bytes EncodePy(const std::string& text, const std::string& encoding) {
    qv::TextDecoder codec;
    std::string reason;
    if (!codec.Open(encoding, reason)) {
        throw py::value_error(reason);
    }
    std::string out;
    if (!codec.Encode(text, out)) {
        throw TableError("the text '" + text + "' has characters " + codec.Name() + " lacks");
    }
    return py::bytes(out);
}

py::dict LayoutPy(const std::string& kindName, int nVersion) {
    const qv::LogLayoutTable& table =
        qv::LayoutOf(kindName == "alarm" ? qv::LogKind::kAlarm : qv::LogKind::kEvent);
    py::dict d;
    py::list members;
    for (int i = 0; i < table.ColumnCount(nVersion); ++i) {
        const qv::LayoutColumn& c = table.pColumns[i];
        const char* kind = "text";
        switch (c.member) {
            case qv::MemberKind::kDate:
                kind = "date";
                break;
            case qv::MemberKind::kText:
                break;
            case qv::MemberKind::kRaw:
                kind = "raw";
                break;
            case qv::MemberKind::kDouble:
                kind = "double";
                break;
            case qv::MemberKind::kWord:
                kind = "word";
                break;
            case qv::MemberKind::kLong:
                kind = "long";
                break;
        }
        py::dict m;
        m["name"] = c.pszName;
        m["member"] = c.pszMember;
        m["kind"] = kind;
        m["width"] = c.Width(qv::RecordLayout::kCurrent, nVersion);
        m["legacy_width"] = c.Width(qv::RecordLayout::kLegacy, nVersion);
        m["decimals"] = c.nDecimals;
        members.append(m);
    }
    d["members"] = members;
    return d;
}

}  // namespace

PYBIND11_MODULE(_quorvel, m) {
    m.doc() = "Compiled core of the quorvel package; use the functions of quorvel itself.";
    py::register_exception<TableError>(m, "Error", PyExc_ValueError);
    m.attr("__version__") = QUORVEL_VERSION;
    m.def("inspect", &InspectPy);
    m.def("read", &ReadPy);
    m.def("write", &WritePy);
    m.def("sample", &SamplePy);
    m.def("encode", &EncodePy);
    m.def("layout", &LayoutPy);
}
