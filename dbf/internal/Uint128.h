// Unsigned 128-bit integers for the fixed-point float formatting: the compiler's
// `unsigned __int128` where it has one (64-bit targets), else PortableUint128, two 64-bit halves
// with the few operations the formatting uses (32-bit targets such as Windows x86).
#ifndef QUORVEL_DBF_UINT128_H
#define QUORVEL_DBF_UINT128_H

#include <cstdint>

namespace qv {

// Arithmetic modulo 2^128, as unsigned __int128 does it. Shift counts are 0 to 127.
class PortableUint128 {
  public:
    constexpr PortableUint128(uint64_t low = 0) : m_hi(0), m_lo(low) {}  // NOLINT: implicit
    constexpr PortableUint128(uint64_t high, uint64_t low) : m_hi(high), m_lo(low) {}

    constexpr explicit operator uint64_t() const { return m_lo; }
    constexpr uint64_t High() const { return m_hi; }
    constexpr uint64_t Low() const { return m_lo; }

    friend constexpr bool operator==(PortableUint128 a, PortableUint128 b) {
        return a.m_hi == b.m_hi && a.m_lo == b.m_lo;
    }
    friend constexpr bool operator!=(PortableUint128 a, PortableUint128 b) { return !(a == b); }
    friend constexpr bool operator<(PortableUint128 a, PortableUint128 b) {
        return a.m_hi != b.m_hi ? a.m_hi < b.m_hi : a.m_lo < b.m_lo;
    }
    friend constexpr bool operator>(PortableUint128 a, PortableUint128 b) { return b < a; }
    friend constexpr bool operator<=(PortableUint128 a, PortableUint128 b) { return !(b < a); }
    friend constexpr bool operator>=(PortableUint128 a, PortableUint128 b) { return !(a < b); }

    friend constexpr PortableUint128 operator+(PortableUint128 a, PortableUint128 b) {
        const uint64_t lo = a.m_lo + b.m_lo;
        return PortableUint128(a.m_hi + b.m_hi + (lo < a.m_lo ? 1 : 0), lo);
    }
    friend constexpr PortableUint128 operator-(PortableUint128 a, PortableUint128 b) {
        return PortableUint128(a.m_hi - b.m_hi - (a.m_lo < b.m_lo ? 1 : 0), a.m_lo - b.m_lo);
    }
    PortableUint128& operator++() { return *this = *this + 1; }
    friend constexpr PortableUint128 operator&(PortableUint128 a, PortableUint128 b) {
        return PortableUint128(a.m_hi & b.m_hi, a.m_lo & b.m_lo);
    }
    friend constexpr PortableUint128 operator<<(PortableUint128 a, int n) {
        return n == 0    ? a
               : n < 64  ? PortableUint128((a.m_hi << n) | (a.m_lo >> (64 - n)), a.m_lo << n)
               : n < 128 ? PortableUint128(a.m_lo << (n - 64), 0)
                         : PortableUint128(0);
    }
    friend constexpr PortableUint128 operator>>(PortableUint128 a, int n) {
        return n == 0    ? a
               : n < 64  ? PortableUint128(a.m_hi >> n, (a.m_lo >> n) | (a.m_hi << (64 - n)))
               : n < 128 ? PortableUint128(a.m_hi >> (n - 64))
                         : PortableUint128(0);
    }
    friend constexpr PortableUint128 operator*(PortableUint128 a, PortableUint128 b) {
        // The low 128 bits: a.lo x b.lo in full, plus the cross products' low halves.
        const uint64_t a0 = a.m_lo & 0xFFFFFFFF, a1 = a.m_lo >> 32;
        const uint64_t b0 = b.m_lo & 0xFFFFFFFF, b1 = b.m_lo >> 32;
        const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
        const uint64_t lo = (mid << 32) | (p00 & 0xFFFFFFFF);
        const uint64_t hi =
            p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32) + a.m_hi * b.m_lo + a.m_lo * b.m_hi;
        return PortableUint128(hi, lo);
    }
    // Quotient by bits, high to low; b must not be 0.
    friend constexpr PortableUint128 operator/(PortableUint128 a, PortableUint128 b) {
        PortableUint128 q;
        PortableUint128 r;
        for (int i = 127; i >= 0; --i) {
            r = (r << 1) | ((a >> i) & 1);
            if (r >= b) {
                r = r - b;
                q = q | (PortableUint128(1) << i);
            }
        }
        return q;
    }
    friend constexpr PortableUint128 operator|(PortableUint128 a, PortableUint128 b) {
        return PortableUint128(a.m_hi | b.m_hi, a.m_lo | b.m_lo);
    }

  private:
    uint64_t m_hi;
    uint64_t m_lo;
};

#if defined(__SIZEOF_INT128__)
using Uint128 = unsigned __int128;
#else
using Uint128 = PortableUint128;
#endif

}  // namespace qv

#endif  // QUORVEL_DBF_UINT128_H
