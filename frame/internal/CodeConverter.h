// Text conversion between code pages, as the platform offers it: the C library's iconv. Names
// are iconv's ("CP1252", "IBM437", "UTF-8", ...), compared without regard to case.
//
// One converter holds one conversion state: use it from one thread at a time.
#ifndef QUORVEL_FRAME_CODECONVERTER_H
#define QUORVEL_FRAME_CODECONVERTER_H

#include <cstddef>
#include <string>

namespace qv {

class CodeConverter {
  public:
    // What one step of a conversion met.
    enum class Step {
        kDone,        // every input byte converted
        kInvalid,     // the bytes at the input position are no character of the source code page
        kIncomplete,  // the input ends inside a character
    };

    CodeConverter() = default;
    ~CodeConverter();
    CodeConverter(const CodeConverter&) = delete;
    CodeConverter& operator=(const CodeConverter&) = delete;

    // Prepares conversion from one code page to another; false when the platform does not know
    // either name (the converter is then closed).
    bool Open(const std::string& from, const std::string& to);
    bool IsOpen() const;
    void Close();

    // Converts from p (n bytes) and appends to out, starting from the initial shift state.
    // Stops at the first byte that does not convert and returns why; nUsed is the number of
    // input bytes consumed until then. Output already made stays in out.
    Step Convert(const char* p, size_t n, std::string& out, size_t& nUsed);

  private:
    void* m_handle = nullptr;  // iconv_t
};

}  // namespace qv

#endif  // QUORVEL_FRAME_CODECONVERTER_H
