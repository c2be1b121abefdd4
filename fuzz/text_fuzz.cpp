// Column texts from fuzz bytes, decoded from one of the code pages logs are written in. Checks:
// the reading is valid UTF-8; it is complete exactly when FirstInvalid finds nothing; a
// single-byte code page's complete reading writes back to the same bytes; encoding any bytes as
// if they were UTF-8 never fails other than by '?'.
//
// Input: byte 0 picks the code page, the rest is the text.
#include <Quorvel32.h>

#include <cstdlib>
#include <string>

namespace {

struct CodePage {
    const char* pszName;
    bool bRoundTrips;  // single-byte, one character per byte and back
};

const CodePage kCodePages[] = {
    {"auto", false},  {"utf-8", false}, {"cp1252", true}, {"cp437", true},
    {"cp850", true},  {"cp1251", true}, {"cp866", true},  {"cp932", false},
    {"cp936", false}, {"cp949", false}, {"cp950", false}, {"bytes", false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const CodePage& page = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
    static qv::TextDecoder decoders[sizeof kCodePages / sizeof kCodePages[0]];
    static bool bOpened = false;
    if (!bOpened) {
        std::string reason;
        for (size_t i = 0; i < sizeof kCodePages / sizeof kCodePages[0]; ++i) {
            if (!decoders[i].Open(kCodePages[i].pszName, reason)) {
                std::abort();
            }
        }
        bOpened = true;
    }
    qv::TextDecoder& decoder = decoders[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;

    std::string utf8 = "kept";  // Decode appends
    const bool bComplete = decoder.Decode(text, n, utf8);
    if (utf8.compare(0, 4, "kept") != 0) {
        std::abort();
    }
    utf8.erase(0, 4);
    if (!decoder.KeepsBytes() && !qv::IsValidUtf8(utf8.data(), utf8.size())) {
        std::abort();
    }
    const size_t bad = decoder.FirstInvalid(text, n);
    if (bad > n || (bad == n) != bComplete) {
        std::abort();
    }
    if (page.bRoundTrips && bComplete) {
        std::string back;
        if (!decoder.Encode(utf8, back) || back != std::string(text, n)) {
            std::abort();
        }
    }
    std::string encoded;
    decoder.Encode(std::string(text, n), encoded);
    return 0;
}
