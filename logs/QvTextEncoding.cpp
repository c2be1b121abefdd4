#include "QvTextEncoding.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CFile.h"
#include "CFileException.h"
#include "CodeConverter.h"
#include "DbfHeader.h"

namespace qv {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct LanguageDriver {
    unsigned char nId;
    const char* pszEncoding;
};

// The dBASE language-driver ids. Where several ids name one code page, the first in this list is
// the one written.
const LanguageDriver kLanguageDrivers[] = {
    {0x01, "cp437"},
    {0x02, "cp850"},
    {0x03, "cp1252"},
    {0x04, "macintosh"},
    {0x64, "cp852"},
    {0x65, "cp866"},
    {0x66, "cp865"},
    {0x67, "cp861"},
    {0x6A, "cp737"},
    {0x6B, "cp857"},
    {0x78, "cp950"},
    {0x79, "cp949"},
    {0x7A, "cp936"},
    {0x7B, "cp932"},
    {0x7C, "cp874"},
    {0x7D, "cp1255"},
    {0x7E, "cp1256"},
    {0xC8, "cp1250"},
    {0xC9, "cp1251"},
    {0xCA, "cp1254"},
    {0xCB, "cp1253"},
    {0xCC, "cp1257"},
    {0x1C, "cp863"},
    {0x24, "cp860"},
    {0x96, "mac-cyrillic"},
    {0x97, "mac-centraleurope"},
    {0x98, "mac-greek"},
    // National variants of the DOS code pages, and the older ids of the Asian ones.
    {0x08, "cp865"},
    {0x09, "cp437"},
    {0x0A, "cp850"},
    {0x0B, "cp437"},
    {0x0D, "cp437"},
    {0x0E, "cp850"},
    {0x0F, "cp437"},
    {0x10, "cp850"},
    {0x11, "cp437"},
    {0x12, "cp850"},
    {0x13, "cp932"},
    {0x14, "cp850"},
    {0x15, "cp437"},
    {0x16, "cp850"},
    {0x17, "cp865"},
    {0x18, "cp437"},
    {0x19, "cp437"},
    {0x1A, "cp850"},
    {0x1B, "cp437"},
    {0x1D, "cp850"},
    {0x1F, "cp852"},
    {0x22, "cp852"},
    {0x23, "cp852"},
    {0x25, "cp850"},
    {0x26, "cp866"},
    {0x37, "cp850"},
    {0x40, "cp852"},
    {0x4D, "cp936"},
    {0x4E, "cp949"},
    {0x4F, "cp950"},
    {0x50, "cp874"},
    {0x58, "cp1252"},
    {0x59, "cp1252"},
};

constexpr unsigned kAnsiDriver = 0x57;

std::string Trim(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) {
        --e;
    }
    return text.substr(b, e - b);
}

bool AllDigits(const std::string& s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// The name iconv is given for a canonical name.
std::string IconvName(const std::string& canonical) {
    return Upper(canonical);
}

// One byte's UTF-8 reading: up to three bytes (a code point below U+10000) and their count; a
// count of 0 marks a byte that is no character of the code page.
struct ByteEntry {
    char utf8[3];
    unsigned char nLength;
};

struct ByteTable {
    ByteEntry entries[256];
    bool bAsciiSame = true;  // bytes below 0x80 read as themselves
};

// The table of a single-byte code page; null when the code page is not one (some byte starts a
// longer sequence, or reads as more than one character).
std::shared_ptr<const ByteTable> MakeByteTable(const std::string& canonical) {
    CodeConverter conv;
    if (!conv.Open(IconvName(canonical), "UTF-8")) {
        return nullptr;
    }
    auto table = std::make_shared<ByteTable>();
    std::string out;
    for (unsigned b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        out.clear();
        size_t nUsed = 0;
        const CodeConverter::Step step = conv.Convert(&in, 1, out, nUsed);
        ByteEntry& e = table->entries[b];
        e = ByteEntry();
        if (step == CodeConverter::Step::kIncomplete) {
            return nullptr;  // a lead byte: multi-byte code page
        }
        if (step == CodeConverter::Step::kInvalid || out.empty()) {
            continue;  // no character
        }
        const unsigned char* u = reinterpret_cast<const unsigned char*>(out.data());
        if (out.size() > 3 || Utf8SequenceLength(u, out.size()) != out.size()) {
            return nullptr;  // more than one character: leave it to iconv
        }
        std::memcpy(e.utf8, out.data(), out.size());
        e.nLength = static_cast<unsigned char>(out.size());
        if (b < 0x80 && (e.nLength != 1 || u[0] != b)) {
            table->bAsciiSame = false;
        }
    }
    return table;
}

// cp1252's table, made once: the "auto" reading of texts that are not UTF-8.
std::shared_ptr<const ByteTable> Cp1252Table() {
    static const std::shared_ptr<const ByteTable> table = MakeByteTable("cp1252");
    return table;
}

// Index of the first byte at or after p with its high bit set, or n.
size_t FirstHighByte(const unsigned char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // 16 bytes at a time (the top bits are the mask), the last 16 overlapping what was seen.
    if (n >= 16) {
        for (; n - i >= 16; i += 16) {
            const unsigned high = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
            if (high != 0) {
                return i + static_cast<size_t>(__builtin_ctz(high));
            }
        }
        if (i == n) {
            return n;
        }
        const size_t at = n - 16;
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)))) >>
                              (i - at);
        return high != 0 ? i + static_cast<size_t>(__builtin_ctz(high)) : n;
    }
