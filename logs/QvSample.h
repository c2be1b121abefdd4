// Made-up but realistic rows of alarm and event logs, one generator for the tool's sample
// tables, the benchmarks, the fuzz seeds and the tests.
//
// Alarm logs come from a plant whose alarms live: three operator consoles (boilers; turbines
// with feedwater, condenser and cooling tower; utilities: substation, stack, water treatment,
// compressors) watch about 300 alarms, each one tagName + alarmType + threshNum with its
// configured severity (limit alarms HIHI 1, HI 2, LO 3, LOLO 4 and rate-of-change and deviation
// alarms of analog tags, state alarms of digital ones). Every occurrence is an ALM row, the
// acknowledgement of the operator on shift at the console's station (ACK, with userId and
// userStn) after a delay, and the return to normal (RTN), or the alarm stays standing. Unit trips
// bring floods (the trip's first-out alarm, then the unit's consequential alarms in the same
// order every time); some alarms chatter, some are fleeting (back within a second), a few stay
// active for days; a few bad actors raise most alarms. How often and how bad is the profile's:
// kGood is a well-run plant that meets most published targets, kTypical an everyday one,
// kBad one that fails them all. Row times never go back: absolute times from 1 March 2024, local
// midnight, written as the local date, time and militime (milliseconds), with dstFlag 'Y' when
// that local time is daylight-saving time and 'N' when it is not (so the autumn hour that
// repeats is told apart). The span follows from the row count and the profile's rates (a
// typical plant writes about 1,350 rows a day); a log too long for ten years is made busier.
//
// Event logs hold system, operator, security, configuration and communication events, from 1
// March 2024 forward in random steps over two days at least and a month at most.
//
// The same seed and profile give the same rows (in the same time zone: dates are local).
#ifndef QUORVEL_LOGS_QVSAMPLE_H
#define QUORVEL_LOGS_QVSAMPLE_H

#include <cstdint>
#include <string>

#include "LogRecords.h"
#include "QvLayouts.h"

namespace qv {

// How well the sample plant's alarm system is run.
enum class SampleProfile : int { kGood = 0, kTypical = 1, kBad = 2 };

// The profile a name gives: "good", "typical" or "bad". False for any other name (profile
// untouched).
QV_API bool SampleProfileByName(const char* pszName, SampleProfile& profile);
// "good", "typical" or "bad".
QV_API const char* SampleProfileName(SampleProfile profile);

class QV_API SampleRows {
  public:
    // Rows of a log of that version (1 or 2: user names fit its user column) and about nRows
    // rows (which spreads the event log's times), from seed; alarms of the typical plant.
    SampleRows(int nVersion, long long nRows, uint64_t seed);
    // The same with the alarms of that profile's plant.
    SampleRows(int nVersion, long long nRows, uint64_t seed, SampleProfile profile);
    ~SampleRows();
    SampleRows(const SampleRows&) = delete;
    SampleRows& operator=(const SampleRows&) = delete;

    // The next row, all members set (texts NUL-padded).
    void Next(ALMEVENT& r);
    void Next(LOGEVENT2& r);

  private:
    struct State;
    State* m_pState;
};

// Makes the schema's float fields read and write '.' whatever the user's locale says. Float
// fields take the separator from the environment's locale but format and parse with the
// process's C locale: with LANG=de_DE.UTF-8 and the C locale left at "C", "12.5" would read as
// 12. Tables always store '.'.
QV_API void UseDotSeparators(ZDbfSchema& schema);

// Writes a new log table at path (replacing a regular file there) of nRows sample rows, through
// the table engine with the widths of layout and a write buffer of nWriteRecs rows (-1: the
// default block), flushing whenever it is full. The table is written beside path and renamed
// over it when complete (TableWriter): a failure leaves what was at path as it was. False,
// with a one-line reason, when the table cannot be written. Raises nothing.
QV_API bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                           long long nRows, uint64_t seed, long nWriteRecs, std::string& reason);
// The same with the texts in a code page (pszEncoding; null or empty: as above). Every fifth
// row's description is then a national text (French, German, Polish, Russian, Greek, Turkish,
// Japanese, ...) from those the code page holds whole, written in it; the other texts are ASCII.
// After the engine has written the table, the header's language-driver byte 29 is set to the
// code page's id; a code page without one (UTF-8, the ISO code pages) is named in a .cpg sidecar
// instead, and a sidecar already beside the table is rewritten to name it too. False, with a
// reason, for "auto", "bytes" and names not known.
QV_API bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                           long long nRows, uint64_t seed, long nWriteRecs, const char* pszEncoding,
                           std::string& reason);
// The same, and with bReplace false the table is put at path only where no name exists there
// (refused, "exists already", when one does, also when it appears while the table is written).
QV_API bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                           long long nRows, uint64_t seed, long nWriteRecs, const char* pszEncoding,
                           bool bReplace, std::string& reason);
// The same with the alarms of that profile's plant (the two above write the typical one; an
// event log is the same whatever the profile).
QV_API bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                           long long nRows, uint64_t seed, SampleProfile profile, long nWriteRecs,
                           const char* pszEncoding, std::string& reason);
// Both: that profile's plant, and put at path only where no name exists when bReplace is false.
QV_API bool WriteSampleLog(const char* pszPath, LogKind kind, int nVersion, RecordLayout layout,
                           long long nRows, uint64_t seed, SampleProfile profile, long nWriteRecs,
                           const char* pszEncoding, bool bReplace, std::string& reason);

}  // namespace qv

#endif  // QUORVEL_LOGS_QVSAMPLE_H
