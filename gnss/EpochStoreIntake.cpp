// The epoch intake: the board's PVT, status and SBAS data messages into the
// epoch store, the receiver's GNSS time and leap seconds.
#include "gnss/EpochStoreIntake.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "record/RecordTask.h"
#include "runtime/GnssTime.h"
#include "runtime/MailBox.h"
#include "runtime/NoticeHold.h"
#include "runtime/Trace.h"

namespace {

constexpr double kIntakeWeek = 604800.0;
constexpr double kIntakeDay = 86400.0;
// Start of the first GLONASS four-year cycle, 1996-01-01 00:00 Moscow time
// (21:00 UTC the day before), in days after the start of GNSS time.
constexpr double kGlonassFirstCycleDay = 5838.875;
constexpr double kGlonassCycleDays = 1461.0;
constexpr uint32_t kKelpPvtElements = 20;
constexpr int kMaxOutputRechecks = 8;

// round(x) of the time rebuilding: to 0.01 s, halves up.
double RoundHundredths(double x) { return std::trunc((x + 0.005) * 100.0) * 0.01; }

uint32_t UseState(uint8_t status) {
  if (status >= 1 && status <= 3) return 2;
  if (status >= 16 && status <= 31) return 1;
  if (status == 0) return 3;
  return 0;
}

// The format code that the differential-input finder takes for a status
// message's format code.
uint32_t InputFormat(uint32_t code4) {
  if (code4 <= 4) return code4;
  return code4 == 5 ? 6 : 8;
}

const char* FormatName(uint32_t code4) {
  static constexpr const char* kNames[] = {"RT2", "RT3", "CMR", "DBN", "TPZ", "KLP"};
  return code4 < 6 ? kNames[code4] : "";
}

// Splits absolute seconds on the GNSS time line into week and seconds.
CGNSSTime FromAbsolute(double seconds) {
  const double week = std::floor(seconds / kIntakeWeek);
  if (week < 0.0 || week > 65535.0) {
    return {};
  }
  return CGNSSTime(static_cast<uint16_t>(week), seconds - week * kIntakeWeek);
}

}  // namespace

void CGNSSEpochIntakeHost::SendMail(uint32_t mailbox, uint32_t code, uint32_t param) {
  if (cMailBox* box = GetMailBox(mailbox)) {
    ::SendMail(box, code, param, 0, nullptr);
  }
}

// The clock-set notice waits for the end of the decoder's notice hold, when
// there is one: no output of the epoch waits for it.
void CGNSSEpochIntake::NoteClockSet() {
  if (!HoldNoticeMail(kIntakeReceiverMailBox, kIntakeReceiverClockSet, 0)) {
    m_host.SendMail(kIntakeReceiverMailBox, kIntakeReceiverClockSet, 0);
  }
}

// ---------------------------------------------------------------------------
// Dispatch

CGNSSStatus CGNSSEpochIntake::OnEpochMessage(uint32_t kind, const CGNSSMsg4095Record& record) {
  m_attitudeStored = false;
  switch (kind) {
    case kEpochMessagePvt:
      if (record.subType != 3) {
        return CGNSSStatusOk;
      }
      return OnPvt(record.body.blockList);
    case kEpochMessageStatus:
      if (record.subType == 13) {
        OnStatus(record);
      }
      return CGNSSStatusOk;
    case kEpochMessageSbasData:
      OnSbasData(record);
      return CGNSSStatusOk;
    default:
      return CGNSSStatusOk;
  }
}

// ---------------------------------------------------------------------------
// Time

double CGNSSEpochIntake::GlonassInstant(uint32_t dayNumber, double secondsOfDay) {
  // Day n (1..1461) of a cycle starts n - 1 days after the cycle; the cycle is
  // the one that puts the day nearest the current time, so that an epoch just
  // after a cycle boundary is not taken for the old cycle when the current
  // time is still on the other side (or the current year is counted in UTC).
  const double dayStart = kGlonassFirstCycleDay + (static_cast<double>(dayNumber) - 1.0);
  const double nowDays = CGNSSTime::Now().ToSeconds() / kIntakeDay;
  const double cycle = std::max(0.0, std::floor((nowDays - dayStart) / kGlonassCycleDays + 0.5));
  return (dayStart + cycle * kGlonassCycleDays) * kIntakeDay + secondsOfDay;
}

