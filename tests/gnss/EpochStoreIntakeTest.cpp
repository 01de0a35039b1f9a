// The epoch intake: PVT, status and SBAS data messages into the epoch store,
// the receiver's time and leap seconds, the write-safe flag and the PVT output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/EpochStoreIntake.h"
#include "platform/Clock.h"
#include "tests/gnss/EpochStoreTestHost.h"
#include "tests/gnss/GnssTestSupport.h"

namespace {

using gnsstest::FakeHost;
using gnsstest::TraceRecorder;

constexpr int64_t kGpsEpochUnixSeconds = 315964800;

// A decoded PVT message, made field by field.
class Pvt {
 public:
  Pvt() { m_record->subType = 3; m_record->version = 2; }
  CGNSSMsg4095BlockList& List() { return m_record->body.blockList; }
  const CGNSSMsg4095Record& Record() const { return *m_record; }

  Pvt& Used(uint8_t sats) {
    List().code6c = sats;
    return *this;
  }
  Pvt& System(uint8_t code2b) {
    List().code2b = code2b;
    return *this;
  }
  Pvt& FullTime(uint16_t seconds, uint8_t hour, uint8_t day) {
    List().Time = {0.0, seconds, 0, hour, day};
    return *this;
  }
  Pvt& WithinHour(uint16_t seconds, double fraction) {
    List().Time = {fraction, seconds, 1, 0, 0};
    return *this;
  }
  CGNSSMsg4095Block& Add(uint8_t type) {
    CGNSSMsg4095Block& b = List().blocks[List().blockCount++];
    b.blockType = type;
    return b;
  }
  Pvt& Block8(uint16_t weekOrDay, uint8_t leap = 18, uint8_t status = 1) {
    CGNSSMsg4095Block8& b = Add(8).b8;
    std::memcpy(b.code, "GNSS", 4);
    b.value12 = weekOrDay;
    b.code6b = leap;
    b.code2 = status;
    return *this;
  }
  // A satellite view of one system: each satellite with its status (code5)
  // and a cell for every signal.
  Pvt& View(uint8_t code3, const std::vector<std::pair<uint8_t, uint8_t>>& sats, const std::vector<uint8_t>& signals) {
    CGNSSMsg4095SatelliteView& v = Add(14).b14;
    v.code3 = code3;
    for (uint8_t s : signals) v.signalMask |= 1u << (s - 1);
    v.signalCount = static_cast<uint8_t>(signals.size());
    for (size_t i = 0; i < sats.size(); ++i) {
      v.satMaskA |= 1u << (sats[i].first - 1);
    }
    v.satCount = static_cast<uint8_t>(sats.size());
    // Entries in ascending satellite number, as the masks give them.
    std::vector<std::pair<uint8_t, uint8_t>> sorted = sats;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) {
      v.satellites[i] = {static_cast<uint16_t>(100 + i), static_cast<int8_t>(10 + i), sorted[i].first, 4,
                         sorted[i].second};
      for (size_t k = 0; k < signals.size(); ++k) {
        CGNSSMsg4095ViewCell& cell = v.cells[v.cellCount];
        cell.position = static_cast<uint8_t>(i * signals.size() + k);
        cell.value6 = static_cast<uint8_t>(40 + k);
        cell.value8 = sorted[i].first;
        ++v.cellCount;
      }
    }
    return *this;
  }

 private:
  std::unique_ptr<CGNSSMsg4095Record> m_record = std::make_unique<CGNSSMsg4095Record>();
};

class EpochIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gnsstest::SetNow(2300, 100000.0, 15.0);
    gl_TimeReference->ClearFlag();
    host.pvtOn[0] = true;
  }
  void TearDown() override { platform::ClockReset(); }

  CGNSSStatus Take(const Pvt& pvt) { return intake.OnEpochMessage(kEpochMessagePvt, pvt.Record()); }
  CGNSSPvtEpoch Epoch(uint8_t age = 0) const {
    CGNSSPvtEpoch out;
    store->m_pvt.Read(age, out);
    return out;
  }
  CGNSSSiteRecord Site() const {
    CGNSSSiteRecord out;
    store->m_site.Read(0, out);
    return out;
  }

  std::unique_ptr<CGNSSEpochStore> store = std::make_unique<CGNSSEpochStore>();
  FakeHost host;
  CGNSSEpochIntake intake{*store, host};
};

