// The compiled half of the Python package: bindings only. Reading lives in RangeReader and
// ReadThreads, str making in TextObjects, writing in FrameWriter; the Python half
// (quorvel/__init__.py) holds the policy (names, dtypes, categories, options) and the docs.
#include <Quorvel32.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "FrameWriter.h"
#include "ReadThreads.h"
#include "TableError.h"
#include "TextObjects.h"

namespace py = pybind11;

namespace {

using qvpy::TableError;

// A text of the library (a message, a decoded name) as str; bytes that are not UTF-8 (a name
// read with the "bytes" encoding) become U+FFFD.
py::object Str(const std::string& s) {
    return qvpy::MakeText(s.data(), s.size(), false);
}

// Turns each problem into a dict. A negative row or column means the problem has no row or column
// and becomes None.
py::list ProblemList(const std::vector<qv::Problem>& problems) {
    py::list out;
    for (const qv::Problem& p : problems) {
        py::dict d;
        d["offset"] = p.nOffset;
        d["row"] = p.nRow >= 0 ? py::object(py::int_(p.nRow)) : py::object(py::none());
        d["column"] = p.nColumn >= 0 ? py::object(py::int_(p.nColumn)) : py::object(py::none());
        d["severity"] = qv::SeverityName(p.severity);
        d["message"] = Str(p.message);
        out.append(d);
    }
    return out;
}

// Any kind other than the four listed is reported as "text".
const char* KindOfValues(DbfCell::Kind kind) {
    switch (kind) {
        case DbfCell::Kind::kInteger:
            return "integer";
        case DbfCell::Kind::kFloat:
            return "float";
        case DbfCell::Kind::kDate:
            return "date";
        case DbfCell::Kind::kLogical:
            return "logical";
        default:
            return "text";
    }
}

const char* MemberKindName(qv::MemberKind kind) {
    switch (kind) {
        case qv::MemberKind::kDate:
            return "date";
        case qv::MemberKind::kText:
            return "text";
        case qv::MemberKind::kRaw:
            return "raw";
        case qv::MemberKind::kDouble:
            return "double";
        case qv::MemberKind::kWord:
            return "word";
        case qv::MemberKind::kLong:
            return "long";
    }
    // Reached only for a value outside the listed enumerators, so the function always returns a
    // name.
    return "text";
}

// One planned table (qv::OpenedTable): inspected once, its encoding decided, its columns named.
// Every read of it reads that table or fails.
class Table {
  public:
    // A None encoding gives Open an empty name. The name is cast to a std::string before the GIL
    // is released, since Python objects must not be touched without it.
    Table(const std::string& path, const py::object& encoding) {
        const std::string name = encoding.is_none() ? std::string() : encoding.cast<std::string>();
        std::string reason;
        bool bOpened;
        {
            // Other Python threads may run while the file is opened and inspected.
            py::gil_scoped_release release;
            bOpened = m_plan.Open(path.c_str(), name.c_str(), reason);
        }
        if (!bOpened) {
            // A failed open becomes quorvel.Error, its message prefixed with the path.
            throw TableError(path + ": " + reason);
        }
    }