#endif
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if ((w & 0x8080808080808080ULL) != 0) {
            break;
        }
    }
    while (i < n && p[i] < 0x80) {
        ++i;
    }
    return i;
}

bool DecodeTable(const ByteTable& table, const char* p, size_t n, std::string& out) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    size_t i = table.bAsciiSame ? FirstHighByte(u, n) : 0;
    out.append(p, i);
    bool bOk = true;
    for (; i < n; ++i) {
        const ByteEntry& e = table.entries[u[i]];
        if (e.nLength == 0) {
            out += kReplacement;
            bOk = false;
        } else if (e.nLength == 1) {
            out += e.utf8[0];
        } else {
            out.append(e.utf8, e.nLength);
        }
    }
    return bOk;
}

bool DecodeUtf8(const char* p, size_t n, std::string& out) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    bool bOk = true;
    size_t i = 0;
    while (i < n) {
        const size_t nAscii = FirstHighByte(u + i, n - i);
        out.append(p + i, nAscii);
        i += nAscii;
        if (i == n) {
            break;
        }
        const size_t len = Utf8SequenceLength(u + i, n - i);
        if (len == 0) {
            out += kReplacement;
            bOk = false;
            ++i;
        } else {
            out.append(p + i, len);
            i += len;
        }
    }
    return bOk;
}

std::string Hex(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

// The first line of a small sidecar file; false when there is none or it cannot be read.
bool ReadFirstLine(const std::string& path, std::string& line) {
    CFile file;
    CFileException error;
    if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary,
                   &error)) {
        return false;
    }
    char buf[256];
    UINT n = 0;
    try {
        n = file.Read(buf, sizeof buf);
    } catch (CException* e) {
        e->Delete();
        file.Abort();
        return false;
    }
    file.Abort();
    line.assign(buf, n);
    if (StartsWith(line, "\xEF\xBB\xBF")) {
        line.erase(0, 3);  // a byte-order mark
    }
    const size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos) {
        line.resize(end);
    }
    return true;
}

}  // namespace

size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
    if (n == 0) {
        return 0;
    }
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        return 1;
    }
    size_t len;
    unsigned char lo = 0x80;  // bounds of the second byte, narrower where forms are excluded
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) {
            lo = 0xA0;  // overlong
        } else if (b0 == 0xED) {
            hi = 0x9F;  // surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) {
            lo = 0x90;  // overlong
        } else if (b0 == 0xF4) {
            hi = 0x8F;  // past U+10FFFF
        }
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi) {
        return 0;
    }
    for (size_t i = 2; i < len; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return len;
}