CGNSSEpochIntake::RebuiltTime CGNSSEpochIntake::RebuildTime(const CGNSSMsg4095SplitTime& time, uint32_t system,
                                                            uint8_t& hour, uint8_t& day, int index,
                                                            const CGNSSTime& slotTime) {
  RebuiltTime out;
  const double s = time.seconds;
  const double f = time.fraction;
  const bool full = time.flag == 0;

  if (system == 0) {  // GPS
    if (full) {
      if (index == 0) {
        m_weekWrap = day == 6 && time.day == 0;
        m_fullTime = 1;
      }
      hour = time.hour;
      day = time.day;
      out.seconds = time.day * kIntakeDay + time.hour * 3600.0 + s;
      if (day == 7) {
        day = 0;
        if (index >= 0) {
          TracePrintf("WARNING !!! Week change in Day of Week (Hour %d) (index=%d)\r\n", hour, index);
        } else {
          TracePrintf("WARNING !!! Week change in Day of Week (Hour %d)\r\n", hour);
        }
      }
    } else if (hour == kUnknown) {
      out.seconds = s + f;
      out.known = false;
    } else {
      out.seconds = RoundHundredths(hour * 3600.0 + day * kIntakeDay + s + f);
    }
    return out;
  }

  if (system == 1) {  // GLONASS: hour of Moscow time, day from the GLONASS day number
    if (full) {
      if (index == 0) {
        m_fullTime = 1;
      }
      hour = time.hour;
      if (m_glonassDay == 0) {
        out.seconds = s;
        out.known = false;
        return out;
      }
      const CGNSSTime t = FromAbsolute(GlonassInstant(m_glonassDay, time.hour * 3600.0 + s));
      out.seconds = t.m_seconds;
      out.week = t.m_week;
      return out;
    }
    if (hour == kUnknown || m_glonassDay == 0) {
      out.seconds = s + f;
      out.valid = index >= 0;  // the status message leaves its time unwritten
      out.known = false;
      return out;
    }
    const CGNSSTime t = FromAbsolute(GlonassInstant(m_glonassDay, hour * 3600.0 + s + f));
    out.seconds = RoundHundredths(t.m_seconds);
    out.week = t.m_week;
    return out;
  }

  // Time system 2 and above.
  if (full) {
    if (index == 0) {
      m_fullTime = 1;
    }
    out.seconds = time.day * kIntakeDay + time.hour * 3600.0 + s;
    return out;
  }
  const double whole = std::floor(slotTime.m_seconds);
  out.week = slotTime.m_week;
  out.seconds = whole != 0.0 ? whole + f : s + f;
  out.known = whole != 0.0;
  return out;
}

int CGNSSEpochIntake::SetTime(CGNSSTime& target, const CGNSSTime& time, bool apply) {
  CGNSSTime stored = time;
  // Seconds of week past a week (a day of week 7) carry into the week.
  if (stored.m_week != 0 && stored.m_week < 65535 && stored.m_seconds >= kIntakeWeek) {
    stored.m_week = static_cast<uint16_t>(stored.m_week + 1);
    stored.m_seconds -= kIntakeWeek;
  }
  target = stored;
  if (stored.m_week == 0 || !apply) {
    return 0;
  }
  // Anchors the time reference at every such epoch; the platform clock is set
  // once, at the first epoch in the first second of a minute.
  return SyncClockFromGNSS(stored);
}