TEST_F(EpochIntakeTest, SlotsAreReusedWithoutClearing) {
  for (int n = 1; n <= 4; ++n) {
    Pvt pvt;
    pvt.Add(4).b4.value1 = n;
    Take(pvt);
  }
  Pvt fifth;
  fifth.Add(5).b5.value12 = 77;
  Take(fifth);
  EXPECT_EQ(store->CurrentEpochSlot(), 1);
  EXPECT_EQ(Epoch().m_b5Value12, 77);
  EXPECT_DOUBLE_EQ(Epoch().m_b4Value1, 1.0);  // the slot's value of four messages earlier
  EXPECT_DOUBLE_EQ(Epoch(1).m_b4Value1, 4.0);

  store->Reset();
  Take(fifth);
  EXPECT_DOUBLE_EQ(Epoch().m_b4Value1, -536870.911);
  EXPECT_FLOAT_EQ(Epoch().m_b4Value3, 102.3f);
}

TEST_F(EpochIntakeTest, SummaryBlocksWriteOnlyTheSummaryRing) {
  Pvt pvt;
  pvt.Used(6).FullTime(10, 3, 2);
  CGNSSMsg4095Block7& b7 = pvt.Add(7).b7;
  b7.code2a = 1;
  b7.dx = 0.25;
  Take(pvt);
  EXPECT_EQ(store->CurrentEpochSlot(), 0);
  EXPECT_EQ(store->m_summary.Newest(), 1);
  CGNSSEpochSummary summary;
  store->m_summary.Read(0, summary);
  EXPECT_EQ(summary.m_b7Code2a, 1);
  EXPECT_EQ(summary.m_b7Code2b, 0);
  EXPECT_DOUBLE_EQ(summary.m_b7Delta[0], 0.25);
  EXPECT_EQ(summary.m_satsUsed, 6);
  EXPECT_DOUBLE_EQ(summary.m_time.m_seconds, 2 * 86400 + 3 * 3600 + 10);
}

// An attitude record is stored whenever a message carries block 6 or 7, and
// told with its time once the time has its hour; its block 6 fields are the
// board's only when its own message carried the block (a slot keeps what it
// held four messages earlier).
TEST_F(EpochIntakeTest, AttitudeRecordsAreToldAndMarkWhetherTheBoardSentAnAttitude) {
  struct Case {
    const char* legend;
    bool b6, b7, hour;
    bool stored, sent;
  };
  const Case cases[] = {
      {"attitude and vector", true, true, true, true, true},
      {"a vector alone, in the slot an attitude wrote", false, true, true, true, false},
      {"an attitude alone", true, false, true, true, true},
      {"a position alone", false, false, true, false, false},
      {"attitude and vector, the hour not known yet", true, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    auto ownStore = std::make_unique<CGNSSEpochStore>();
    CGNSSEpochIntake own{*ownStore, host};
    // The four slots hold an attitude first.
    for (int i = 0; i < 4; ++i) {
      Pvt earlier;
      earlier.Used(8).FullTime(static_cast<uint16_t>(10 + i), 3, 2);
      earlier.Add(6).b6.value1 = 45.0;
      own.OnEpochMessage(kEpochMessagePvt, earlier.Record());
      ASSERT_TRUE(own.AttitudeStored());
    }
    Pvt pvt;
    pvt.Used(8).Block8(2300);
    if (c.hour) {
      pvt.FullTime(20, 3, 2);
    } else {
      pvt.WithinHour(20, 0.5);
    }
    if (c.b6) pvt.Add(6).b6.value1 = 90.0;
    if (c.b7) pvt.Add(7).b7.dx = 1.5;
    // The hour is known from the earlier messages of the ring: a new intake
    // has none.
    CGNSSEpochIntake& intakeOf = c.hour ? own : intake;
    intakeOf.OnEpochMessage(kEpochMessagePvt, pvt.Record());
    EXPECT_EQ(intakeOf.AttitudeStored(), c.stored);
    CGNSSEpochSummary summary;
    (c.hour ? *ownStore : *store).m_summary.Read(0, summary);
    if (c.stored) {
      EXPECT_DOUBLE_EQ(intakeOf.AttitudeTime(), summary.m_time.m_seconds);
      EXPECT_DOUBLE_EQ(summary.m_time.m_seconds, 2 * 86400 + 3 * 3600 + 20);
    }
    if (c.b6 || c.b7) {
      EXPECT_EQ(summary.m_b6Sent != 0, c.sent);
      EXPECT_FLOAT_EQ(summary.m_b6Value1, c.b6 ? 90.0f : 45.0f);
    }
    // Any other message tells none.
    intakeOf.OnEpochMessage(kEpochMessageStatus, pvt.Record());
    EXPECT_FALSE(intakeOf.AttitudeStored());
  }
}

TEST_F(EpochIntakeTest, WriteSafeFollowsTheSatellitesUsed) {
  TraceRecorder traces;
  for (uint8_t used : {3, 4, 4, 3}) {
    Pvt pvt;
    pvt.Used(used).Add(5);
    Take(pvt);
  }
  EXPECT_FALSE(host.writeSafe);
  const std::vector<std::string> lines = traces.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "IsWriteSafe= VRAI (4 SVs) on D\n\n");
  EXPECT_EQ(lines[1], "IsWriteSafe= FAUX (3 SVs) on D\n\n");

  host.hasPortD = false;
  Pvt many;
  many.Used(9).Add(5);
  Take(many);
  EXPECT_FALSE(host.writeSafe);
}