    // Built entirely from the opened plan. "fatal" is None here because an opened table has no
    // fatal reason; InspectPy fills that key in for fatal tables.
    py::dict Info() const {
        const qv::TableInfo& info = m_plan.Info();
        const qv::TextEncoding& enc = m_plan.Encoding();
        py::dict d;
        d["path"] = m_plan.Path();
        d["kind"] = qv::TableKindName(info.kind);
        d["version"] = info.nVersion;
        // "widths" is None when the table reports kNone, otherwise its name as a str.
        d["widths"] = info.widths == qv::Widths::kNone
                          ? py::object(py::none())
                          : py::object(py::str(qv::WidthsName(info.widths)));
        d["rows"] = info.nRowsPresent;
        d["header_rows"] = info.nRecordCount;
        d["header_length"] = info.nHeaderLength;
        d["record_length"] = info.nRecordLength;
        d["language_driver"] = info.nLanguageDriver;
        d["last_update"] = py::make_tuple(info.nYear, info.nMonth, info.nDay);
        d["encoding"] = enc.name;
        d["encoding_source"] = qv::EncodingSourceName(enc.source);
        d["encoding_detail"] = Str(enc.detail);
        py::list cols;
        for (const qv::CellColumn& c : m_plan.Columns()) {
            py::dict col;
            col["name"] = Str(c.tableName);
            // Columns without a layout entry get None for both member and member_kind.
            col["member"] = c.pLayout != nullptr ? py::object(py::str(c.pLayout->pszMember))
                                                 : py::object(py::none());
            col["member_kind"] = c.pLayout != nullptr
                                     ? py::object(py::str(MemberKindName(c.pLayout->member)))
                                     : py::object(py::none());
            // The column's type byte as a one-character str.
            col["type"] = std::string(1, c.chType);
            col["width"] = c.nWidth;
            col["decimals"] = c.nDecimals;
            col["values"] = KindOfValues(c.kind);
            cols.append(col);
        }
        d["columns"] = cols;
        d["problems"] = ProblemList(info.problems);
        d["fatal"] = py::none();
        return d;
    }

    // Rows [start, stop) of the columns chosen (indexes, and how each is handed out: "int",
    // "float", "date", "bool", "text", "category", "shared"); see ReadThreads.h.
    py::dict Read(const std::vector<std::pair<size_t, std::string>>& chosen, bool bStamp,
                  uint64_t start, uint64_t stop, int threads) const {
        std::vector<qvpy::ColumnChoice> choices;
        for (const auto& c : chosen) {
            qvpy::ColumnChoice choice;
            choice.index = c.first;
            const std::string& out = c.second;
            // Any name not listed, such as "text" or a misspelling, falls back to kText.
            choice.out = out == "int"        ? qvpy::Out::kInt
                         : out == "float"    ? qvpy::Out::kFloat
                         : out == "date"     ? qvpy::Out::kDate
                         : out == "bool"     ? qvpy::Out::kBool
                         : out == "category" ? qvpy::Out::kCategory
                         : out == "shared"   ? qvpy::Out::kSharedText
                                             : qvpy::Out::kText;
            // An out-of-range index raises IndexError before any row is read.
            if (choice.index >= m_plan.Columns().size()) {
                throw py::index_error("no column " + std::to_string(choice.index));
            }
            choices.push_back(choice);
        }
        qvpy::StampColumns stamp;
        // FindColumn results below zero mean the column is absent.
        stamp.date = m_plan.FindColumn("date");
        stamp.time = m_plan.FindColumn("time");
        stamp.militime = m_plan.FindColumn("militime");
        // Timestamps are read only when requested, the table has a layout, and both date and time
        // columns exist; militime is not required.
        bStamp = bStamp && m_plan.Layout() != nullptr && stamp.date >= 0 && stamp.time >= 0;
        // Clamps the range to the table: with 100 rows, start 150 and stop 200 both become 100,
        // giving zero rows.
        stop = std::min<uint64_t>(stop, m_plan.RowCount());
        start = std::min(start, stop);
        return qvpy::ReadRows(m_plan, choices, stamp, bStamp, start, stop, threads);
    }

