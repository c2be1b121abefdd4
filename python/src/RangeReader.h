// One range of rows read into plain buffers, without Python: each chosen column's cells through
// the library's cell reader (qv::CellReader), as int64 values and a missing mask (integers,
// logicals), doubles with NaN (floats), nanoseconds with NaT (dates), decoded UTF-8 texts
// back to back (texts), or codes into the range's own decoded categories (categories); the
// deletion flags; the derived timestamps of a log; and the problems of the cells that are not
// values (and of dates datetime64[ns] cannot hold), as quorvel check tells them.
//
// A range reader opens its own reader of the plan (which checks it reads the planned table) and
// is used by one thread. Read raises TableError with the reason when the rows cannot be read.
#ifndef QUORVEL_PYTHON_RANGEREADER_H
#define QUORVEL_PYTHON_RANGEREADER_H

#include <Quorvel32.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvpy {

constexpr int64_t kNaT = INT64_MIN;

// How a chosen column is handed to Python. kSharedText reads like kCategory (a text that repeats
// is decoded once) and is handed out as str objects, one per distinct text of a range.
enum class Out { kInt, kFloat, kDate, kBool, kText, kCategory, kSharedText };

struct ColumnChoice {
    size_t index = 0;  // in the plan's columns
    Out out = Out::kText;
    // Set by the range reader: an 8-byte date column's first byte in a row, or 0 for none.
    unsigned nDateOffset = 0;
};

// The plan's columns the derived timestamp of a log reads (indexes; -1: none).
struct StampColumns {
    int date = -1;
    int time = -1;
    int militime = -1;
};

struct ColumnBuffer {
    std::vector<int64_t> ints;  // kInt values, kDate nanoseconds
    std::vector<double> reals;
    std::vector<uint8_t> bools;
    std::vector<uint8_t> mask;  // kInt, kBool: 1 for a missing value (or not a value)
    std::string arena;          // kText: the decoded texts back to back
    std::vector<uint64_t> ends;
    bool bAscii = false;  // kText: no byte of the arena is above 0x7F
    // kCategory: codes into categories (decoded texts, each once). Rows are looked up by their
    // bytes first (a log's texts repeat), then by their decoded text, so that two spellings of
    // one text (a valid and an invalid byte sequence that both decode to it) share a code.
    std::vector<int32_t> codes;
    std::vector<std::string> categories;
    std::unordered_map<std::string_view, int32_t> byBytes;  // keys view keyBytes
    std::deque<std::string> keyBytes;
    std::unordered_map<std::string, int32_t> byText;
    std::string_view lastBytes;  // views keyBytes
    int32_t lastCode = -1;
    // kDate: the last 8-byte date text read without a problem, and its value (a log's rows
    // come day by day).
    bool bDateKnown = false;
    uint64_t lastDate = 0;
    int64_t lastDateNs = 0;
};

struct ReadProblem {
    int64_t row;
    int column;
    uint64_t offset;
    std::string message;
};

class RangeReader {
  public:
    // At most this many problems are kept per range (all are counted).
    static constexpr size_t kMaxProblems = 10000;

    RangeReader(const qv::OpenedTable& plan, const std::vector<ColumnChoice>& choices,
                const StampColumns& stamp, bool bStamp);

    // Reads rows [first, first + n). REQUIRES: called once.
    void Read(uint64_t first, uint64_t n);

    const std::vector<ColumnChoice>& Choices() const { return m_choices; }
    std::vector<ColumnBuffer>& Buffers() { return m_buffers; }
    std::vector<uint8_t>& Deleted() { return m_deleted; }
    std::vector<int64_t>& Stamps() { return m_stamps; }
    std::vector<ReadProblem>& Problems() { return m_problems; }
    uint64_t ProblemCount() const { return m_nProblems; }

  private:
    void Convert(size_t k, const DbfCell& cell);
    int64_t DateNs(size_t column, const DbfCell& cell);
    int64_t Stamp();
    void AddProblem(const qv::Problem& p);

    const qv::OpenedTable& m_plan;
    std::vector<ColumnChoice> m_choices;
    StampColumns m_stampColumns;
    bool m_bStamp;
    qv::CellReader m_reader;
    std::vector<ColumnBuffer> m_buffers;
    std::vector<uint8_t> m_deleted;
    std::vector<int64_t> m_stamps;
    std::vector<ReadProblem> m_problems;
    uint64_t m_nProblems = 0;
    std::string m_text;
    // The timestamp's date: the last 8-byte text and its day (from kFirstDay; -1: none).
    bool m_bStampDateKnown = false;
    uint64_t m_stampDateText = 0;
    int64_t m_stampDays = -1;
};

// Whether the n bytes at p are all below 0x80.
bool IsAscii(const char* p, size_t n);

}  // namespace qvpy

#endif  // QUORVEL_PYTHON_RANGEREADER_H
