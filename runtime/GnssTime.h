// GNSS time, calendar conversions and the time reference.
//
// All time inside the service is GNSS (GPS) time: a week number counted from
// 1980-01-06 and the seconds of that week. UTC and local time appear only when
// a time is turned into calendar form. The one time reference ties GNSS time
// to the 32-bit millisecond tick count of the service clock (an anchor), so
// that any task can ask for the current GNSS time without a lock and without
// a clock call other than the tick count.
//
// The calendar arithmetic counts every year divisible by 4 as a leap year:
// it is exact from 1901 to 2099, the range the service works in.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

// Seconds in a GNSS week.
inline constexpr double kSecondsPerWeek = 604800.0;
// GPS - UTC after the reference is initialised, and the offset with which
// the start-up anchors the reference at the service clock.
inline constexpr double kDefaultLeapSeconds = 15.0;

// Calendar form of a time.
struct CGNSSDateTime {
  int16_t m_day = 0;            // 1..31
  int16_t m_month = 0;          // 1..12
  int16_t m_year = 0;           // full year (2009, not 109)
  double m_secondsOfDay = 0.0;  // 0 <= s < 86400
};

// Hours, minutes and seconds; the fourth field is always 0.
struct CGNSSTimeOfDay {
  int16_t m_hours = 0;
  int16_t m_minutes = 0;
  int16_t m_seconds = 0;
  int16_t m_reserved = 0;
};

// A GNSS time: plain value, copied freely.
class CGNSSTime {
 public:
  CGNSSTime() = default;
  CGNSSTime(uint16_t week, double seconds) : m_week(week), m_seconds(seconds) {}

  void Clear() {
    m_week = 0;
    m_seconds = 0.0;
  }
  void Set(uint16_t week, double seconds) {
    m_week = week;
    m_seconds = seconds;
  }

  // week x 604800 + seconds.
  double ToSeconds() const { return m_week * kSecondsPerWeek + m_seconds; }

  // a - b in seconds, each side first floored to a tenth of a second.
  static double Diff(const CGNSSTime& a, const CGNSSTime& b);

  // 1 when week and seconds are exactly equal.
  static int Equals(const CGNSSTime& a, const CGNSSTime& b) {
    return a.m_week == b.m_week && a.m_seconds == b.m_seconds ? 1 : 0;
  }

  // seconds += delta, carrying whole weeks only above 604800 (exactly 604800
  // stays; a negative result is not borrowed from the week).
  void AddSeconds(double delta);

  // The seconds of the week modulo the period, on a 0.1 s grid (0 for a
  // period below 0.05 s).
  double SecondsModulo(double period) const;

  // The current GNSS time from the time reference's anchor and the tick count.
  static CGNSSTime Now();

  // The given seconds of week with the week of Now.
  static CGNSSTime FromSecondsOfWeek(double seconds);

  // The full time nearest to now whose seconds of week equal `tag` modulo
  // `period` (periods in use: 1800 s, 3600 s, 4915.2 s). The second form
  // resolves against a given "now".
  static CGNSSTime ResolveModulo(double tag, double period);
  static CGNSSTime ResolveModulo(double tag, double period, const CGNSSTime& now);

  // UTC calendar form: the time minus the reference's leap seconds.
  CGNSSDateTime ToCalendar() const;
  // Calendar form of the time plus `offset` seconds, without leap seconds.
  CGNSSDateTime ToCalendarUtcOffset(double offset) const;
  // Local calendar form: ToCalendar plus the reference's time-zone offset.
  CGNSSDateTime ToLocalCalendar() const;

  uint16_t m_week = 0;     // full GNSS week number since 1980-01-06
  double m_seconds = 0.0;  // seconds of the week, normally 0 <= s < 604800
};

// ---------------------------------------------------------------------------
// Calendar and clock operations

// The GNSS time of a calendar date and time; `offset` turns the calendar's
// time scale into GNSS time (the leap seconds for a UTC date). A date before
// the GNSS epoch gives week 0, 0 s.
CGNSSTime CalendarToGNSSTime(const CGNSSDateTime& date, double offset);

// Adds delta seconds to the calendar record, moving the date as needed: 1
// when the date changed, else 0.
int CalendarAddSeconds(CGNSSDateTime& date, double delta);

// Approximate day difference a - b (30.6-day months, 365.25-day years).
double CalendarDaysBetween(const CGNSSDateTime& a, const CGNSSDateTime& b);

