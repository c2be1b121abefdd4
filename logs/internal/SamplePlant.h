// The alarm rows of a made-up power plant whose alarms live (internal; qv::SampleRows hands them
// out). Three operator consoles watch about 300 alarms: the limit alarms (HIHI, HI, LO, LOLO),
// rate-of-change and deviation alarms of analog tags and the state alarms of digital ones, named
// by unit (BOILER1.DRUM.PRESS, TURBINE2.BEARING3.VIB, FEEDWATER.PUMP2.TRIP, ...). An alarm is one
// tagName + alarmType + threshNum, with one configured severity; each of its occurrences is an
// ALM row, an ACK row (the operator on shift at the console's station, after a delay) and an RTN
// row, or it stays standing. The upsets are those of real plants: unit trips whose first-out
// alarm is followed by the unit's consequential alarms in the same order every time (floods),
// chattering and fleeting alarms, a few stale ones (active for days, some never back to normal,
// some re-annunciated by a re-alarm timer), bad actors; how often, how long and how skewed is the
// profile's. Row times never go back: they are absolute times from 1 March 2024, local midnight,
// written as the local date, time and militime (milliseconds) with dstFlag 'Y' when the local
// time is daylight-saving time and 'N' when not. The same seed gives the same rows (in the same
// time zone).
#ifndef QUORVEL_LOGS_SAMPLEPLANT_H
#define QUORVEL_LOGS_SAMPLEPLANT_H

#include <cstdint>
#include <memory>

#include "LogRecords.h"
#include "QvSample.h"

namespace qv {

class SamplePlant {
  public:
    // Rows of a log of that version (user names fit its user column); nRows only sets how busy a
    // huge log's plant is, so that its rows end within about ten years.
    SamplePlant(int nVersion, long long nRows, uint64_t seed, SampleProfile profile);
    ~SamplePlant();
    SamplePlant(const SamplePlant&) = delete;
    SamplePlant& operator=(const SamplePlant&) = delete;

    // The next row in time order, every member set (texts NUL-padded).
    void Next(ALMEVENT& r);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace qv

#endif  // QUORVEL_LOGS_SAMPLEPLANT_H
