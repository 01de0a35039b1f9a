/*
 * Checks how CGNSSObservationBuffer gathers MPC measurements into per-constellation epochs and how
 * CGNSSEpochQueue derives lock state from consecutive epochs. Each measurement goes in through
 * AddMeasurement with the count of measurements still to come. A count of 0, or a measurement at a
 * new time, pushes the gathered epoch into the GPS, GLONASS and SBAS queues. PopGps, PopGlonass
 * and PopSbas then copy it out by epoch number without removing it. The queue tests push
 * hand-built GPS epochs and read continuity, lock times, slip counters and the L1, P and present
 * sets from the newest entry, At(0); two tests run a writer thread against a reader to count
 * half-updated copies.
 */
#include "gnss/ObservationBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "runtime/Constants.h"
#include "tests/gnss/GnssTestSupport.h"

namespace {

using gnsstest::kWeek;
constexpr uint32_t kMpcFlags = 0x0FF0F9FFu;  // every block of an MPC message present

// A measurement as the MPC decoder gives it, all three signals present.
CGNSSMeasurement MakeMpc(uint32_t number, double seconds) {
  CGNSSMeasurement m;
  m.SetSatellite(number);
  m.m_recordType = CGNSSRecordTypeMPC;
  m.m_flags = kMpcFlags;
  m.m_time = CGNSSTime(kWeek, seconds);
  m.m_l1Lock = 0x60;
  m.m_l2Lock = 0x60;
  for (int i = 0; i < CGNSSSignalCount; ++i) {
    CGNSSSignalData& s = m.m_signal[i];
    s.goodness = 1;
    s.quality = 127;
    s.range = 0.07 + i * 1e-9;
    s.phase = 1.2e7 + i;
    s.smoothingCount = 50;
  }
  return m;
}

// Builds a GPS epoch at kWeek and the given seconds, overwriting the time of each copied
// measurement, so callers can pass MakeMpc(n, 0) and still get measurements whose times match the
// epoch's.
CGNSSMeasurementEpoch MakeEpoch(double seconds, std::initializer_list<CGNSSMeasurement> measurements) {
  CGNSSMeasurementEpoch epoch;
  epoch.Init(kSvSystemGps);
  for (const CGNSSMeasurement& m : measurements) {
    CGNSSMeasurement copy = m;
    copy.m_time = CGNSSTime(kWeek, seconds);
    epoch.Add(copy);
  }
  return epoch;
}

// Looks up a satellite index in the newest queue entry. A missing one fails the test through
// EXPECT_NE and returns a default-constructed static measurement, so the caller's reference stays
// valid and its checks fail instead of crashing.
const CGNSSMeasurement& Newest(const CGNSSEpochQueue& queue, uint8_t index) {
  const CGNSSMeasurement* m = queue.At(0).m_epoch.Find(index);
  EXPECT_NE(m, nullptr);
  static const CGNSSMeasurement none;
  return m != nullptr ? *m : none;
}

// ---- observation buffer --------------------------------------------------------

TEST(ObservationBuffer, AnEpochIsPushedWhenItsLastMeasurementArrives) {
  CGNSSObservationBuffer buffer(0);
  CGNSSMeasurementEpoch out;
  EXPECT_EQ(buffer.PopGps(out), CGNSSStatusFailed);  // never pushed
  // The second argument is how many measurements of the epoch are still to come. The checks below
  // expect these numbers to map to indices 3→2 and 9→8 for GPS, 70→69 for GLONASS and 120→32 for
  // SBAS.
  EXPECT_EQ(buffer.AddMeasurement(MakeMpc(3, 10), 4), CGNSSStatusOk);
  EXPECT_EQ(buffer.AddMeasurement(MakeMpc(70, 10), 3), CGNSSStatusOk);
  EXPECT_EQ(buffer.AddMeasurement(MakeMpc(120, 10), 2), CGNSSStatusOk);
  EXPECT_EQ(buffer.AddMeasurement(MakeMpc(9, 10), 1), CGNSSStatusOk);
  EXPECT_EQ(buffer.PopGps(out), CGNSSStatusFailed);
  // GetRemaining reports the count given with the last measurement; the epoch is pushed only once
  // that count reaches 0.
  EXPECT_EQ(buffer.GetRemaining(), 1);
  CGNSSMeasurement unknown = MakeMpc(200, 10);  // no system: carried no further, but ends the epoch
  EXPECT_EQ(buffer.AddMeasurement(unknown, 0), CGNSSStatusOk);
  // With the epoch ended, kNoEpoch shows that nothing is being gathered.
  EXPECT_EQ(buffer.GetRemaining(), CGNSSObservationBuffer::kNoEpoch);

  ASSERT_EQ(buffer.PopGps(out), CGNSSStatusOk);
  ASSERT_EQ(out.m_count, 2);
  EXPECT_EQ(out.m_meas[0].m_satIndex, 2);
  EXPECT_EQ(out.m_meas[1].m_satIndex, 8);
  EXPECT_EQ(out.m_time.m_seconds, 10.0);
  ASSERT_EQ(buffer.PopGlonass(out), CGNSSStatusOk);
  ASSERT_EQ(out.m_count, 1);
  EXPECT_EQ(out.m_meas[0].m_satIndex, 69);
  ASSERT_EQ(buffer.PopSbas(out), CGNSSStatusOk);
  ASSERT_EQ(out.m_count, 1);
  EXPECT_EQ(out.m_meas[0].m_satIndex, 32);
  ASSERT_EQ(buffer.PopGps(out), CGNSSStatusOk);  // reading leaves the epoch in the queue
}

TEST(ObservationBuffer, ANewEpochBeforeTheLastEndedPushesItAndAsksAgain) {
  gnsstest::TraceRecorder trace;
  CGNSSObservationBuffer buffer(0);
  EXPECT_EQ(buffer.AddMeasurement(MakeMpc(1, 10), 3), CGNSSStatusOk);
  EXPECT_EQ(buffer.AddMeasurement(MakeMpc(2, 10), 2), CGNSSStatusOk);
  // The buffer still expected 2 more measurements at 10 s when one at 11 s came. The unfinished
  // epoch is pushed with its 2 measurements, EpochLost is returned and the trace line is written,
  // but the 11 s measurement itself is not kept.
  EXPECT_EQ(buffer.AddMeasurement(MakeMpc(3, 11), 5), CGNSSStatusEpochLost);
  EXPECT_EQ(trace.Take(), std::vector<std::string>{"nbRemainingStruct == 0 lost !!!!!!!!!!!!!!!!!\n"});
  CGNSSMeasurementEpoch out;
  ASSERT_EQ(buffer.PopGps(out), CGNSSStatusOk);
  EXPECT_EQ(out.m_count, 2);
  // The caller adds the refused measurement again; the epoch then goes on.
  EXPECT_EQ(buffer.AddMeasurement(MakeMpc(3, 11), 5), CGNSSStatusOk);
  EXPECT_EQ(buffer.AddMeasurement(MakeMpc(4, 11), 4), CGNSSStatusOk);
  // The count from the last added measurement, 4, shows the 11 s epoch is still open.
  EXPECT_EQ(buffer.GetRemaining(), 4);
}

// The output tasks copy epochs out while the decoding task pushes new ones.
// Each completed epoch has one number in every queue it went to; a reader
// that runs behind reads the epoch of its notice by that number (the GLONASS
// of epoch 2 too), and an epoch the queue no longer holds reads as gone.
TEST(ObservationBuffer, EpochsAreReadByTheirNumber) {
  CGNSSObservationBuffer buffer(0);
  // Numbers start at 0 before any epoch and rise by one with each completed epoch; each epoch here
  // ends with the GLONASS measurement, whose count is 0.
  EXPECT_EQ(buffer.LastEpochNumber(), 0u);
  for (int k = 0; k < 6; ++k) {
    const double t = 100.0 + 0.1 * k;
    CGNSSMeasurement gps = MakeMpc(5, t);
    CGNSSMeasurement glonass = MakeMpc(70, t);
    ASSERT_EQ(buffer.AddMeasurement(gps, 1), CGNSSStatusOk);
    ASSERT_EQ(buffer.AddMeasurement(glonass, 0), CGNSSStatusOk);
    EXPECT_EQ(buffer.LastEpochNumber(), static_cast<uint32_t>(k + 1));
  }
  // Four epochs held: 3 to 6.
  CGNSSMeasurementEpoch out;
  CGNSSTime time;
  // The queue keeps four epochs, so after six pushes numbers 3 to 6 remain. Epoch n was built at
  // 100 + 0.1·(n−1) s, e.g. n = 3 at 100.2 s.
  for (uint32_t n = 3; n <= 6; ++n) {
    ASSERT_EQ(buffer.PopGps(out, n), CGNSSStatusOk) << n;
    EXPECT_NEAR(out.GetTime().m_seconds, 100.0 + 0.1 * (n - 1), 1e-9) << n;
    ASSERT_EQ(buffer.PopGlonass(out, n), CGNSSStatusOk) << n;
    EXPECT_NEAR(out.GetTime().m_seconds, 100.0 + 0.1 * (n - 1), 1e-9) << n;
    ASSERT_EQ(buffer.EpochTime(n, time), CGNSSStatusOk) << n;
    EXPECT_NEAR(time.m_seconds, 100.0 + 0.1 * (n - 1), 1e-9) << n;
  }
  // Epoch 2 has been pushed out, so both its GPS copy and its time read as failed.
  EXPECT_EQ(buffer.PopGps(out, 2), CGNSSStatusFailed);
  EXPECT_EQ(buffer.EpochTime(2, time), CGNSSStatusFailed);
  EXPECT_EQ(buffer.PopSbas(out, 5), CGNSSStatusFailed);  // no SBAS in it
  // Number 0 is the newest.
  ASSERT_EQ(buffer.PopGps(out, 0), CGNSSStatusOk);
  EXPECT_NEAR(out.GetTime().m_seconds, 100.5, 1e-9);
}

TEST(ObservationBuffer, ReadersCopyWholeEpochsWhileTheWriterPushes) {
  auto buffer = std::make_unique<CGNSSObservationBuffer>(0);
  std::atomic<bool> done{false};
  // The writer sends 300 epochs of 12 GPS measurements, counting down from 11 to 0, so every
  // completed epoch has 12 measurements at its own time. The reader counts as torn any copy with
  // another count or with a measurement whose time differs from the epoch's.
  std::thread writer([&] {
    for (int epoch = 1; epoch <= 300; ++epoch) {
      for (uint8_t n = 1; n <= 12; ++n) buffer->AddMeasurement(MakeMpc(n, epoch), static_cast<uint8_t>(12 - n));
    }
    done = true;
  });
  int torn = 0;
  auto out = std::make_unique<CGNSSMeasurementEpoch>();
  while (!done) {
    if (buffer->PopGps(*out) != CGNSSStatusOk) continue;
    if (out->m_count != 12) ++torn;
    for (uint8_t i = 0; i < out->m_count; ++i) {
      if (!CGNSSTime::Equals(out->m_meas[i].m_time, out->m_time)) ++torn;
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

// ---- epoch queue ---------------------------------------------------------------

TEST(EpochQueue, ContinuityGoesFromNoSignalToAfterGapToLocked) {
  // With room for 4 epochs, five pushes leave only the last four.
  CGNSSEpochQueue queue(4);
  const struct {
    uint8_t continuity;
    uint32_t lockTime;
    bool inL1Set;
  } expected[] = {{'4', 0, false}, {'3', 0, false}, {0, 1000, true}, {0, 2000, true}, {0, 3000, true}};
  for (int epoch = 0; epoch < 5; ++epoch) {
    SCOPED_TRACE(epoch);
    queue.Push(MakeEpoch(100 + epoch, {MakeMpc(6, 0)}));
    const CGNSSMeasurement& m = Newest(queue, 5);
    EXPECT_EQ(m.m_l1Continuity, expected[epoch].continuity);
    EXPECT_EQ(m.m_l2Continuity, expected[epoch].continuity);
    EXPECT_EQ(m.m_l1LockTime, expected[epoch].lockTime);
    EXPECT_EQ(m.m_l2LockTime, expected[epoch].lockTime);
    EXPECT_EQ(queue.At(0).m_l1.Contains(5), expected[epoch].inL1Set);
    EXPECT_EQ(queue.At(0).m_p.Contains(5), expected[epoch].inL1Set);
    EXPECT_TRUE(queue.At(0).m_present.Contains(5));
    EXPECT_EQ(m.m_signal[CGNSSSignalCA].slips, 1);  // the first epoch has nothing to continue
  }
  EXPECT_EQ(queue.Count(), 4u);
  const CGNSSEpochQueueEntry* entry = nullptr;
  // Get counts back from the newest: index 3 is the oldest held, the epoch at 101 s, and index 4
  // lies past the four held.
  EXPECT_EQ(queue.Get(3, entry), CGNSSStatusOk);
  EXPECT_EQ(entry->m_epoch.m_time.m_seconds, 101.0);
  EXPECT_EQ(queue.Get(4, entry), CGNSSStatusBadRecord);
}

TEST(EpochQueue, SlipsBreakTheLock) {
  struct Case {
    const char* legend;
    void (*change)(CGNSSMeasurement&);
    bool slip;
  };
  // Each case starts from three clean epochs (lock time 1000) and changes only the C/A signal of
  // the fourth. Dividing by LAMBDA_L1 turns metres into phase cycles: a 100.5 m jump in code minus
  // carrier is a slip, while 99.5 m is not.
  const Case cases[] = {
      {"code minus carrier jumps by 100.5 m", [](CGNSSMeasurement& m) {
         m.m_signal[CGNSSSignalCA].phase -= 100.5 / LAMBDA_L1;
       }, true},
      {"code minus carrier moves by 99.5 m", [](CGNSSMeasurement& m) {
         m.m_signal[CGNSSSignalCA].phase += 99.5 / LAMBDA_L1;
       }, false},
      {"warning bit 6", [](CGNSSMeasurement& m) { m.m_signal[CGNSSSignalCA].warning = 0x40; }, true},
      {"warning bit 7", [](CGNSSMeasurement& m) { m.m_signal[CGNSSSignalCA].warning = 0x80; }, true},
      {"smoothing count falls", [](CGNSSMeasurement& m) { m.m_signal[CGNSSSignalCA].smoothingCount = 49; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    CGNSSEpochQueue queue(4);
    for (int epoch = 0; epoch < 3; ++epoch) queue.Push(MakeEpoch(100 + epoch, {MakeMpc(6, 0)}));
    ASSERT_EQ(Newest(queue, 5).m_l1LockTime, 1000u);
    CGNSSMeasurement changed = MakeMpc(6, 0);
    c.change(changed);
    EXPECT_EQ(queue.Push(MakeEpoch(103, {changed})), CGNSSStatusOk);
    const CGNSSMeasurement& m = Newest(queue, 5);
    // A slip raises the slip counter from 1 to 2, and the low five bits of the L1 lock byte
    // likewise. It also sets continuity '2', zeroes the lock time and drops the satellite from the
    // L1 set; without a slip the lock time goes on to 2000.
    EXPECT_EQ(m.m_signal[CGNSSSignalCA].slips, c.slip ? 2 : 1);
    EXPECT_EQ(m.m_l1Lock & 0x1F, c.slip ? 2 : 1);
    EXPECT_EQ(m.m_l1Continuity, c.slip ? '2' : 0);
    EXPECT_EQ(m.m_l1LockTime, c.slip ? 0u : 2000u);
    EXPECT_EQ(queue.At(0).m_l1.Contains(5), !c.slip);
    EXPECT_EQ(m.m_l2Continuity, 0);  // L2 keeps its lock
  }
}

TEST(EpochQueue, SetsFollowLockBytesAndPCodeRanges) {
  // Satellites 1 to 4 give indices 0 to 3. Index 0 has an unusable L1 lock byte, index 1 a P-code
  // range 1e-7 away from the others, index 2 no L2P range flag, and index 3 is unchanged.
  CGNSSMeasurement unusable = MakeMpc(1, 0);
  unusable.m_l1Lock = 0xE0;  // top three bits set
  CGNSSMeasurement farP = MakeMpc(2, 0);
  farP.m_signal[CGNSSSignalL2P].range += 1e-7;
  CGNSSMeasurement noL2 = MakeMpc(3, 0);
  noL2.m_flags &= ~CGNSSMeasL2pRange;
  CGNSSEpochQueue queue(4);
  for (int epoch = 0; epoch < 3; ++epoch) queue.Push(MakeEpoch(100 + epoch, {unusable, farP, noL2, MakeMpc(4, 0)}));
  const CGNSSEpochQueueEntry& entry = queue.At(0);
  for (uint8_t index = 0; index < 4; ++index) EXPECT_TRUE(entry.m_present.Contains(index));
  // Every satellite is present, but a bad L1 lock byte keeps index 0 out of the L1 set, and a far
  // P range or a missing L2P range keeps indices 1 and 2 out of the P set.
  EXPECT_FALSE(entry.m_l1.Contains(0));
  EXPECT_TRUE(entry.m_l1.Contains(1));
  EXPECT_FALSE(entry.m_p.Contains(1));
  EXPECT_TRUE(entry.m_l1.Contains(2));
  EXPECT_FALSE(entry.m_p.Contains(2));
  // Without an L2P range, L2 continuity is '4' and the L2P slip counter reads 255.
  EXPECT_EQ(Newest(queue, 2).m_l2Continuity, '4');
  EXPECT_EQ(Newest(queue, 2).m_signal[CGNSSSignalL2P].slips, 255);
  EXPECT_TRUE(entry.m_p.Contains(3));
  // Only index 3 passes every check, so it is the P set's sole member.
  EXPECT_EQ(entry.m_p.First(), 3);
  EXPECT_EQ(entry.m_p.Next(3), CGNSSSatSet::kNone);
}

TEST(EpochQueue, TimeStepsOutOfRangeAreReportedButStored) {
  struct Case {
    const char* legend;
    double step;
    CGNSSStatus expected;
  };
  const Case cases[] = {
      {"one second", 1.0, CGNSSStatusOk},
      {"half a millisecond", 0.0005, CGNSSStatusRefused},
      {"3601 s", 3601.0, CGNSSStatusRefused},
      {"back in time", -1.0, CGNSSStatusRefused},
  };
  // Only the 1 s step is accepted; 0.5 ms, 3601 s and a backward step are refused. Each new epoch
  // is still stored as the newest, with satellite 7 at index 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    CGNSSEpochQueue queue(4);
    queue.Push(MakeEpoch(5000, {MakeMpc(6, 0)}));
    EXPECT_EQ(queue.Push(MakeEpoch(5000 + c.step, {MakeMpc(7, 0)})), c.expected);
    EXPECT_EQ(queue.At(0).m_epoch.m_time.m_seconds, 5000 + c.step);
    EXPECT_EQ(queue.At(0).m_epoch.m_meas[0].m_satIndex, 6);
  }
}

TEST(SatSet, MembersInIncreasingOrder) {
  CGNSSSatSet set;
  EXPECT_EQ(set.First(), CGNSSSatSet::kNone);
  // 255 and 300 are not kept, and the rest come back in increasing order whatever the order of
  // Add.
  for (uint32_t index : {200u, 0u, 31u, 32u, 254u, 255u, 300u}) set.Add(index);
  std::vector<int> members;
  for (uint8_t s = set.First(); s != CGNSSSatSet::kNone; s = set.Next(s)) members.push_back(s);
  EXPECT_EQ(members, (std::vector<int>{0, 31, 32, 200, 254}));
  set.Remove(31);
  EXPECT_FALSE(set.Contains(31));
  // Next skips the removed 31 and returns 32.
  EXPECT_EQ(set.Next(0), 32);
}

}  // namespace