// Seconds since 1970-01-01 00:00 (seconds of day truncated); 0 for a year
// before 1970, an invalid month or day, or a time beyond the 32-bit range.
uint32_t CalendarToSeconds(const CGNSSDateTime& date);

// Seconds since 1970 to broken-down time: fills all fields of `out` but the
// weekday and the daylight-saving flag, which it leaves as they were.
void SecondsToCalendar(uint32_t seconds, std::tm& out);

// SecondsToCalendar into one record per thread, whose address it returns
// (the thread's next call overwrites it).
std::tm* SecondsToCalendarStatic(const uint32_t* seconds);

// 1 when 1990 <= year <= 2099, 1 <= month <= 12 and the day exists.
int IsValidDate(int day, int month, int year);

// Local time - UTC in seconds from hours (signed) and minutes (0, 15, 30 or
// 45, subtracted when hours < 0), accepted within +-13 h: 1 with `out` set,
// else 0 with `out` untouched.
int ValidateZoneOffset(int hours, int minutes, double& out);

// seconds + (minutes + hours x 60) x 60.
int HmsToSeconds(int seconds, int minutes, int hours);
int HmsRecordToSeconds(const CGNSSTimeOfDay& hms);

// Splits seconds of day into hours, minutes and seconds: 1, or 0 with `out`
// untouched when the hours exceed 23 or s is negative.
int SecondsOfDayToHms(CGNSSTimeOfDay& out, double secondsOfDay);

// The service clock's time zone as signed hours and positive minutes (west
// of UTC negative): 1, or 0 when the offset is a day or more.
int GetSystemTimeZone(CGNSSTimeOfDay& out);

// Sets the service clock's UTC to the date and time of day (whole seconds):
// 1, or 0 when the date or time is not valid.
int SetSystemClock(const CGNSSDateTime& dateTime);

// The service clock's current UTC as a calendar record.
CGNSSDateTime GetSystemDateTime();

// Sets the reference's anchor and the service clock from a GNSS time, unless
// the clock-set flag is 1: 1 when it did.
int SetClockFromGNSS(const CGNSSTime& time);

// Re-anchors the reference at an epoch's GNSS time; sets the service clock
// and the clock-set flag at the first epoch in second 0 of a minute while
// the flag is 0: 1 when it set the clock.
int SyncClockFromGNSS(const CGNSSTime& time);

// Anchors the reference at a calendar time (the service clock's UTC at
// start-up) with the reference's leap seconds (15 s until the board gives
// them); the clock is not touched.
void SetAnchorFromCalendar(const CGNSSDateTime& date);

// Validates the zone offset into the reference's time-zone offset: 1, or 0
// with the offset unchanged.
int SetTimeZoneOffset(int hours, int minutes);

// ---------------------------------------------------------------------------
// Time reference

class CGNSSTimeReference {
 public:
  static constexpr uint32_t kReferenceSlots = 4;

  CGNSSTimeReference() { Init(); }
  CGNSSTimeReference(const CGNSSTimeReference&) = delete;
  CGNSSTimeReference& operator=(const CGNSSTimeReference&) = delete;

  // Leap seconds 15, time-zone offset 0, epoch seconds 0, the first anchor
  // buffer current, both anchor ticks 0, clock-set flag 0.
  void Init();

  // Reference time slots 0..3 (slot 0: the GNSS time of the newest epoch);
  // a slot out of range is ignored on writing and reads as week 0, 0 s.
  void SetReference(uint32_t slot, const CGNSSTime& time);
  CGNSSTime GetReference(uint32_t slot) const;

  double GetEpochSeconds() const { return m_epochSeconds.load(std::memory_order_relaxed); }
  // The seconds of week of the PVT epoch stored last.
  void SetEpochSeconds(double seconds) { m_epochSeconds.store(seconds, std::memory_order_relaxed); }

  // An anchor taken from the calendar (UTC) moves with the leap seconds, so
  // that the UTC time it gives stays; an anchor at a GNSS time stays.
  void SetLeapSeconds(double seconds);
  double GetLeapSeconds() const { return m_leapSeconds.load(std::memory_order_relaxed); }

  // Local time - UTC in seconds.
  double GetTimeZoneOffset() const { return m_zoneOffset.load(std::memory_order_relaxed); }
  void SetTimeZoneOffsetSeconds(double seconds) { m_zoneOffset.store(seconds, std::memory_order_relaxed); }