bool IsValidUtf8(const char* p, size_t n) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    while (i < n) {
        i += FirstHighByte(u + i, n - i);
        if (i == n) {
            break;
        }
        const size_t len = Utf8SequenceLength(u + i, n - i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

const char* EncodingSourceName(EncodingSource source) {
    switch (source) {
        case EncodingSource::kCaller:
            return "caller";
        case EncodingSource::kSidecar:
            return "sidecar";
        case EncodingSource::kLanguageDriver:
            return "language driver";
        case EncodingSource::kDefault:
            break;
    }
    return "default";
}

std::string CanonicalEncodingName(const std::string& name) {
    std::string s = Trim(name);
    for (char& c : s) {
        c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (s == "utf8") {
        return "utf-8";
    }
    if (s == "latin1" || s == "latin-1" || s == "l1" || s == "iso8859-1" || s == "iso-8859-1" ||
        s == "8859-1") {
        return "iso-8859-1";
    }
    if (StartsWith(s, "windows-") && AllDigits(s.substr(8))) {
        return "cp" + s.substr(8);
    }
    if (StartsWith(s, "ibm") && AllDigits(s.substr(3))) {
        return "cp" + s.substr(3);
    }
    if (StartsWith(s, "iso8859-") && AllDigits(s.substr(8))) {
        return "iso-8859-" + s.substr(8);
    }
    if (s == "mac-roman" || s == "macroman") {
        return "macintosh";
    }
    if (s == "mac-latin2") {
        return "mac-centraleurope";
    }
    return s;
}

std::string EncodingOfSidecarText(const std::string& text) {
    std::string s = Upper(Trim(text));
    if (StartsWith(s, "ANSI ")) {
        s = Trim(s.substr(5));
    }
    if (s.empty()) {
        return std::string();
    }
    if (AllDigits(s)) {
        if (StartsWith(s, "8859") && s.size() > 4) {
            return "iso-8859-" + s.substr(4);
        }
        if (s == "65001") {
            return "utf-8";
        }
        return "cp" + s;
    }
    if (StartsWith(s, "8859-") || StartsWith(s, "8859_")) {
        return "iso-8859-" + s.substr(5);
    }
    return CanonicalEncodingName(s);
}

const char* EncodingOfLanguageDriver(unsigned nId) {
    for (const LanguageDriver& d : kLanguageDrivers) {
        if (d.nId == nId) {
            return d.pszEncoding;
        }
    }
    return nullptr;
}

unsigned LanguageDriverOfEncoding(const std::string& name) {
    const std::string canonical = CanonicalEncodingName(name);
    for (const LanguageDriver& d : kLanguageDrivers) {
        if (canonical == d.pszEncoding) {
            return d.nId;
        }
    }
    return 0;
}

bool IsKnownEncoding(const std::string& name) {
    TextDecoder decoder;
    std::string reason;
    return decoder.Open(name, reason);
}

std::string SidecarPathOf(const std::string& tablePath) {
    const size_t slash = tablePath.rfind('/');
    const size_t dot = tablePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return tablePath + ".cpg";
    }
    return tablePath.substr(0, dot) + ".cpg";
}

bool ChooseEncoding(const char* pszTablePath, unsigned nLanguageDriver, const char* pszRequested,
                    TextEncoding& encoding, std::string& reason) {
    encoding = TextEncoding();
    if (pszRequested != nullptr && *pszRequested != '\0') {
        const std::string name = CanonicalEncodingName(pszRequested);
        if (!IsKnownEncoding(name)) {
            reason = "unknown encoding '" + std::string(pszRequested) + "'";
            return false;
        }
        encoding.name = name;
        encoding.source = EncodingSource::kCaller;
        encoding.detail = "chosen by the caller";
        return true;
    }
    std::string passedOver;
    if (pszTablePath != nullptr) {
        const std::string sidecar = SidecarPathOf(pszTablePath);
        std::string line;
        // A table named LOG.DBF may have LOG.CPG beside it.
        const std::string upper = sidecar.substr(0, sidecar.size() - 4) + ".CPG";
        const std::string found = ReadFirstLine(sidecar, line) ? sidecar
                                  : ReadFirstLine(upper, line) ? upper
                                                               : std::string();
        if (!found.empty()) {
            const std::string base = found.substr(found.rfind('/') + 1);
            const std::string name = EncodingOfSidecarText(line);
            if (!name.empty() && IsKnownEncoding(name)) {
                encoding.name = name;
                encoding.source = EncodingSource::kSidecar;
                encoding.detail = "sidecar " + base + " says \"" + Trim(line) + "\"";
                return true;
            }
            passedOver = "sidecar " + base + " names no known code page; ";
        }
    }
    if (nLanguageDriver != 0 && nLanguageDriver != kAnsiDriver) {
        const char* pszName = EncodingOfLanguageDriver(nLanguageDriver);
        if (pszName != nullptr && IsKnownEncoding(pszName)) {
            encoding.name = pszName;
            encoding.source = EncodingSource::kLanguageDriver;
            encoding.detail = passedOver + "language driver " + Hex(nLanguageDriver);
            return true;
        }
        passedOver += "language driver " + Hex(nLanguageDriver) + " is no code page known here; ";
    } else if (nLanguageDriver == kAnsiDriver) {
        passedOver += "language driver 0x57 (ANSI) names no code page; ";
    }
    encoding.detail = passedOver + "the default: UTF-8 where valid, else cp1252";
    return true;
}

bool MarkTableEncoding(const char* pszPath, const std::string& encoding, std::string& reason) {
    const std::string name = CanonicalEncodingName(encoding);
    const unsigned nId = LanguageDriverOfEncoding(name);
    std::string sidecar = SidecarPathOf(pszPath);
    CFileStatus status;
    const bool bSidecarThere = CFile::GetStatus(sidecar.c_str(), status);
    try {
        if (nId != 0) {
            CFile table;
            CFileException error;
            if (!table.Open(pszPath, CFile::modeReadWrite | CFile::typeBinary, &error)) {
                reason = "the table cannot be opened to set its language driver";
                return false;
            }
            const unsigned char byte = static_cast<unsigned char>(nId);
            table.Seek(DbfHeader::kLanguageDriverOffset, CFile::begin);
            table.Write(&byte, 1);
            table.Close();
        }
        if (nId == 0 || bSidecarThere) {
            CFile file;
            CFileException error;
            if (!file.Open(sidecar.c_str(),
                           CFile::modeCreate | CFile::modeWrite | CFile::typeBinary, &error)) {
                reason = "the sidecar " + sidecar + " cannot be written";
                return false;
            }
            std::string text = name;
            for (char& ch : text) {
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            }
            text += "\n";
            file.Write(text.data(), static_cast<UINT>(text.size()));
            file.Close();
        }
        return true;
    } catch (CException* e) {
        e->Delete();
        reason = "the table's code page cannot be recorded";
        return false;
    }
}

// ---------------------------------------------------------------------------------------------

struct TextDecoder::Impl {
    enum class Kind { kBytes, kUtf8, kAuto, kTable, kConverter };
    Kind kind = Kind::kAuto;
    std::string name = kAutoEncoding;
    std::shared_ptr<const ByteTable> table;  // kAuto (cp1252's), kTable
    CodeConverter decoder;                   // kConverter: to UTF-8
    CodeConverter encoder;                   // from UTF-8, opened on first use

    bool Init(const std::string& canonical) {
        name = canonical;
        decoder.Close();
        encoder.Close();
        table.reset();
        if (canonical == kBytesEncoding) {
            kind = Kind::kBytes;
        } else if (canonical == "utf-8") {
            kind = Kind::kUtf8;
        } else if (canonical == kAutoEncoding) {
            kind = Kind::kAuto;
            table = Cp1252Table();
            return table != nullptr;
        } else if ((table = MakeByteTable(canonical)) != nullptr) {
            kind = Kind::kTable;
        } else {
            kind = Kind::kConverter;
            return decoder.Open(IconvName(canonical), "UTF-8");
        }
        return true;
    }
};

TextDecoder::TextDecoder() : m_p(new Impl) {
    m_p->Init(kAutoEncoding);
}

TextDecoder::~TextDecoder() {
    delete m_p;
}

TextDecoder::TextDecoder(const TextDecoder& other) : m_p(new Impl) {
    m_p->Init(other.m_p->name);
}

TextDecoder& TextDecoder::operator=(const TextDecoder& other) {
    if (this != &other) {
        m_p->Init(other.m_p->name);
    }
    return *this;
}

bool TextDecoder::Open(const std::string& name, std::string& reason) {
    const std::string canonical = CanonicalEncodingName(name);
    std::unique_ptr<Impl> next(new Impl);
    if (canonical.empty() || !next->Init(canonical)) {
        reason = "unknown encoding '" + name + "'";
        return false;
    }
    delete m_p;
    m_p = next.release();
    return true;
}

const std::string& TextDecoder::Name() const {
    return m_p->name;
}

bool TextDecoder::KeepsBytes() const {
    return m_p->kind == Impl::Kind::kBytes;
}

bool TextDecoder::KeepsAscii() const {
    switch (m_p->kind) {
        case Impl::Kind::kBytes:
        case Impl::Kind::kUtf8:
        case Impl::Kind::kAuto:  // ASCII is valid UTF-8, read as it stands
            return true;
        case Impl::Kind::kTable:
            return m_p->table != nullptr && m_p->table->bAsciiSame;
        case Impl::Kind::kConverter:
            break;
    }
    return false;  // a multi-byte code page may read an ASCII byte otherwise (0x5C in Shift_JIS)
}

bool TextDecoder::Decode(const char* p, size_t n, std::string& out) {
    switch (m_p->kind) {
        case Impl::Kind::kBytes:
            out.append(p, n);
            return true;
        case Impl::Kind::kUtf8:
            return DecodeUtf8(p, n, out);
        case Impl::Kind::kAuto:
            if (IsValidUtf8(p, n)) {
                out.append(p, n);
                return true;
            }
            return DecodeTable(*m_p->table, p, n, out);
        case Impl::Kind::kTable:
            return DecodeTable(*m_p->table, p, n, out);
        case Impl::Kind::kConverter:
            break;
    }
    bool bOk = true;
    size_t i = 0;
    while (i < n) {
        size_t nUsed = 0;
        const CodeConverter::Step step = m_p->decoder.Convert(p + i, n - i, out, nUsed);
        i += nUsed;
        if (step == CodeConverter::Step::kDone) {
            break;
        }
        out += kReplacement;
        bOk = false;
        if (step == CodeConverter::Step::kIncomplete) {
            break;
        }
        ++i;
    }
    return bOk;
}

size_t TextDecoder::FirstInvalid(const char* p, size_t n) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    switch (m_p->kind) {
        case Impl::Kind::kBytes:
            return n;
        case Impl::Kind::kAuto:
            if (IsValidUtf8(p, n)) {
                return n;
            }
            [[fallthrough]];  // the cp1252 reading
        case Impl::Kind::kTable:
            for (size_t i = 0; i < n; ++i) {
                if (m_p->table->entries[u[i]].nLength == 0) {
                    return i;
                }
            }
            return n;
        case Impl::Kind::kUtf8:
            for (size_t i = 0; i < n;) {
                const size_t len = Utf8SequenceLength(u + i, n - i);
                if (len == 0) {
                    return i;
                }
                i += len;
            }
            return n;
        case Impl::Kind::kConverter:
            break;
    }
    std::string scratch;
    size_t nUsed = 0;
    const CodeConverter::Step step = m_p->decoder.Convert(p, n, scratch, nUsed);
    return step == CodeConverter::Step::kDone ? n : nUsed;
}

bool TextDecoder::Encode(const std::string& utf8, std::string& out) {
    if (m_p->kind == Impl::Kind::kBytes || m_p->kind == Impl::Kind::kUtf8) {
        out += utf8;
        return true;
    }
    if (!m_p->encoder.IsOpen()) {
        const std::string target = m_p->kind == Impl::Kind::kAuto ? "CP1252" : IconvName(m_p->name);
        if (!m_p->encoder.Open("UTF-8", target)) {
            out.append(utf8.size(), '?');
            return false;
        }
    }
    const unsigned char* u = reinterpret_cast<const unsigned char*>(utf8.data());
    bool bOk = true;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t nUsed = 0;
        const CodeConverter::Step step =
            m_p->encoder.Convert(utf8.data() + i, utf8.size() - i, out, nUsed);
        i += nUsed;
        if (step == CodeConverter::Step::kDone) {
            break;
        }
        out += '?';
        bOk = false;
        const size_t len = Utf8SequenceLength(u + i, utf8.size() - i);
        i += len != 0 ? len : 1;
    }
    return bOk;
}

}  // namespace qv
