// The text of a cell's value, as every interface that writes values as text writes it: the tool's
// dump (CSV, JSON lines, table) and the C interface's text of a cell. One rule per kind of value,
// so the same table gives the same text through each of them.
#ifndef QUORVEL_LOGS_QVVALUETEXT_H
#define QUORVEL_LOGS_QVVALUETEXT_H

#include <cstddef>
#include <string>

#include "QvPlatform.h"

namespace qv {

// Room for any RealText: a sign, 17 significant digits, a point and an exponent fit many times.
constexpr size_t kRealTextSize = 64;

// A float's text: "nan", "inf", "-inf" for the values without a number; an integral value below
// 1e15 in magnitude as an integer ("12", "-3", "0" for both zeros); every other value as the
// shortest text that reads back as the same double, in fixed notation where that is no longer
// than the scientific one (std::to_chars's choice: "0.1", "1e-09", "1.5e+300"). Writes into buf
// (no terminating NUL) and returns the length; the string form returns the text.
QV_API size_t RealText(double value, char (&buf)[kRealTextSize]);
QV_API std::string RealText(double value);

// A calendar date as YYYY-MM-DD; empty for a year outside 1-9999 or a month or day out of range.
QV_API std::string IsoDateText(int nYear, int nMonth, int nDay);

}  // namespace qv

#endif  // QUORVEL_LOGS_QVVALUETEXT_H
