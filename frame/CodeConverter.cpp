#include "CodeConverter.h"

#include <iconv.h>

#include <cerrno>

namespace qv {

namespace {

iconv_t Handle(void* p) {
    return static_cast<iconv_t>(p);
}

}  // namespace

CodeConverter::~CodeConverter() {
    Close();
}

bool CodeConverter::Open(const std::string& from, const std::string& to) {
    Close();
    iconv_t h = iconv_open(to.c_str(), from.c_str());
    if (h == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    m_handle = h;
    return true;
}

bool CodeConverter::IsOpen() const {
    return m_handle != nullptr;
}

void CodeConverter::Close() {
    if (m_handle != nullptr) {
        iconv_close(Handle(m_handle));
        m_handle = nullptr;
    }
}

CodeConverter::Step CodeConverter::Convert(const char* p, size_t n, std::string& out,
                                           size_t& nUsed) {
    nUsed = 0;
    if (m_handle == nullptr) {
        return Step::kInvalid;
    }
    iconv(Handle(m_handle), nullptr, nullptr, nullptr, nullptr);  // the initial shift state
    char* in = const_cast<char*>(p);  // iconv's signature; the input is not written
    size_t nIn = n;
    char buf[1024];
    for (;;) {
        char* dst = buf;
        size_t nOut = sizeof buf;
        const size_t rc = iconv(Handle(m_handle), nIn != 0 ? &in : nullptr, &nIn, &dst, &nOut);
        out.append(buf, static_cast<size_t>(dst - buf));
        nUsed = n - nIn;
        if (rc != static_cast<size_t>(-1)) {
            if (nIn == 0) {
                // Flush a pending shift sequence.
                dst = buf;
                nOut = sizeof buf;
                iconv(Handle(m_handle), nullptr, nullptr, &dst, &nOut);
                out.append(buf, static_cast<size_t>(dst - buf));
                return Step::kDone;
            }
            continue;
        }
        if (errno == E2BIG) {
            continue;  // the output buffer is full: take what was made, go on
        }
        return errno == EINVAL ? Step::kIncomplete : Step::kInvalid;
    }
}

}  // namespace qv