TEST_F(EpochIntakeTest, OutputIsAllowedUnlessTheBoardIsBeingReset) {
  Pvt pvt;
  Take(pvt);
  host.resetPending = true;
  Take(pvt);
  EXPECT_EQ(host.outputAllowed, 1);
}

// The clock is set from a full time with a week and at least 3 satellites.
// Every epoch with enough satellites anchors the service's time at the
// board's; the platform clock is set once, by the first such epoch in the
// first second of a UTC minute, and only that epoch posts the clock notice.
TEST_F(EpochIntakeTest, ClockFollowsTheBoardsTime) {
  const double seconds = 3 * 86400 + 14 * 3600 + 1800;  // GPS time: 14:29:42 UTC with 18 leap seconds
  const int64_t hostUtcMs = platform::UtcNowMs();
  // The platform clock left alone: still near the host's time (the board's
  // is years away), however long a loaded machine takes between the reads.
  const auto hostTimeKept = [hostUtcMs] { return std::llabs(platform::UtcNowMs() - hostUtcMs) < 60000; };
  const auto take = [&](uint8_t sats, double at) {
    Pvt pvt;
    pvt.Used(sats).FullTime(static_cast<uint16_t>(at - 3 * 86400 - 14 * 3600), 14, 3).Block8(2301, 18);
    Take(pvt);
  };
  const auto utcMs = [](double gpsSeconds) {
    return static_cast<double>((kGpsEpochUnixSeconds + 2301 * 604800 + static_cast<int64_t>(gpsSeconds) - 18) * 1000);
  };

  take(2, seconds);  // too few satellites: stored only
  EXPECT_EQ(Epoch().m_time.m_week, 2301);
  EXPECT_DOUBLE_EQ(Epoch().m_time.m_seconds, seconds);
  EXPECT_EQ(CGNSSTime::Now().m_week, 2300);

  take(7, seconds);  // anchored, the platform clock left
  EXPECT_NEAR(CGNSSTime::Now().ToSeconds(), 2301 * 604800.0 + seconds, 2.0);
  EXPECT_TRUE(hostTimeKept());
  EXPECT_EQ(gl_TimeReference->GetFlag(), 0);
  EXPECT_EQ(host.Count(kIntakeReceiverMailBox, kIntakeReceiverClockSet), 0u);

  take(7, seconds + 18);  // 14:30:00 UTC: the clock is set, once
  EXPECT_NEAR(static_cast<double>(platform::UtcNowMs()), utcMs(seconds + 18), 2000.0);
  EXPECT_EQ(gl_TimeReference->GetFlag(), 1);
  EXPECT_EQ(host.Count(kIntakeReceiverMailBox, kIntakeReceiverClockSet), 1u);

  platform::SetUtcNowMs(hostUtcMs);
  take(7, seconds + 78);  // the next minute still anchors, but the clock stays
  EXPECT_NEAR(CGNSSTime::Now().ToSeconds(), 2301 * 604800.0 + seconds + 78, 2.0);
  EXPECT_TRUE(hostTimeKept());
  EXPECT_EQ(host.Count(kIntakeReceiverMailBox, kIntakeReceiverClockSet), 1u);
  EXPECT_DOUBLE_EQ(gl_TimeReference->GetLeapSeconds(), 18.0);
  EXPECT_EQ(Epoch().m_leapSeconds, 18);
}