  // The clock-set flag: 1 once the service clock was set from GNSS time.
  uint8_t GetFlag() const { return m_clockSet.load(std::memory_order_relaxed); }
  // The supervision task clears it so that the clock is set again.
  void ClearFlag() { m_clockSet.store(0, std::memory_order_relaxed); }

  // Makes `time` the anchor at the current tick count; returns that tick.
  // A set: the time given may lie before any time read so far.
  uint32_t SetAnchor(const CGNSSTime& time);

  // The current GNSS time from the anchor (CGNSSTime::Now). Between two sets
  // it never goes back: an epoch re-anchors the reference at the board's
  // time, which may lie behind the time the ticks gave since the epoch before
  // (the intake's latency varies; on a sped-up service clock the ticks run
  // ahead of a board at real time). Until the ticks from the new anchor pass
  // the latest time read, that time is read. A set (the calendar anchor,
  // the date command, an epoch earlier than the anchor before it, the leap
  // seconds moving a calendar anchor) starts afresh from its own time.
  CGNSSTime AnchorNow();

  // The calendar form of the time last given by SetClockFromGNSS,
  // SyncClockFromGNSS or SetAnchorFromCalendar (the same as gl_ClockDateTime;
  // read it here from any task).
  CGNSSDateTime GetLastClockDate() const;

 private:
  friend int SetClockFromGNSS(const CGNSSTime& time);
  friend int SyncClockFromGNSS(const CGNSSTime& time);
  friend void SetAnchorFromCalendar(const CGNSSDateTime& date);

  // One anchor buffer. Its fields are atomics so that a reader copying it
  // while a writer fills it is no data race; the generation count tells the
  // reader whether the copy is whole.
  struct Anchor {
    std::atomic<uint32_t> week{0};
    std::atomic<double> seconds{0.0};
    std::atomic<uint32_t> tick{0};
    std::atomic<uint32_t> set{0};  // the set the anchor belongs to (m_sets)
  };

  // How an anchor stands to the one before it.
  enum class AnchorKind {
    kSet,         // a new time line: the times read before it do not hold
    kCorrection,  // the same time line, re-anchored (never read back)
  };

  // With m_writerLock held.
  uint32_t SetAnchorLocked(const CGNSSTime& time, uint32_t tick, AnchorKind kind);
  void SetLastClockDateLocked(const CGNSSDateTime& date);
  // Anchors at the time and keeps its UTC calendar form as the last clock
  // date, which it returns. An epoch's time (`epoch`) corrects the anchor
  // before it when that was an epoch's or a set GNSS time no later than it;
  // otherwise, and for the date command, the anchor is a set.
  CGNSSDateTime AnchorAtGnssTimeLocked(const CGNSSTime& time, bool epoch);
  // The time read now: `now` from an anchor of set `set`, held at the
  // latest time read since that set.
  CGNSSTime HoldLatest(uint32_t set, const CGNSSTime& now);

  mutable std::mutex m_referenceLock;  // the reference slots
  CGNSSTime m_reference[kReferenceSlots];
  std::atomic<double> m_epochSeconds{0.0};

  // The current anchor is m_anchor[m_generation & 1]. A writer fills the
  // idle buffer and then moves the generation on; a reader copies the
  // current buffer and retries when the generation moved meanwhile.
  std::atomic<uint32_t> m_generation{0};
  Anchor m_anchor[2];
  mutable std::mutex m_writerLock;  // anchors and the last clock date

  CGNSSDateTime m_lastClockDate;
  // The current anchor came from the calendar, not from a GNSS time.
  bool m_calendarAnchor = false;
  uint32_t m_sets = 0;  // sets so far (m_writerLock)

  // The latest time read since the set m_latestSet (m_latestLock).
  std::mutex m_latestLock;
  bool m_latestRead = false;
  uint32_t m_latestSet = 0;
  CGNSSTime m_latest;
  std::atomic<double> m_leapSeconds{kDefaultLeapSeconds};
  std::atomic<double> m_zoneOffset{0.0};
  std::atomic<uint8_t> m_clockSet{0};
};

// The one time reference, from CreateTimeReference to DestroyTimeReference.
extern CGNSSTimeReference* gl_TimeReference;
// The date and time last given to the reference, handed to SetSystemClock.
// Written under the reference's writer lock; other tasks read it through
// CGNSSTimeReference::GetLastClockDate.
extern CGNSSDateTime gl_ClockDateTime;

// Creates the reference when there is none (Init run).
void CreateTimeReference();
// Destroys the reference when there is one.
void DestroyTimeReference();