void CGNSSEpochIntake::SetPvtTime(CGNSSPvtEpoch& epoch, const CGNSSTime& time) {
  const bool apply = m_fullTime != 0 && epoch.m_satsUsed >= 3;
  if (SetTime(epoch.m_time, time, apply) != 0) {
    NoteClockSet();
  }
}

// ---------------------------------------------------------------------------
// PVT

CGNSSStatus CGNSSEpochIntake::OnPvt(const CGNSSMsg4095BlockList& list) {
  if (!m_host.BoardResetPending()) {
    m_host.SetBoardOutputAllowed();
  }

  const uint32_t blockCount = std::min<uint32_t>(list.blockCount, kMsg4095MaxBlocks);
  bool takePvt = false;
  bool takeSummary = false;
  for (uint32_t i = 0; i < blockCount; ++i) {
    const uint8_t type = list.blocks[i].blockType;
    (type == 6 || type == 7 ? takeSummary : takePvt) = true;
  }
  CGNSSPvtEpoch* pvt = takePvt ? &m_store.m_pvt.BeginWrite() : nullptr;
  CGNSSSiteRecord* site = takePvt ? &m_store.m_site.BeginWrite() : nullptr;
  CGNSSEpochSummary* summary = takeSummary ? &m_store.m_summary.BeginWrite() : nullptr;
  const int index = takePvt ? 0 : 1;
  bool summaryTimed = false;
  m_weekWrap = false;

  if (pvt != nullptr) {
    site->m_siteSet = 0;
    pvt->m_code6b = list.code6b;
    pvt->m_listCount = list.entryCount13;
    pvt->m_satsUsed = list.code6c;
    bool writeSafe = false;
    if (m_host.GetWriteSafe(writeSafe)) {
      if (list.code6c >= 4 && !writeSafe) {
        m_host.SetWriteSafe(true);
        TracePrintf("IsWriteSafe= VRAI (%d SVs) on %c\n\n", list.code6c, 'D');
      } else if (list.code6c < 4 && writeSafe) {
        m_host.SetWriteSafe(false);
        TracePrintf("IsWriteSafe= FAUX (%d SVs) on %c\n\n", list.code6c, 'D');
      }
    }
  }
  if (summary != nullptr) {
    summary->m_b6Sent = 0;
    summary->m_code6b = list.code6b;
    summary->m_listCount = list.entryCount13;
    summary->m_satsUsed = list.code6c;
  }

  if (pvt != nullptr || summary != nullptr) {
    if (list.code2b <= 2) {
      if (pvt != nullptr) pvt->m_timeSystem = list.code2b;
      if (summary != nullptr) summary->m_timeSystem = list.code2b;
    }
    const CGNSSTime& slotTime = index == 0 ? pvt->m_time : summary->m_time;
    const RebuiltTime rebuilt = RebuildTime(list.Time, list.code2b, m_keptHour[index], m_keptDay[index], index, slotTime);
    // The week comes from block 8, except for a within-hour time of time
    // system 2 and above, which keeps the slot's week.
    const uint16_t week = list.code2b >= 2 && list.Time.flag != 0 ? rebuilt.week : 0;
    m_epochTimeKnown = rebuilt.known;
    if (pvt != nullptr) {
      // An epoch whose hour is not known yet has no time: its slot keeps
      // week 0, second 0, as before the first epoch.
      if (rebuilt.known) {
        SetPvtTime(*pvt, CGNSSTime(week, rebuilt.seconds));
      } else {
        pvt->m_time = CGNSSTime();
      }
      pvt->m_code6a = list.code6a;
      pvt->m_satCount = 0;
    }
    if (summary != nullptr) {
      summaryTimed = rebuilt.known;
      summary->m_time = rebuilt.known ? CGNSSTime(m_keptWeek, rebuilt.seconds) : CGNSSTime();
      summary->m_code6a = list.code6a;
    }
  }

  bool hasView = false;
  uint32_t gpsUsed = 0;
  for (uint32_t i = 0; i < blockCount; ++i) {
    const CGNSSMsg4095Block& block = list.blocks[i];
    switch (block.blockType) {
      case 1: {
        const CGNSSMsg4095Block1& b = block.b1;
        site->m_b1Code4 = b.code4;
        const uint8_t flags[6] = {b.bit1, b.bit2, 0, b.bit3, 0, 0};
        std::memcpy(site->m_b1Flags, flags, sizeof flags);
        site->m_b1Code3a = b.code3a;
        site->m_b1Code3b = b.code3b;
        site->m_b1Byte = 0;
        site->m_b1Value1 = static_cast<float>(b.value1);
        site->m_b1Value2 = static_cast<float>(b.value2);
        site->m_b1Value3 = b.value3;
        site->m_stationNumber = b.stationNumber;
        site->SetEcef(b.x, b.y, b.z);
        site->m_b1Code4b = b.code4b;
        break;
      }
      case 2: {
        const CGNSSMsg4095Block2& b = block.b2;
        const double values[7] = {b.value1, b.scale1, b.scale2, b.scale3, b.offset1, b.offset2, b.offset3};
        for (int k = 0; k < 7; ++k) site->m_b2Values[k] = static_cast<float>(values[k]);
        break;
      }
      case 3: {
        const CGNSSMsg4095Block3& b = block.b3;
        site->m_b3Byte = 0;
        site->m_b3Delta[0] = site->m_b3DeltaCopy[0] = b.dx;
        site->m_b3Delta[1] = site->m_b3DeltaCopy[1] = b.dy;
        site->m_b3Delta[2] = site->m_b3DeltaCopy[2] = b.dz;
        site->m_b3Flag = b.flag;
        site->m_b3Accuracy = b.DoppSmth;
        break;
      }
      case 4:
        pvt->m_b4Flag1 = block.b4.flag1;
        pvt->m_b4Flag2 = block.b4.flag2;
        pvt->m_b4Value1 = block.b4.value1;
        pvt->m_b4Value2 = block.b4.value2;
        pvt->m_b4Value3 = static_cast<float>(block.b4.value3);
        break;
      case 5: pvt->m_b5Value12 = block.b5.value12; break;
      case 6: {
        const CGNSSMsg4095Block6& b = block.b6;
        summary->m_b6Value1 = static_cast<float>(b.value1);
        summary->m_b6Value2 = static_cast<float>(b.value2);
        summary->m_b6Value3 = static_cast<float>(b.value3);
        summary->m_b6Flag1 = b.flag1;
        summary->m_b6Flag2 = b.flag2;
        summary->m_b6Code2 = b.code2;
        summary->m_b6Value4 = static_cast<float>(b.value4);
        summary->m_b6Value5 = static_cast<float>(b.value5);
        summary->m_b6Sent = 1;
        break;
      }
      case 7: {
        const CGNSSMsg4095Block7& b = block.b7;
        summary->m_b7Code3 = b.code3;
        summary->m_b7Code2a = b.code2a;
        summary->m_b7Code2b = b.code2b;
        summary->m_b7Code2c = b.code2c;
        summary->m_b7Byte = 0;
        summary->m_b7Delta[0] = b.dx;
        summary->m_b7Delta[1] = b.dy;
        summary->m_b7Delta[2] = b.dz;
        break;
      }
      case 8: ApplyBlock8(*pvt, block.b8, list, index); break;
      case 13: ApplyList(*pvt, block.b13, list.entryCount13); break;
      case 14:
        hasView = true;
        ApplySatelliteView(*pvt, block.b14, gpsUsed);
        break;
      case 15: {
        const CGNSSMsg4095Block15& b = block.b15;
        if (b.subKind == 1) {
          site->SetAnglesDeg(b.value1, b.value2, b.value3);
          site->m_b15Code8 = b.code8;
          std::memcpy(site->m_siteName, b.Target, sizeof site->m_siteName - 1);
          site->m_siteName[sizeof site->m_siteName - 1] = '\0';
          site->m_siteSet = 1;
        }
        break;
      }
      default:  // 0, 9 to 12
        break;
    }
  }

  // Without 4 GPS satellites in use the site's quality values mean nothing.
  if (hasView && gpsUsed < 4 && SiteMarkersApply()) {
    site->m_b1Value3 = 1023;
    site->m_b2Values[0] = 1048.575f;
    std::fill(site->m_b2Values + 1, site->m_b2Values + 7, 0.0f);
    site->m_b1Code4 = 0;
    site->m_siteSet = 0;
    std::fill(site->m_b1Flags, site->m_b1Flags + 3, uint8_t{0});
    site->m_b3Byte = 0;
    std::fill(site->m_b3Delta, site->m_b3Delta + 3, -1677.7216);
    std::fill(site->m_b3DeltaCopy, site->m_b3DeltaCopy + 3, -1677.7216);
    site->m_b3Flag = 0;
    site->m_b3Accuracy = 0.0;
    pvt->m_listCount = 0;
  }

  if (pvt != nullptr) {
    // The recording task's epoch tick (the recording duration), only from an
    // epoch with its time: a time without its hour would start a recording's
    // duration in the wrong hour, and the next epoch would end the file.
    if (m_epochTimeKnown) NoteRecordEpoch(pvt->m_time.m_seconds);
    m_store.m_pvt.Commit();
    m_store.m_site.Commit();
  }
  if (summary != nullptr) {
    // An attitude record with its time: the position outputs hear of it.
    m_attitudeStored = summaryTimed;
    m_attitudeTime = summary->m_time.m_seconds;
    m_store.m_summary.Commit();
  }

  UpdatePvtOutput();
  return m_pvtOutput != 0 ? CGNSSStatusOk : CGNSSStatusFailed;
}

