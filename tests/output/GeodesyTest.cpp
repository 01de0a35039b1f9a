// Geodesy: conversions against values of GeographicLib's CartConvert, the
// PZ-90 shift, fractions and packed-decimal coordinates.
#include "output/Geodesy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "tests/output/AngleTestSupport.h"

namespace {

using outputtest::kDegree;

// One forward row: a datum, latitude and longitude in degrees, height in metres, and the expected
// ECEF X, Y and Z in metres.
struct GeodeticCase {
  const char* legend;
  const GeodeticDatum* datum;
  double latDeg, lonDeg, h;
  double x, y, z;
};

// Values from CartConvert (geographiclib-tools), for example
//   echo "35.87298885 138.38966547 1003.860" | CartConvert -p 9
//   echo "35.87298885 138.38966547 1003.860" | CartConvert -p 9 -e 6378136 1/298.257839303
//   echo "-3869297.5138 3436571.3345 3717369.3757" | CartConvert -r -p 9
const GeodeticCase kForward[] = {
    {"station", &WGS84_DATUM, 35.87298885, 138.38966547, 1003.860, -3869297.513633612, 3436571.334430053,
     3717369.376074041},
    {"80 N 180 E", &WGS84_DATUM, 80.0, 180.0, 100.0, -1111182.235627779, 0.0, 6259641.441803992},
    {"latitude 100 reflects to 80 N 180 E", &WGS84_DATUM, 100.0, 0.0, 100.0, -1111182.235627779, 0.0,
     6259641.441803992},
    {"south west, below the ellipsoid", &WGS84_DATUM, -45.5, -170.25, -300.0, -4413238.144958775, -758333.007389401,
     -4526255.230690285},
    {"PZ-90 ellipsoid", &PZ90_DATUM, 35.87298885, 138.38966547, 1003.860, -3869296.897893413, 3436570.787551683,
     3717368.836137715},
};

// FromGeodetic takes radians on the datum set by Init and must agree to a micrometre. Latitude 100
// passes the pole by 10 degrees, so it lands at 80 N on the opposite meridian, 180 E.
TEST(Geodesy, GeodeticToEcefAgreesWithCartConvert) {
  for (const GeodeticCase& c : kForward) {
    CGNSSPosition position;
    position.Init(*c.datum);
    position.FromGeodetic(c.latDeg * kDegree, c.lonDeg * kDegree, c.h);
    EXPECT_NEAR(position.X(), c.x, 1e-6) << c.legend;
    EXPECT_NEAR(position.Y(), c.y, 1e-6) << c.legend;
    EXPECT_NEAR(position.Z(), c.z, 1e-6) << c.legend;
    EXPECT_FALSE(position.Valid()) << "FromGeodetic leaves the valid flag to the caller";
  }
}

struct EcefCase {
  const char* legend;
  const GeodeticDatum* datum;
  double x, y, z;
  double latDeg, lonDeg, h;
};

// Two rows check by hand: 6378200 m on the X axis lies 6378200 - 6378137 = 63 m above the WGS 84
// equator; at the pole 6356800 minus the semi-minor axis, about 6356752.3142, gives 47.6858 m.
const EcefCase kReverse[] = {
    {"station", &WGS84_DATUM, -3869297.5138, 3436571.3345, 3717369.3757, 35.87298884636662, 138.38966547064430,
     1003.859919261},
    {"PZ-90 ellipsoid", &PZ90_DATUM, -3869297.5138, 3436571.3345, 3717369.3757, 35.87298844028811,
     138.38966547064430, 1004.843643003},
    {"equatorial plane", &WGS84_DATUM, 6378200.0, 0.0, 0.0, 0.0, 0.0, 63.0},
    {"north pole", &WGS84_DATUM, 0.0, 0.0, 6356800.0, 90.0, 0.0, 47.685754820},
};

TEST(Geodesy, EcefToGeodeticAgreesWithCartConvert) {
  for (const EcefCase& c : kReverse) {
    CGNSSPosition position;
    position.Init(*c.datum);
    position.SetECEF(c.x, c.y, c.z);
    double lat = 0, lon = 0, h = 0;
    ASSERT_TRUE(position.ToGeodetic(lat, lon, h)) << c.legend;
    EXPECT_NEAR(lat / kDegree, c.latDeg, 1e-10) << c.legend;  // 1e-10 degree: 11 micrometres
    EXPECT_NEAR(lon / kDegree, c.lonDeg, 1e-10) << c.legend;
    EXPECT_NEAR(h, c.h, 1e-5) << c.legend;
  }
  // A position with no Init call: the exact 63 m height shows that its default semi-major axis is
  // 6378137 m.
  CGNSSPosition equator;
  equator.SetECEF(6378200.0, 0.0, 0.0);
  double lat = 1, lon = 1, h = 0;
  ASSERT_TRUE(equator.ToGeodetic(lat, lon, h));
  EXPECT_EQ(lat, 0.0);
  EXPECT_EQ(h, 63.0);
  CGNSSPosition pole;
  pole.SetECEF(0.0, 0.0, 6356800.0);
  ASSERT_TRUE(pole.ToGeodetic(lat, lon, h));
  EXPECT_EQ(lat, 1.5707963267949);
  EXPECT_EQ(lon, 0.0);
}

// A NaN or infinite coordinate makes both geodetic conversions return false and zero their
// outputs; FromGeodetic with such input, or with 1e300, must still return, the latter with a
// finite X.
TEST(Geodesy, NonFiniteCoordinatesEndAndAreRefused) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const double bad : {kNan, kInf, -kInf}) {
    CGNSSPosition position;
    position.SetECEF(1.0, 2.0, bad);
    double lat = 1, lon = 1, h = 1;
    EXPECT_FALSE(position.ToGeodetic(lat, lon, h));
    EXPECT_EQ(lat, 0.0);
    double m = 1, n = 1;
    EXPECT_FALSE(position.ToGeodeticWithRadii(lat, lon, h, m, n));
    EXPECT_EQ(m, 0.0);
    position.FromGeodetic(bad, bad, 0.0);  // ends
  }
  CGNSSPosition far;
  far.FromGeodetic(1e300, -1e300, 0.0);  // ends, reduced in one step
  EXPECT_TRUE(std::isfinite(far.X()));
}