// An epoch whose hour is not known yet (a within-hour time before any full
// time, a GLONASS time without its day number) has no time: its slots keep
// week 0, second 0, the clock and the time reference stay, and the
// recording gets no epoch tick. The first full time brings the time back.
TEST_F(EpochIntakeTest, AnEpochWithoutItsHourHasNoTime) {
  struct Case {
    const char* legend;
    uint8_t system;
    bool summaryOnly;
  };
  const Case cases[] = {{"GPS", 0, false}, {"GLONASS", 1, false}, {"time system 2", 2, false},
                        {"GPS summary ring", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    gnsstest::SetNow(2300, 100000.0, 15.0);
    gl_TimeReference->SetEpochSeconds(0.0);
    gl_TimeReference->ClearFlag();
    auto ownStore = std::make_unique<CGNSSEpochStore>();
    CGNSSEpochIntake own{*ownStore, host};
    const auto take = [&](Pvt& pvt) {
      pvt.Used(8).System(c.system);
      if (c.summaryOnly) {
        pvt.Add(6);
      } else {
        pvt.Block8(c.system == 1 ? 200 : 2301, c.system == 1 ? 63 : 18);
      }
      own.OnEpochMessage(kEpochMessagePvt, pvt.Record());
    };
    const auto newestTime = [&] {
      CGNSSTime t;
      if (c.summaryOnly) {
        CGNSSEpochSummary summary;
        ownStore->m_summary.Read(0, summary);
        t = summary.m_time;
      } else {
        CGNSSPvtEpoch epoch;
        ownStore->m_pvt.Read(0, epoch);
        t = epoch.m_time;
      }
      return t;
    };
    const size_t notices = host.Count(kIntakeReceiverMailBox, kIntakeReceiverClockSet);

    for (int i = 0; i < 5; ++i) {  // the slots of the ring round, and once more
      Pvt within;
      within.WithinHour(static_cast<uint16_t>(1753 + i), 0.9);
      take(within);
      EXPECT_EQ(newestTime().m_week, 0) << i;
      EXPECT_EQ(newestTime().m_seconds, 0.0) << i;
    }
    EXPECT_EQ(gl_TimeReference->GetEpochSeconds(), 0.0);
    EXPECT_EQ(CGNSSTime::Now().m_week, 2300);
    EXPECT_EQ(gl_TimeReference->GetFlag(), 0);
    EXPECT_EQ(host.Count(kIntakeReceiverMailBox, kIntakeReceiverClockSet), notices);

    Pvt full;
    full.FullTime(1800, 4, 1);
    take(full);
    EXPECT_NE(newestTime().m_seconds, 0.0);
    // Time system 2 takes a within-hour time's whole seconds from the slot it
    // writes, which the epochs without their hour left empty.
    if (c.system == 2) continue;
    Pvt within;
    within.WithinHour(1801, 0.1);
    take(within);
    EXPECT_NE(newestTime().m_seconds, 0.0);
    if (c.system != 1) {
      EXPECT_NEAR(newestTime().m_seconds, 86400 + 4 * 3600 + 1801.1, 1e-6);
    }
    if (!c.summaryOnly) {
      EXPECT_DOUBLE_EQ(gl_TimeReference->GetEpochSeconds(), newestTime().m_seconds);
    }
  }
}

TEST_F(EpochIntakeTest, LeapSecondsByTimeSystem) {
  struct Case {
    uint8_t system, leap;
    double expected;
  };
  const Case cases[] = {{0, 63, 15.0}, {0, 18, 18.0}, {1, 18, 0.0}, {1, 63, 0.0}, {2, 18, 15.0}};
  for (const Case& c : cases) {
    gl_TimeReference->SetLeapSeconds(15.0);
    Pvt pvt;
    pvt.System(c.system).FullTime(0, 1, 1).Block8(2301, c.leap);
    Take(pvt);
    EXPECT_DOUBLE_EQ(gl_TimeReference->GetLeapSeconds(), c.expected) << int{c.system} << " " << int{c.leap};
  }
}

TEST_F(EpochIntakeTest, DayOfWeekSevenWrapsToTheNextWeek) {
  host.hasPortD = false;
  TraceRecorder traces;
  Pvt pvt;
  pvt.Used(5).FullTime(5, 0, 7).Block8(2301);
  Take(pvt);
  EXPECT_EQ(traces.Take(), std::vector<std::string>{"WARNING !!! Week change in Day of Week (Hour 0) (index=0)\r\n"});
  EXPECT_EQ(Epoch().m_time.m_week, 2302);
  EXPECT_DOUBLE_EQ(Epoch().m_time.m_seconds, 5.0);
}

TEST_F(EpochIntakeTest, BoardWeekLaggingTheDayOfWeekIsCorrected) {
  Pvt saturday;
  saturday.FullTime(3599, 23, 6).Block8(2301);
  Take(saturday);
  TraceRecorder traces;
  Pvt sunday;
  sunday.FullTime(0, 0, 0).Block8(2301);
  Take(sunday);
  EXPECT_EQ(Epoch().m_time.m_week, 2302);
  EXPECT_EQ(intake.KeptWeek(), 2302);
  EXPECT_EQ(traces.Take(), std::vector<std::string>{
                               "WARNING !!! Week change detected in DayOfWeek (Week 2301 (new 2302) Day 0) (index=0)\r\n"});

  // A within-hour time with a new week drops the full time.
  Pvt within;
  within.WithinHour(1, 0.5).Block8(2303);
  Take(within);
  EXPECT_FALSE(intake.FullTime());
  EXPECT_DOUBLE_EQ(Epoch().m_time.m_seconds, 1.5);
}

TEST_F(EpochIntakeTest, WithinHourTimesUseTheKeptHourAndDay) {
  Pvt full;
  full.FullTime(100, 5, 2).Block8(2301);
  Take(full);
  Pvt within;
  within.WithinHour(200, 0.25).Block8(2301);
  Take(within);
  EXPECT_NEAR(Epoch().m_time.m_seconds, 2 * 86400 + 5 * 3600 + 200.25, 1e-6);
}

TEST_F(EpochIntakeTest, ListEntriesGetTheirSatelliteNumbers) {
  struct Case {
    uint8_t code2, code6;
    uint8_t number, system;
    float value1;
  };
  const Case cases[] = {
      {0, 12, 12, 1, 1.5f}, {0, 40, 33, 1, 1.5f}, {1, 5, 69, 2, 1.5f}, {1, 0, 0, 0, 0.0f}, {2, 7, 0, 0, 1.5f},
  };
  Pvt pvt;
  pvt.List().entryCount13 = static_cast<uint8_t>(std::size(cases));
  CGNSSMsg4095Block13& b = pvt.Add(13).b13;
  b.flag = 1;
  b.count = static_cast<uint8_t>(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) b.entries[i] = {cases[i].code2, cases[i].code6, 1.5f, 2.5f};
  Take(pvt);
  const CGNSSPvtEpoch epoch = Epoch();
  EXPECT_EQ(epoch.m_listCount, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(epoch.m_b13List[i].m_number, cases[i].number) << i;
    EXPECT_EQ(epoch.m_b13List[i].m_system, cases[i].system) << i;
    EXPECT_FLOAT_EQ(epoch.m_b13List[i].m_value1, cases[i].value1) << i;
    EXPECT_EQ(epoch.m_b13List[i].m_flag, cases[i].value1 != 0.0f ? 1u : 0u) << i;
  }
}

TEST_F(EpochIntakeTest, SatelliteViewGivesOneEntryPerSatellite) {
  Pvt pvt;
  pvt.View(0, {{3, 1}, {17, 16}, {30, 0}}, {2, 3}).View(2, {{4, 2}}, {2, 9, 12});
  // The second antenna's views (systems 6 and 7) have no satellite numbers:
  // they add no entry.
  pvt.View(6, {{3, 1}, {17, 16}}, {2, 3}).View(7, {{4, 2}}, {2});
  Take(pvt);
  const CGNSSPvtEpoch epoch = Epoch();
  ASSERT_EQ(epoch.m_satCount, 4u);
  const uint32_t numbers[] = {3, 17, 30, 68};
  const uint32_t systems[] = {1, 1, 1, 2};
  const uint32_t useStates[] = {2, 1, 3, 2};
  for (uint32_t i = 0; i < 4; ++i) {
    const CGNSSPvtSatellite& s = epoch.m_sats[i];
    EXPECT_EQ(s.m_number, numbers[i]) << i;
    EXPECT_EQ(s.m_system, systems[i]) << i;
    EXPECT_EQ(s.m_useState, useStates[i]) << i;
    EXPECT_EQ(s.m_signalA[0], 40) << i;  // signal 2
    EXPECT_EQ(s.m_signalB[0], numbers[i] % 64) << i;
    EXPECT_EQ(s.m_further, 4) << i;
  }
  EXPECT_EQ(epoch.m_sats[0].m_signalA[1], 41);  // signal 3
  EXPECT_EQ(epoch.m_sats[3].m_signalA[6], 41);  // signal 9; signal 12 is not kept
  EXPECT_DOUBLE_EQ(epoch.m_sats[1].m_elevation, 11.0);
  EXPECT_DOUBLE_EQ(epoch.m_sats[1].m_azimuth, 101.0);
}

// Fewer than 4 GPS satellites in use leave the site without quality values,
// except on boards that give them anyway.
TEST_F(EpochIntakeTest, NoValueMarkersWithFewGpsSatellites) {
  struct Case {
    const char* legend;
    uint8_t model, boardType;
    const char* boardCode;
    int usedGps;
    bool markers;
    bool secondAntenna = false;  // a second antenna's view (system 6) with a fourth satellite in use
  };
  const Case cases[] = {
      {"model 1, 3 used", 1, 0x01, "0100", 3, true},
      {"model 1, 4 used", 1, 0x01, "0100", 4, false},
      {"the 800 variant", 1, 0x20, "0100", 3, false},
      {"model 3, board 0200", 3, 0x20, "0200", 3, true},
      {"model 3, another board", 3, 0x01, "0300", 3, false},
      {"model 1, 3 used and the second antenna's 4", 1, 0x01, "0100", 3, true, true},
  };
  for (const Case& c : cases) {
    host.model = c.model;
    host.boardType = c.boardType;
    host.boardCode = c.boardCode;
    std::vector<std::pair<uint8_t, uint8_t>> sats;
    for (int i = 0; i < 6; ++i) sats.emplace_back(static_cast<uint8_t>(i + 1), i < c.usedGps ? 1 : 20);
    Pvt pvt;
    CGNSSMsg4095Block1& b1 = pvt.Add(1).b1;
    b1.code4 = 2;
    b1.bit1 = 1;
    b1.value3 = 5;
    b1.x = 1.0;
    pvt.Add(3).b3.dx = 0.5;
    pvt.List().entryCount13 = 1;
    pvt.View(0, sats, {2});
    if (c.secondAntenna) pvt.View(6, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {2});
    Take(pvt);
    const CGNSSSiteRecord site = Site();
    EXPECT_EQ(site.m_b1Value3, c.markers ? 1023 : 5) << c.legend;
    EXPECT_EQ(site.m_b1Code4, c.markers ? 0 : 2) << c.legend;
    EXPECT_EQ(site.m_b1Flags[0], c.markers ? 0 : 1) << c.legend;
    EXPECT_DOUBLE_EQ(site.m_b3Delta[0], c.markers ? -1677.7216 : 0.5) << c.legend;
    EXPECT_EQ(Epoch().m_listCount, c.markers ? 0 : 1) << c.legend;
    EXPECT_EQ(site.m_ecefGiven, 1) << c.legend;
  }
}

TEST_F(EpochIntakeTest, PvtOutputFollowsTheKelpSettings) {
  host.pvtOn.fill(false);
  Pvt pvt;
  EXPECT_EQ(Take(pvt), CGNSSStatusFailed);
  host.pvtOn[7] = true;
  EXPECT_EQ(Take(pvt), CGNSSStatusFailed);  // unchanged settings are not read again
  host.outputsChanged = true;
  EXPECT_EQ(Take(pvt), CGNSSStatusOk);
  EXPECT_TRUE(intake.PvtOutputOn());
}

TEST_F(EpochIntakeTest, BoardStatusChangesAreReported) {
  // The first epochs' status 0 is the state the receiver starts in: no change
  // for Gnssout; the main window is told the first status all the same (it
  // shows the board's tray pair), then each change.
  for (uint8_t status : {0, 0, 1, 1, 0, 2}) {
    Pvt pvt;
    pvt.Block8(2301, 18, status);
    Take(pvt);
  }
  EXPECT_EQ(host.statuses, (std::vector<uint8_t>{0, 1, 0, 2}));
  EXPECT_EQ(host.Count(kIntakeGnssOutMailBox, kIntakeGnssOutBoardStatus), 3u);
  EXPECT_EQ(intake.KeptBoardStatus(), 2);
  EXPECT_EQ(intake.BoardStatusFlag(), 0);  // status 2 leaves the flag of status 0
  EXPECT_EQ(Epoch().m_boardStatus, 2);
}

TEST_F(EpochIntakeTest, SiteNameAndLocalPosition) {
  Pvt pvt;
  CGNSSMsg4095Block15& b = pvt.Add(15).b15;
  b.subKind = 1;
  b.value1 = 45.0;
  b.value2 = -90.0;
  b.value3 = 12.5;
  b.code8 = 3;
  std::strcpy(b.Target, "BORNE 12");
  Take(pvt);
  const CGNSSSiteRecord site = Site();
  EXPECT_EQ(site.m_siteSet, 1);
  EXPECT_STREQ(site.m_siteName, "BORNE 12");
  EXPECT_NEAR(site.m_localLat, 0.785398163397448, 1e-12);
  EXPECT_DOUBLE_EQ(site.m_localHeight, 12.5);

  Pvt other;
  other.Add(15).b15.subKind = 2;
  Take(other);
  EXPECT_EQ(Site().m_siteSet, 0);
}

// GLONASS time: hour of Moscow time and the day number of the four-year
// cycle, around a cycle boundary and late in the UTC day (already the next
// day in Moscow), with the current time a little before or after.
namespace glonass {

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Instant {
  int year, month, day, hour, minute, second;  // UTC
};

}  // namespace glonass

TEST_F(EpochIntakeTest, GlonassTimeAcrossCycleAndDayBoundaries) {
  struct Case {
    const char* legend;
    glonass::Instant utc;
    int nowOffset;  // s
  };
  const Case cases[] = {
      {"first second of a cycle, now before it", {2019, 12, 31, 21, 0, 0}, -3},
      {"first second of a cycle, now after it", {2019, 12, 31, 21, 0, 0}, 3},
      {"last second of a cycle, now after it", {2019, 12, 31, 20, 59, 59}, 3},
      {"Saturday night UTC, Sunday in Moscow", {2024, 3, 9, 22, 30, 0}, 0},
      {"early Sunday UTC, day began on Saturday", {2024, 3, 10, 1, 0, 0}, 0},
      {"mid-cycle afternoon", {2022, 7, 14, 13, 45, 10}, -2},
  };
  for (const Case& c : cases) {
    const glonass::Instant& u = c.utc;
    const int64_t utcDays = glonass::DaysFromCivil(u.year, u.month, u.day);
    const int64_t utcSeconds = utcDays * 86400 + u.hour * 3600 + u.minute * 60 + u.second;
    const int64_t gnssSeconds = utcSeconds - (glonass::DaysFromCivil(1980, 1, 6) * 86400);
    const uint16_t week = static_cast<uint16_t>(gnssSeconds / 604800);
    const double secondsOfWeek = static_cast<double>(gnssSeconds % 604800);

    // Moscow time: its date gives the day number, its hour the time.
    const int64_t moscow = utcSeconds + 3 * 3600;
    const int64_t moscowDays = moscow / 86400;
    int64_t cycleYear = 1996;
    while (glonass::DaysFromCivil(cycleYear + 4, 1, 1) <= moscowDays) cycleYear += 4;
    const uint16_t dayNumber = static_cast<uint16_t>(moscowDays - glonass::DaysFromCivil(cycleYear, 1, 1) + 1);
    const int64_t moscowSecondOfDay = moscow % 86400;

    gl_TimeReference->SetAnchor(CGNSSTime(week, secondsOfWeek + c.nowOffset));
    for (int repeat = 0; repeat < 2; ++repeat) {  // the second message knows the day number already
      Pvt pvt;
      pvt.Used(8).System(1).FullTime(static_cast<uint16_t>(moscowSecondOfDay % 3600),
                                     static_cast<uint8_t>(moscowSecondOfDay / 3600), 0);
      pvt.Block8(dayNumber, 63);
      Take(pvt);
      const CGNSSTime t = Epoch().m_time;
      EXPECT_EQ(t.m_week, week) << c.legend << " day " << dayNumber;
      EXPECT_DOUBLE_EQ(t.m_seconds, secondsOfWeek) << c.legend << " day " << dayNumber;
    }
    EXPECT_EQ(intake.GlonassDay(), dayNumber) << c.legend;
    EXPECT_EQ(intake.KeptWeek(), week) << c.legend;
  }
}

TEST_F(EpochIntakeTest, StatusRecordsAndTheirKeys) {
  // Kind 1: the pair ring.
  auto record = std::make_unique<CGNSSMsg4095Record>();
  record->subType = 13;
  record->kind = 1;
  record->body.r13k1.count3 = 7;
  record->body.r13k1.value1 = 200;
  intake.OnEpochMessage(kEpochMessageStatus, *record);
  CGNSSEpochPair pair;
  store->m_pairs.Read(0, pair);
  EXPECT_EQ(pair.m_first, 7u);
  EXPECT_EQ(pair.m_second, 200u);

  // Kind 2: two streams with the same key share one record.
  host.inputPort = 'B';
  auto status = [&](uint8_t mode1, uint32_t key, uint16_t cmc, uint8_t code4) {
    record = std::make_unique<CGNSSMsg4095Record>();
    record->subType = 13;
    record->kind = 2;
    CGNSSMsg4095Record13Kind2& r = record->body.r13k2;
    r.mode1 = mode1;
    r.Time = key;
    r.CMC = cmc;
    r.code4 = code4;
    r.value7 = 30.0f;
    r.entryCount = 2;
    r.entries[1] = {1077, 1000, 500};
    return intake.OnEpochMessage(kEpochMessageStatus, *record);
  };
  EXPECT_EQ(status(0, 5000, 10, 1), CGNSSStatusOk);
  const uint8_t slot = store->m_diffStatus.Newest();
  status(1, 5000, 20, 5);
  EXPECT_EQ(store->m_diffStatus.Newest(), slot);
  CGNSSDiffStatusRecord out;
  store->m_diffStatus.Read(0, out);
  EXPECT_EQ(out.m_flags, 3u);
  EXPECT_EQ(out.m_key, 5000u);
  EXPECT_STREQ(out.m_streams[0].m_formatName, "RT3");
  EXPECT_STREQ(out.m_streams[1].m_formatName, "KLP");
  EXPECT_EQ(host.askedFormat, 6u);
  EXPECT_EQ(out.m_streams[1].m_inputPort, 'B');
  EXPECT_EQ(out.m_streams[1].m_value7, 30u);
  EXPECT_EQ(out.m_streams[1].m_entryCount, 2u);
  EXPECT_EQ(out.m_streams[1].m_entries[1].m_entryId, 1077);

  // A new key advances; the sequence going back counts a wrap.
  status(0, 6000, 5, 9);
  EXPECT_EQ(store->m_diffStatus.Newest(), (slot + 1) % 4);
  store->m_diffStatus.Read(0, out);
  EXPECT_EQ(out.m_flags, 1u);
  EXPECT_STREQ(out.m_streams[0].m_formatName, "");
  EXPECT_EQ(out.m_streams[0].m_sequence, 5u);
  EXPECT_DOUBLE_EQ(out.m_time.m_seconds, 6.0);

  // A fourth stream has no place: nothing is written.
  status(3, 7000, 1, 1);
  EXPECT_EQ(store->m_diffStatus.Newest(), (slot + 1) % 4);
}

// A status time within the hour that finds no hour (GPS: before any full
// status time; time system 2: no whole seconds in its slot) is kept as
// seconds within the hour and leaves the clock where the PVT messages put
// it. Once a full GPS status time has come, its hour counts.
TEST_F(EpochIntakeTest, StatusTimeWithoutItsHourLeavesTheClock) {
  const double seconds = 3 * 86400 + 14 * 3600 + 1800;
  const double week = 2301 * 604800.0;
  for (uint8_t system : {0, 2}) {
    auto statusStore = std::make_unique<CGNSSEpochStore>();
    CGNSSEpochIntake statusIntake{*statusStore, host};
    Pvt pvt;
    pvt.Used(7).FullTime(1800, 14, 3).Block8(2301, 18);
    statusIntake.OnEpochMessage(kEpochMessagePvt, pvt.Record());
    ASSERT_TRUE(statusIntake.FullTime());
    auto status = [&](double after) {
      auto record = std::make_unique<CGNSSMsg4095Record>();
      record->subType = 13;
      record->kind = 2;
      record->body.r13k2.mode2 = system;
      record->body.r13k2.Time = static_cast<uint32_t>(std::llround((seconds + after) * 1000.0));
      statusIntake.OnEpochMessage(kEpochMessageStatus, *record);
      CGNSSDiffStatusRecord out;
      statusStore->m_diffStatus.Read(0, out);
      return out.m_time.m_seconds;
    };
    EXPECT_NEAR(status(0.3), 1800.3, 1e-6) << int{system};
    EXPECT_NEAR(CGNSSTime::Now().ToSeconds(), week + seconds, 2.0) << int{system};
    if (system != 0) continue;
    EXPECT_NEAR(status(1.0), seconds + 1.0, 1e-6);
    EXPECT_NEAR(status(1.3), seconds + 1.3, 1e-6);
    EXPECT_NEAR(CGNSSTime::Now().ToSeconds(), week + seconds + 1.3, 2.0);
  }
}

TEST_F(EpochIntakeTest, SbasDataReplacesTheSatellitesRecord) {
  auto page = [&](uint8_t satellite, uint8_t kind, uint8_t first) {
    auto record = std::make_unique<CGNSSMsg4095Record>();
    record->subType = 6;
    record->kind = kind;
    CGNSSMsg4095NavFrame& f = record->body.navFrame;
    f.satelliteId = satellite;
    f.pageTime = 345600;
    f.frameId = 1;
    f.frameCode = 2;
    f.pageType = 3;
    f.frameData[0] = first;
    f.frameData[31] = 0xEE;
    EXPECT_EQ(intake.OnEpochMessage(kEpochMessageSbasData, *record), CGNSSStatusOk);
  };
  page(4, 3, 0x11);
  page(4, 3, 0x22);
  page(0, 3, 0x33);   // no such satellite: dropped
  page(4, 1, 0x44);   // not an SBAS page: dropped
  CGNSSNavRecord kept;
  ASSERT_TRUE(intake.GetSbasRecord(4, kept));
  EXPECT_EQ(kept.m_receptionCount, 2);
  EXPECT_EQ(kept.m_data[0], 0x22);
  EXPECT_EQ(kept.m_data[31], 0xEE);
  EXPECT_EQ(kept.m_timeOfWeek, 345600u);
  EXPECT_EQ(kept.m_c, 3);
  ASSERT_TRUE(intake.GetSbasRecord(1, kept));
  EXPECT_EQ(kept.m_receptionCount, 0);
  EXPECT_FALSE(intake.GetSbasRecord(33, kept));
}

}  // namespace