void CGNSSEpochIntake::ApplyBlock8(CGNSSPvtEpoch& epoch, const CGNSSMsg4095Block8& b,
                                   const CGNSSMsg4095BlockList& list, int index) {
  std::memcpy(epoch.m_b8Code, b.code, sizeof epoch.m_b8Code);
  epoch.m_b8Code3 = b.code3;
  epoch.m_boardStatus = b.code2;
  epoch.m_b8Value1 = b.value1;
  epoch.m_b8Flag = b.flag;
  epoch.m_b8Code6a = b.code6a;
  epoch.m_b8Value2 = b.value2;
  epoch.m_weekOrDay = b.value12;
  epoch.m_leapSeconds = b.code6b;
  epoch.m_b8Value3 = b.value3;
  epoch.m_b8Value11 = b.value11;
  epoch.m_b8Code3b = b.code3b;

  // Board status. The main window hears of a change, and of the first
  // status reported: a board that reports 0 (running) from its first epoch
  // shows its tray pair, though its status has not changed.
  const bool statusChanged = b.code2 != m_keptBoardStatus;
  if (statusChanged) {
    m_keptBoardStatus = b.code2;
    if (b.code2 <= 1) {
      m_boardStatusFlag = b.code2;
    }
    m_host.SendMail(kIntakeGnssOutMailBox, kIntakeGnssOutBoardStatus, b.code2);
  }
  if (statusChanged || !m_boardStatusPosted) {
    m_boardStatusPosted = true;
    m_host.PostBoardStatus(b.code2);
  }

  // Leap seconds.
  if (epoch.m_timeSystem == 0 && b.code6b != 63) {
    if (gl_TimeReference != nullptr) gl_TimeReference->SetLeapSeconds(b.code6b);
  } else if (epoch.m_timeSystem == 1) {
    if (gl_TimeReference != nullptr) gl_TimeReference->SetLeapSeconds(0.0);
  }

  if (epoch.m_timeSystem == 1) {
    // The day number gives the day; the instant gives both week and seconds,
    // so that an epoch late in the UTC day (already the next day in Moscow
    // time) or just after a week or cycle change gets its own week.
    m_glonassDay = b.value12;
    if (m_glonassDay == 0) {
      return;
    }
    const CGNSSMsg4095SplitTime& t = list.Time;
    const uint8_t hour = t.flag == 0 ? t.hour : m_keptHour[index];
    m_epochTimeKnown = hour != kUnknown;
    if (hour == kUnknown) {
      // The board has sent no full time form with the hour since it started:
      // only the week is kept, and the epoch stays without a time (its slot
      // was cleared above, so outputs, recording and clock pass it by).
      m_keptWeek = FromAbsolute(GlonassInstant(m_glonassDay, 0.0)).m_week;
      return;
    }
    CGNSSTime time = FromAbsolute(GlonassInstant(m_glonassDay, hour * 3600.0 + t.seconds + t.fraction));
    if (t.flag != 0) {
      time.m_seconds = RoundHundredths(time.m_seconds);
    }
    m_keptWeek = time.m_week;
    SetPvtTime(epoch, time);
    return;
  }

  if (epoch.m_timeSystem == 0) {
    uint16_t week = b.value12;
    const uint8_t keptDay = m_keptDay[index];
    if (week == m_keptWeek && m_weekWrap) {
      week = static_cast<uint16_t>(week + 1);
      TracePrintf("WARNING !!! Week change detected in DayOfWeek (Week %d (new %d) Day %d) (index=%d)\r\n",
                  m_keptWeek, week, keptDay, index);
    }
    if (week != m_keptWeek && list.Time.flag != 0) {
      m_fullTime = 0;
      TracePrintf("WARNING !!! Week change BUT no full time in KELP PVT (Week %d (new %d) Day %d Hour %d) (index=%d)\r\n",
                  m_keptWeek, week, keptDay, m_keptHour[index], index);
    }
    m_keptWeek = week;
    if (m_epochTimeKnown) SetPvtTime(epoch, CGNSSTime(week, epoch.m_time.m_seconds));
  }
}