// The offset 3, 4, 12 gives a straight distance of sqrt(9 + 16 + 144) = 13 and raises the height
// by 12; both latitude and longitude grow, so the horizontal parts point north and east.
TEST(Geodesy, LocalOffsetAndDistances) {
  CGNSSPosition position;
  position.FromGeodetic(35.87298885 * kDegree, 138.38966547 * kDegree, 1003.860);
  position.SetValid(true);
  CGNSSPosition moved = position;
  moved.ApplyLocalOffset(3.0, 4.0, 12.0);
  EXPECT_NEAR(moved.Distance(position), 13.0, 1e-3);
  double lat0 = 0, lon0 = 0, h0 = 0, lat1 = 0, lon1 = 0, h1 = 0;
  ASSERT_TRUE(position.ToGeodetic(lat0, lon0, h0));
  ASSERT_TRUE(moved.ToGeodetic(lat1, lon1, h1));
  EXPECT_NEAR(h1 - h0, 12.0, 1e-3);
  EXPECT_GT(lat1, lat0);
  EXPECT_GT(lon1, lon0);
  // GeocentricDistance is expected to give 0 with argument 1 and the length of the ECEF vector
  // with argument 0.
  EXPECT_EQ(position.GeocentricDistance(1), 0.0);
  EXPECT_NEAR(position.GeocentricDistance(0), std::sqrt(position.X() * position.X() + position.Y() * position.Y() +
                                                        position.Z() * position.Z()),
              1e-9);
  // Coordinates saved from a PZ-90 position and loaded into another come back on the WGS 84 datum
  // with W kept and the position valid.
  CGNSSCoordinates saved;
  CGNSSPosition pz;
  pz.Init(PZ90_DATUM);
  pz.SetECEF(1.0, 2.0, 3.0);
  pz.SetW(7.0);
  pz.SaveCoordinates(saved);
  CGNSSPosition loaded;
  loaded.Init(PZ90_DATUM);
  loaded.LoadCoordinates(saved);
  EXPECT_EQ(loaded.Datum().a, WGS84_DATUM.a);
  EXPECT_EQ(loaded.W(), 7.0);
  EXPECT_TRUE(loaded.Valid());
}

