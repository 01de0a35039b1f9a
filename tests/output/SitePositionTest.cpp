// The site position: reductions to the phase centre, the reference point and
// the ground mark, the local position, and preparation on a copy.
#include "output/SitePosition.h"

#include <gtest/gtest.h>

#include <memory>

#include "config/ConfigKeys.h"
#include "output/OutputContext.h"
#include "tests/output/AngleTestSupport.h"
#include "tests/config/DefaultConfig.h"

namespace {

using outputtest::kDegree;
// Latitude and longitude are in radians via kDegree; the height is in metres.
constexpr double kSiteLat = 35.87298885 * kDegree, kSiteLon = 138.38966547 * kDegree, kSiteHeight = 1003.86;

CGNSSPosition Station() {
  CGNSSPosition p;
  p.FromGeodetic(kSiteLat, kSiteLon, kSiteHeight);
  return p;
}

// This sets the ECEF point and both heights. The position stays invalid until SetHeightType, as
// LoadMapsTheBoardRecord checks after Load.
CGNSSSitePosition SiteAtStation(double phaseHeight, double antennaHeight) {
  CGNSSSitePosition site;
  const CGNSSPosition p = Station();
  site.SetEcef(p.X(), p.Y(), p.Z());
  site.phaseHeight = phaseHeight;
  site.antennaHeight = antennaHeight;
  return site;
}

TEST(SitePosition, ReductionsToThePointsOfTheAntennaSetup) {
  const struct {
    uint32_t stored;     // the board's reduction type
    double phaseCentre;  // height of the phase centre after SetHeightType
  } cases[] = {{kReductionGroundMark, kSiteHeight + 1.6}, {kReductionArp, kSiteHeight + 0.1},
               {kReductionPhaseCentre, kSiteHeight}, {kReductionStoredPhase, kSiteHeight}};
  // With phase 0.1 and antenna 1.5, a stored ground mark puts the phase centre 1.6 higher, a
  // stored ARP puts it 0.1 higher, and the two phase types leave it as it is. The ARP then lies
  // 0.1 below the phase centre and the mark 1.6 below.
  for (const auto& c : cases) {
    CGNSSSitePosition site = SiteAtStation(0.1, 1.5);
    site.SetHeightType(c.stored);
    ASSERT_TRUE(site.position.Valid()) << c.stored;
    double lat = 0, lon = 0, h = 0;
    ASSERT_TRUE(site.GetGeodetic(kReductionPhaseCentre, lat, lon, h));
    EXPECT_NEAR(h, c.phaseCentre, 1e-6) << c.stored;
    EXPECT_NEAR(lat, kSiteLat, 1e-12);
    ASSERT_TRUE(site.GetGeodetic(kReductionArp, lat, lon, h));
    EXPECT_NEAR(h, c.phaseCentre - 0.1, 1e-6) << c.stored;
    ASSERT_TRUE(site.GetGeodetic(kReductionGroundMark, lat, lon, h));
    EXPECT_NEAR(h, c.phaseCentre - 1.6, 1e-6) << c.stored;
    double x = 0, y = 0, z = 0;
    // The ECEF ground mark must equal the geodetic-to-ECEF conversion at the same latitude and
    // longitude, 1.6 m below the phase centre.
    ASSERT_TRUE(site.GetEcef(kReductionGroundMark, x, y, z));
    CGNSSPosition mark;
    mark.FromGeodetic(kSiteLat, kSiteLon, c.phaseCentre - 1.6);
    EXPECT_NEAR(x, mark.X(), 1e-6);
    EXPECT_NEAR(z, mark.Z(), 1e-6);
  }
}

TEST(SitePosition, UnusableTypesAndMissingPointsStayInvalid) {
  CGNSSSitePosition site = SiteAtStation(0.1, 1.5);
  // An unusable type is still recorded in heightType, yet it leaves the position invalid.
  site.SetHeightType(kReductionUnusable);
  EXPECT_EQ(site.heightType, kReductionUnusable);
  EXPECT_FALSE(site.position.Valid());
  site.SetHeightType(kReductionNone);
  EXPECT_FALSE(site.position.Valid());
  CGNSSSitePosition empty;
  // An all-zero ECEF point stays invalid even with a usable reduction type.
  empty.SetEcef(0.0, 0.0, 0.0);
  empty.SetHeightType(kReductionPhaseCentre);
  EXPECT_FALSE(empty.position.Valid());
  double lat = 7, lon = 7, h = 7;
  // A failed query leaves its outputs as they were: lat keeps 7.
  EXPECT_FALSE(site.GetGeodetic(kReductionUnusable, lat, lon, h));
  EXPECT_EQ(lat, 7.0);
}

TEST(SitePosition, LocalSystemPosition) {
  CGNSSSitePosition site = SiteAtStation(0.1, 1.5);
  site.SetHeightType(kReductionPhaseCentre);
  double lat = 7, lon = 7, h = 7;
  // Without a local position, both the stored query and the separation report nothing.
  EXPECT_FALSE(site.GetStoredGeodetic(kReductionGroundMark, lat, lon, h));
  EXPECT_EQ(h, 7.0);  // untouched
  EXPECT_EQ(site.GetLocalSeparation(), kNoSeparation);
  // The stored height of 960 is reduced like a phase centre: the ground mark lies at 960 − 1.6 and
  // the ARP at 960 − 0.1. The separation, site height − 960, is 43.86.
  site.SetAnglesDeg(35.0, 138.0, 960.0);
  site.localValid = 1;
  ASSERT_TRUE(site.GetStoredGeodetic(kReductionGroundMark, lat, lon, h));
  EXPECT_NEAR(lat, 35.0 * kDegree, 1e-15);
  EXPECT_NEAR(h, 960.0 - 1.6, 1e-9);
  ASSERT_TRUE(site.GetStoredGeodetic(kReductionArp, lat, lon, h));
  EXPECT_NEAR(h, 960.0 - 0.1, 1e-9);
  EXPECT_NEAR(site.GetLocalSeparation(), kSiteHeight - 960.0, 1e-6);
}

TEST(SitePosition, LoadMapsTheBoardRecord) {
  CGNSSSiteRecord record;
  record.SetEcef(1.0, 2.0, 3.0);
  record.m_b1Code4 = 4;
  record.m_b1Code4b = 3;
  record.m_b1Flags[0] = 1;
  // Flag index 1 is left unset, so glonassUsed reads 0.
  record.m_b1Flags[3] = 1;  // the third system's flag
  record.m_b1Value2 = 0.9f;
  record.m_b1Value3 = 12;
  record.m_stationNumber = 77;
  record.m_siteSet = 1;
  CGNSSSitePosition site;
  site.Load(record);
  EXPECT_EQ(site.mode, 4);
  EXPECT_EQ(site.correctionSource, 3);
  EXPECT_EQ(site.gpsUsed, 1);
  EXPECT_EQ(site.glonassUsed, 0);
  EXPECT_EQ(site.thirdUsed, 1);
  EXPECT_EQ(site.hdop, 0.9f);
  EXPECT_EQ(site.diffAge, 12);
  EXPECT_EQ(site.stationId, 77);
  EXPECT_EQ(site.localValid, 1);
  EXPECT_EQ(site.ecefGiven, 1);
  EXPECT_FALSE(site.position.Valid());  // until SetHeightType
}

// Every sentence of an epoch prepares the site again: the heights must not
// climb, and the store's record stays as the board wrote it.
TEST(SitePosition, EachSentencePreparesItsOwnCopy) {
  std::unique_ptr<CGNSSConfig> config(configtest::NewDefaultConfig());
  ASSERT_NE(config, nullptr);
  gl_Config = config.get();
  // The configured vertical antenna height of 1.5 is what lifts the stored ground mark to the
  // phase centre.
  ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_height_vertical, 1.5), CGNSSStatusOk);
  auto store = std::make_unique<CGNSSEpochStore>();
  const CGNSSPosition p = Station();
  CGNSSPvtEpoch& pvt = store->m_pvt.BeginWrite();
  CGNSSSiteRecord& record = store->m_site.BeginWrite();
  pvt.m_time = CGNSSTime(2400, 1000.0);
  pvt.m_code6a = kReductionGroundMark;
  record.SetEcef(p.X(), p.Y(), p.Z());
  store->m_pvt.Commit();
  store->m_site.Commit();
  auto context = std::make_unique<CNmeaOutputContext>();
  context->m_store = store.get();
  context->m_epochTime = 1000.0;
  double heights[3] = {};
  // Each GetPvtEpochAge call prepares context->m_epoch again from the record. All three heights
  // stay at site height + 1.5 instead of climbing by 1.5 per call.
  for (double& height : heights) {
    ASSERT_EQ(GetPvtEpochAge(*context), 0u);
    double lat = 0, lon = 0;
    ASSERT_TRUE(context->m_epoch.position.GetGeodetic(kReductionPhaseCentre, lat, lon, height));
  }
  EXPECT_NEAR(heights[0], kSiteHeight + 1.5, 1e-6);
  EXPECT_EQ(heights[1], heights[0]);
  EXPECT_EQ(heights[2], heights[0]);
  CGNSSSiteRecord after;
  store->m_site.Read(0, after);
  // The record's z still equals the station's z, so preparation changed only the context's copy.
  EXPECT_EQ(after.m_z, p.Z());
  gl_Config = nullptr;
}

}  // namespace