  private:
    qv::OpenedTable m_plan;
};

// The inspection alone (a fatal table too), for quorvel.inspect.
py::dict InspectPy(const std::string& path, const py::object& requested) {
    qv::TableInfo info;
    std::string reason;
    if (!qv::InspectTable(path.c_str(), info, reason)) {
        throw TableError(path + ": " + reason);
    }
    if (!info.Fatal()) {
        py::dict d = Table(path, requested).Info();
        d["problems"] = ProblemList(info.problems);
        return d;
    }
    // A fatal table gets a reduced dict with no columns and its fatal reason.
    py::dict d;
    d["path"] = path;
    d["kind"] = qv::TableKindName(info.kind);
    d["rows"] = info.nRowsPresent;
    d["columns"] = py::list();
    d["problems"] = ProblemList(info.problems);
    d["fatal"] = Str(info.FatalReason());
    return d;
}

bool SamplePy(const std::string& path, const std::string& kind, int nVersion, int64_t nRows,
              uint64_t seed, const std::string& layout, const py::object& encoding,
              const std::string& profileName) {
    std::string reason;
    const std::string name = encoding.is_none() ? std::string() : encoding.cast<std::string>();
    qv::SampleProfile profile;
    // The profile is checked before the GIL is released, so the ValueError is raised while Python
    // state can be touched.
    if (!qv::SampleProfileByName(profileName.c_str(), profile)) {
        throw py::value_error("profile must be 'good', 'typical' or 'bad', not '" + profileName +
                              "'");
    }
    bool bOk;
    {
        py::gil_scoped_release release;
        // A kind other than "alarm" writes an event log, and a layout other than "legacy" writes
        // the current layout.
        bOk = qv::WriteSampleLog(
            path.c_str(), kind == "alarm" ? qv::LogKind::kAlarm : qv::LogKind::kEvent, nVersion,
            layout == "legacy" ? qv::RecordLayout::kLegacy : qv::RecordLayout::kCurrent, nRows,
            seed, profile, -1, name.c_str(), reason);
    }
    if (!bOk) {
        throw TableError(path + ": " + reason);
    }
    // Returns true or throws; it never returns false.
    return true;
}

py::bytes EncodePy(const std::string& text, const std::string& encoding) {
    qv::TextDecoder codec;
    std::string reason;
    // An unknown encoding raises ValueError.
    if (!codec.Open(encoding, reason)) {
        throw py::value_error(reason);
    }
    std::string out;
    if (!codec.Encode(text, out)) {
        // A text the encoding cannot represent raises quorvel.Error, itself a ValueError.
        throw TableError("the text '" + text + "' has characters " + codec.Name() + " lacks");
    }
    return py::bytes(out);
}

void CheckEncodingPy(const std::string& encoding) {
    std::string reason;
    // Returns nothing when the encoding can be written; otherwise raises ValueError with the
    // reason.
    if (!qvpy::IsWritableEncoding(encoding, reason)) {
        throw py::value_error(reason);
    }
}

py::dict LayoutPy(const std::string& kindName, int nVersion) {
    // A kind name other than "alarm" selects the event layout.
    const qv::LogLayoutTable& table =
        qv::LayoutOf(kindName == "alarm" ? qv::LogKind::kAlarm : qv::LogKind::kEvent);
    py::dict d;
    py::list members;
    // Lists only the columns the given version has, each with its width in both record layouts.
    for (int i = 0; i < table.ColumnCount(nVersion); ++i) {
        const qv::LayoutColumn& c = table.pColumns[i];
        py::dict m;
        m["name"] = c.pszName;
        m["member"] = c.pszMember;
        m["kind"] = MemberKindName(c.member);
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
    // TableError thrown from any binding reaches Python as _quorvel.Error, a subclass of
    // ValueError.
    py::register_exception<TableError>(m, "Error", PyExc_ValueError);
    m.attr("__version__") = QUORVEL_VERSION;
    // Table::Read's list of (index, name) pairs is converted from Python by pybind11/stl.h.
    py::class_<Table>(m, "Table")
        .def(py::init<const std::string&, const py::object&>())
        .def("info", &Table::Info)
        .def("read", &Table::Read);
    m.def("inspect", &InspectPy);
    m.def("write", &qvpy::WriteRows);
    m.def("check_encoding", &CheckEncodingPy);
    m.def("sample", &SamplePy);
    m.def("encode", &EncodePy);
    m.def("layout", &LayoutPy);
}