// SetEcef gives the PZ-90 copy the same X and Y with Z 4 m lower; SetTransformedEcef adds the 4 m
// back, 3000 becoming 3004 in the WGS 84 copy.
TEST(RefPosition, PzNinetyIsAFourMetreShiftInZ) {
  CRefPosition ref;
  ref.SetEcef(-3869297.5138, 3436571.3345, 3717369.3757);
  EXPECT_EQ(ref.Pz90().position.X(), -3869297.5138);
  EXPECT_EQ(ref.Pz90().position.Y(), 3436571.3345);
  EXPECT_DOUBLE_EQ(ref.Pz90().position.Z(), 3717369.3757 - 4.0);
  EXPECT_EQ(ref.Pz90().position.Datum().a, PZ90_DATUM.a);
  ref.SetTransformedEcef(1000.0, 2000.0, 3000.0);
  EXPECT_EQ(ref.Wgs84().position.X(), 1000.0);
  EXPECT_EQ(ref.Wgs84().position.Z(), 3004.0);
  EXPECT_TRUE(ref.Wgs84().position.Valid());
  CRefPosition geodetic;
  geodetic.SetGeodetic(35.87298885 * kDegree, 138.38966547 * kDegree, 1003.860);
  EXPECT_NEAR(geodetic.Wgs84().position.X(), -3869297.513633612, 1e-6);
  EXPECT_NEAR(geodetic.Pz90().position.Z(), 3717369.376074041 - 4.0, 1e-6);
}

TEST(RefPosition, FractionsKeepTheSubCentimetreParts) {
  CRefPosition ref;
  ref.SetEcef(1234.654, -0.004, 5.0);
  EXPECT_NEAR(ref.Wgs84().fracX, 0.4, 1e-6);
  EXPECT_NEAR(ref.Wgs84().fracY, -0.4, 1e-6);
  EXPECT_EQ(ref.Wgs84().fracZ, 0.0);
  EXPECT_EQ(ref.Wgs84().fractionsValid, 1u);
  EXPECT_EQ(ref.Pz90().fractionsValid, 1u);
}

// Fifteen packed-decimal bytes, five per coordinate, each read as a signed count of centimetres;
// status 0 stores all three and 6 refuses them.
struct BcdCase {
  const char* legend;
  uint8_t bytes[15];
  uint32_t status;
  double x, y, z;
};

// The largest count, 2147483647 cm, is 21474836.47 m; one more, ten nines or a nibble of A is
// refused, leaving the earlier X of 1.0 and a position that is not valid.
TEST(RefPosition, PackedDecimalCoordinates) {
  const BcdCase cases[] = {
      {"a = 6378137.00 m, -3869297.51, 0",
       {0x06, 0x37, 0x81, 0x37, 0x00, 0x83, 0x86, 0x92, 0x97, 0x51, 0x80, 0, 0, 0, 0},
       0, 6378137.00, -3869297.51, 0.0},
      {"largest count", {0x21, 0x47, 0x48, 0x36, 0x47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 21474836.47, 0, 0},
      {"count beyond 2^31 - 1", {0x21, 0x47, 0x48, 0x36, 0x48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 6, 0, 0, 0},
      {"ten nines", {0x79, 0x99, 0x99, 0x99, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 6, 0, 0, 0},
      {"units nibble A", {0x06, 0x37, 0x81, 0x37, 0x00, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0}, 6, 0, 0, 0},
      {"tens nibble A", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0, 0}, 6, 0, 0, 0},
  };
  for (const BcdCase& c : cases) {
    CRefPosition ref;
    ref.Wgs84().position.SetECEF(1.0, 2.0, 3.0);
    EXPECT_EQ(ref.SetEcefFromBcd(c.bytes), c.status) << c.legend;
    const CGNSSPosition& p = ref.Wgs84().position;
    if (c.status == 0) {
      EXPECT_TRUE(p.Valid()) << c.legend;
      EXPECT_DOUBLE_EQ(p.X(), c.x) << c.legend;
      EXPECT_DOUBLE_EQ(p.Y(), c.y) << c.legend;
      EXPECT_DOUBLE_EQ(p.Z(), c.z) << c.legend;
    } else {
      EXPECT_FALSE(p.Valid()) << c.legend;
      EXPECT_EQ(p.X(), 1.0) << c.legend;  // nothing stored
    }
  }
}

}  // namespace