void CGNSSEpochIntake::ApplyList(CGNSSPvtEpoch& epoch, const CGNSSMsg4095Block13& block, uint32_t entryCount13) {
  if (entryCount13 == 0) {
    return;
  }
  const uint32_t count = std::min<uint32_t>(block.count, kMsg4095MaxListEntries);
  for (uint32_t j = 0; j < count; ++j) {
    const CGNSSMsg4095ListEntry& in = block.entries[j];
    CGNSSPvtListEntry& out = epoch.m_b13List[j];
    if (in.code2 == 1 && in.code6 == 0) {
      out.m_system = 0;
      out.m_flag = 0;
      out.m_value1 = 0.0f;
      out.m_value2 = 0.0f;
      continue;
    }
    if (in.code2 == 0) {
      out.m_system = 1;
      out.m_number = static_cast<uint8_t>(in.code6 <= 32 ? in.code6 : in.code6 - 7);
    } else if (in.code2 == 1) {
      out.m_system = 2;
      out.m_number = static_cast<uint8_t>(in.code6 + 64);
    } else {
      out.m_system = 0;
    }
    out.m_flag = block.flag;
    out.m_value1 = in.value1;
    out.m_value2 = in.value2;
  }
}

void CGNSSEpochIntake::ApplySatelliteView(CGNSSPvtEpoch& epoch, const CGNSSMsg4095SatelliteView& view,
                                          uint32_t& gpsUsed) {
  static constexpr uint32_t kNumberOffset[4] = {0, 32, 64, 96};
  static constexpr uint32_t kSystem[4] = {1, 3, 2, 8};
  // Systems 0 to 3 are numbered; a view of any other (the heading engine's
  // second antenna sends its own, systems 6 and 7) has no satellite number
  // and lists nothing: its satellites are already in the first antenna's
  // views, and must not come back as GPS satellites in use.
  if (view.code3 >= std::size(kSystem)) {
    return;
  }
  const uint32_t code3 = view.code3;
  const uint32_t cells = std::min<uint32_t>(view.cellCount, kMsg4095MaxViewCells);

  CGNSSPvtSatellite pending;
  bool dropped = false;
  for (uint32_t c = 0; c < cells; ++c) {
    const CGNSSMsg4095ViewCell& cell = view.cells[c];
    const uint32_t signal = view.CellSignal(cell);
    const uint32_t entry = view.CellSatellite(cell);
    if (signal != 0 && entry < view.satCount && !dropped) {
      const CGNSSMsg4095ViewSatellite& sat = view.satellites[entry];
      if (pending.m_number == 0 && sat.number != 0) {
        // Numbered from the first cell, so that a satellite without a cell of
        // signal 2 still carries its number and system.
        pending.m_number = sat.number + kNumberOffset[code3];
        pending.m_system = kSystem[code3];
      }
      if (signal == 2) {
        if (sat.number == 0) {
          pending = CGNSSPvtSatellite{};
          dropped = true;
        } else {
          pending.m_elevation = sat.El;
          pending.m_azimuth = sat.Az;
          pending.m_useState = UseState(sat.code5);
          pending.m_status = sat.code5;
          pending.m_further = sat.code4;
          if (code3 == 0 && sat.code5 >= 1 && sat.code5 <= 3) {
            ++gpsUsed;
          }
        }
      }
      const int slot = PvtSignalSlot(signal);
      if (slot >= 0 && !dropped) {
        pending.m_signalA[slot] = cell.value6;
        pending.m_signalB[slot] = cell.value8;
      }
    }
    const bool sameNext = c + 1 < cells && view.CellSatellite(view.cells[c + 1]) == entry;
    if (!sameNext) {
      if (!dropped && pending.m_number != 0 && epoch.m_satCount < kPvtMaxSatellites) {
        epoch.m_sats[epoch.m_satCount++] = pending;
      }
      pending = CGNSSPvtSatellite{};
      dropped = false;
    }
  }
}

bool CGNSSEpochIntake::SiteMarkersApply() {
  const uint8_t model = m_host.ModelCode();
  if (model != 3) {
    return !m_host.IsBoardTypeIn(0xE0);
  }
  const char* code = m_host.BoardCode();
  return code != nullptr && std::strcmp(code, "0200") == 0;
}

void CGNSSEpochIntake::UpdatePvtOutput() {
  for (int pass = 0; pass < kMaxOutputRechecks && m_host.KelpOutputsChanged(); ++pass) {
    m_pvtOutput = 0;
    for (uint32_t element = 0; element < kKelpPvtElements; ++element) {
      if (m_host.KelpPvtOutputOn(element)) {
        m_pvtOutput = 1;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Status

void CGNSSEpochIntake::OnStatus(const CGNSSMsg4095Record& record) {
  if (record.kind == 1) {
    CGNSSEpochPair& pair = m_store.m_pairs.BeginWrite();
    pair.m_first = record.body.r13k1.count3;
    pair.m_second = record.body.r13k1.value1;
    m_store.m_pairs.Commit();
    return;
  }
  if (record.kind != 2) {
    return;
  }
  const CGNSSMsg4095Record13Kind2& in = record.body.r13k2;
  if (in.mode1 >= kDiffStatusStreams) {
    return;  // the record keeps three streams
  }

  bool sameKey = false;
  m_store.m_diffStatus.Inspect(0, [&](const CGNSSDiffStatusRecord& newest) { sameKey = newest.m_key == in.Time; });
  CGNSSDiffStatusRecord& out = m_store.m_diffStatus.BeginWrite(sameKey);
  const uint32_t flag = in.mode1 == 1 ? 2u : in.mode1 == 2 ? 4u : 1u;
  out.m_flags = sameKey ? (out.m_flags | flag) : flag;
  out.m_key = in.Time;
  out.m_statusByte = in.mode2;

  CGNSSMsg4095SplitTime split{};
  SplitTimeOfWeek(in.Time, split);
  if (in.mode2 <= 2) {
    out.m_timeSystem = in.mode2;
  }
  // The full-time flag comes from the PVT messages, which keep an hour of
  // their own: a within-hour time that finds no hour (a GPS kept hour of 255
  // before any full status time; no whole seconds in the slot for time
  // systems 2 and 3) is seconds within the hour only. It is stored, but never
  // sets the clock, which it would move to the first hour of the week.
  const bool hourKnown = split.flag == 0 || (in.mode2 >= 2 ? std::floor(out.m_time.m_seconds) != 0.0
                                                            : m_statusHour != kUnknown);
  const RebuiltTime rebuilt = RebuildTime(split, in.mode2, m_statusHour, m_statusDay, -1, out.m_time);
  if (rebuilt.valid) {
    const uint16_t week = rebuilt.week != 0 ? rebuilt.week : m_keptWeek;
    if (SetTime(out.m_time, CGNSSTime(week, rebuilt.seconds), m_fullTime != 0 && hourKnown) != 0 &&
        split.flag == 0) {
      NoteClockSet();
    }
  }

  CGNSSDiffStream& stream = out.m_streams[in.mode1];
  stream.m_streamNumber = in.mode1;
  if (in.CMC < stream.m_sequence) {
    ++stream.m_wrapCount;
  }
  stream.m_sequence = in.CMC;
  if (const char port = m_host.FindInputByFormat(InputFormat(in.code4)); port != 0) {
    stream.m_inputPort = port;
  }
  std::memset(stream.m_formatName, 0, sizeof stream.m_formatName);
  std::memcpy(stream.m_formatName, FormatName(in.code4), std::strlen(FormatName(in.code4)));
  stream.m_value1 = in.value1;
  stream.m_value2 = in.value2;
  stream.m_value3 = in.value3;
  stream.m_value4 = in.value4;
  stream.m_value5 = in.value5;
  stream.m_value6 = in.value6;
  stream.m_value8 = static_cast<uint32_t>(in.value8);
  stream.m_value7 = static_cast<uint32_t>(in.value7);
  stream.m_entryCount = in.entryCount;
  for (uint32_t i = 0; i < in.entryCount && i < kDiffStatusEntries; ++i) {
    stream.m_entries[i].m_entryId = in.entries[i].entryId;
    stream.m_entries[i].m_interval = in.entries[i].Interval;
    stream.m_entries[i].m_age = in.entries[i].Age;
  }
  m_store.m_diffStatus.Commit();
}

// ---------------------------------------------------------------------------
// SBAS data

void CGNSSEpochIntake::OnSbasData(const CGNSSMsg4095Record& record) {
  // The board's SBAS data travel as message 4095 pages (sub-type 6, kind 3).
  if (record.subType != 6 || record.kind != 3) {
    return;
  }
  const CGNSSMsg4095NavFrame& page = record.body.navFrame;
  CGNSSSbasDataBlock block;
  block.satelliteCode = page.satelliteId;
  block.timeOfWeek = page.pageTime;
  block.a = page.frameId;
  block.b = page.frameCode;
  block.c = page.pageType;
  std::memcpy(block.data, page.frameData, sizeof block.data);
  CGNSSNavRecord incoming;
  if (incoming.SetFromBlock(CGNSSNavRecord::kSbasDataKind, block) != CGNSSStatusOk) {
    return;
  }
  std::lock_guard<std::mutex> guard(m_sbasLock);
  CGNSSNavRecord& kept = m_sbas[block.satelliteCode - 1];
  const uint8_t count = kept.m_receptionCount;
  kept = incoming;
  kept.m_receptionCount = static_cast<uint8_t>(count + 1);
}

bool CGNSSEpochIntake::GetSbasRecord(uint32_t satelliteCode, CGNSSNavRecord& out) const {
  if (satelliteCode == 0 || satelliteCode > kSbasRecords) {
    return false;
  }
  std::lock_guard<std::mutex> guard(m_sbasLock);
  out = m_sbas[satelliteCode - 1];
  return true;
}
