// Geodesy against GeographicLib's CartConvert (Debian package
// geographiclib-tools): 50 seeded points in both directions, on WGS 84 and on
// the PZ-90 ellipsoid, agreeing within 0.1 mm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "output/Angles.h"
#include "output/Geodesy.h"
#include "tests/support/Skip.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;
// Tolerance of 0.1 mm. It applies directly to Cartesian coordinates, and to angles only after they
// are turned into arc lengths.
constexpr double kTolerance = 1e-4;  // m
// Turns angle differences into metres. 6.4e6 m is larger than the Earth's radii, so an angular
// error is, if anything, overstated.
constexpr double kRadius = 6.4e6;    // m per radian, near enough for a tolerance

// `command -v` exits with zero only when the tool is on PATH; the redirect keeps the shell quiet
// either way.
bool HaveCartConvert() { return std::system("command -v CartConvert >/dev/null 2>&1") == 0; }

struct Triple {
  double a, b, c;
};

// Runs CartConvert with `options` on the lines of `input`: one triple per line.
std::vector<Triple> CartConvert(const std::string& options, const std::vector<Triple>& input) {
  // mkdtemp overwrites the six X's in place, so the template must be a writable array rather than
  // a pointer to a literal.
  char folder[] = "/tmp/ostrel-geodesy-XXXXXX";
  // An empty result makes each caller's size assertion fail before any point is indexed.
  if (mkdtemp(folder) == nullptr) return {};
  const std::string in = std::string(folder) + "/in.txt", out = std::string(folder) + "/out.txt";
  {
    std::ofstream file(in);
    // Seventeen significant digits let every double round-trip, so CartConvert reads exactly the
    // values the library is given.
    file.precision(17);
    for (const Triple& t : input) file << t.a << ' ' << t.b << ' ' << t.c << '\n';
  }
  // Output precision is raised far below the 0.1 mm tolerance. Any nonzero exit status leaves the
  // result empty.
  const std::string command = "CartConvert -p 9 " + options + " < '" + in + "' > '" + out + "' 2>/dev/null";
  std::vector<Triple> result;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(out);
    Triple t{};
    while (file >> t.a >> t.b >> t.c) result.push_back(t);
  }
  // Both files go first because rmdir removes only an empty directory.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(folder);
  return result;
}

// 50 points from pole to pole, all longitudes, heights from -500 m to GPS orbit height.
std::vector<Triple> SeededGeodetic() {
  // A fixed seed draws the same 50 points on every run, so a failing point index reproduces.
  std::mt19937_64 random(150120);
  std::uniform_real_distribution<double> lat(-89.99, 89.99), lon(-180.0, 180.0), h(-500.0, 20200000.0);
  std::vector<Triple> points;
  // A braced initializer evaluates left to right, so the draws stay latitude, longitude, height.
  // Every fifth height is divided by 1000, giving -0.5 m to 20.2 km, so low heights appear among
  // the orbital ones.
  for (int i = 0; i < 50; ++i) points.push_back({lat(random), lon(random), i % 5 == 0 ? h(random) / 1000.0 : h(random)});
  return points;
}

struct Datum {
  const char* name;
  const GeodeticDatum* datum;
  const char* options;
};

// Empty options leave CartConvert on its default WGS 84. "-e" gives it PZ-90's equatorial radius
// and flattening instead.
const Datum kDatums[] = {{"WGS 84", &WGS84_DATUM, ""}, {"PZ-90", &PZ90_DATUM, "-e 6378136 1/298.257839303"}};

TEST(GeodesyInterop, GeodeticToEcef) {
  if (!HaveCartConvert()) OSTREL_SKIP_UNLESS_CI() << "CartConvert is not installed (Debian package geographiclib-tools)";
  const std::vector<Triple> points = SeededGeodetic();
  for (const Datum& d : kDatums) {
    const std::vector<Triple> expected = CartConvert(d.options, points);
    ASSERT_EQ(expected.size(), points.size()) << d.name;
    for (size_t i = 0; i < points.size(); ++i) {
      CGNSSPosition position;
      position.Init(*d.datum);
      // CartConvert works in degrees, whereas FromGeodetic takes radians.
      position.FromGeodetic(points[i].a * kDegree, points[i].b * kDegree, points[i].c);
      EXPECT_NEAR(position.X(), expected[i].a, kTolerance) << d.name << " point " << i;
      EXPECT_NEAR(position.Y(), expected[i].b, kTolerance) << d.name << " point " << i;
      EXPECT_NEAR(position.Z(), expected[i].c, kTolerance) << d.name << " point " << i;
    }
  }
}

TEST(GeodesyInterop, EcefToGeodetic) {
  if (!HaveCartConvert()) OSTREL_SKIP_UNLESS_CI() << "CartConvert is not installed (Debian package geographiclib-tools)";
  // ECEF inputs made by CartConvert itself from the seeded geodetic points.
  const std::vector<Triple> ecef = CartConvert("", SeededGeodetic());
  // Must equal the 50 points SeededGeodetic draws.
  ASSERT_EQ(ecef.size(), 50u);
  for (const Datum& d : kDatums) {
    // "-r" makes CartConvert convert ECEF back to geodetic, here on each datum in turn.
    const std::vector<Triple> expected = CartConvert(std::string("-r ") + d.options, ecef);
    ASSERT_EQ(expected.size(), ecef.size()) << d.name;
    for (size_t i = 0; i < ecef.size(); ++i) {
      CGNSSPosition position;
      position.Init(*d.datum);
      position.SetECEF(ecef[i].a, ecef[i].b, ecef[i].c);
      double lat = 0, lon = 0, h = 0;
      ASSERT_TRUE(position.ToGeodetic(lat, lon, h));
      // Arc length grows with height. At h = 20.2e6 m, r is about 2.66e7 m, so 0.1 mm allows only
      // about 3.8e-12 rad.
      const double r = kRadius + std::fabs(h);
      EXPECT_NEAR((lat / kDegree - expected[i].a) * kDegree * r, 0.0, kTolerance) << d.name << " point " << i;
      double dlon = lon / kDegree - expected[i].b;
      // Wraps the difference into [-180, 180], so 179.9999 against -180 counts as -0.0001 degrees.
      if (dlon > 180.0) dlon -= 360.0;
      if (dlon < -180.0) dlon += 360.0;
      // cos(lat), with lat in radians, shrinks a longitude miss near the poles, where meridians
      // converge, to its true east-west distance.
      EXPECT_NEAR(dlon * kDegree * r * std::cos(lat), 0.0, kTolerance) << d.name << " point " << i;
      EXPECT_NEAR(h, expected[i].c, kTolerance) << d.name << " point " << i;
    }
  }
}

// The local frame at a station against CartConvert's local east/north/up
// (-l LAT0 LON0 H0) of points up to some kilometres away.
TEST(GeodesyInterop, LocalFrame) {
  if (!HaveCartConvert()) OSTREL_SKIP_UNLESS_CI() << "CartConvert is not installed (Debian package geographiclib-tools)";
  // Latitude and longitude in degrees, height in metres.
  const Triple origin{35.8729, 138.3896, 1000.0};
  std::mt19937_64 random(9121);
  // ±0.05 degree keeps points within roughly 5.6 km north-south of the origin.
  std::uniform_real_distribution<double> offset(-0.05, 0.05), height(-200.0, 3000.0);
  std::vector<Triple> points;
  for (int i = 0; i < 50; ++i) points.push_back({origin.a + offset(random), origin.b + offset(random), height(random)});
  std::ostringstream options;
  options.precision(17);
  options << "-l " << origin.a << ' ' << origin.b << ' ' << origin.c;
  const std::vector<Triple> expected = CartConvert(options.str(), points);  // east, north, up
  ASSERT_EQ(expected.size(), points.size());
  CGNSSPosition o;
  o.FromGeodetic(origin.a * kDegree, origin.b * kDegree, origin.c);
  CLocalFrame frame(6378137.0, 6356752.3141);
  frame.SetOrigin(o.X(), o.Y(), o.Z());
  for (size_t i = 0; i < points.size(); ++i) {
    CGNSSPosition p;
    p.FromGeodetic(points[i].a * kDegree, points[i].b * kDegree, points[i].c);
    // ECEF difference from the origin; Rotate turns it into the local frame in place.
    double v[3] = {p.X() - o.X(), p.Y() - o.Y(), p.Z() - o.Z()};
    frame.Rotate(v);
    // The rotated vector holds north, east, up, while CartConvert prints east, north, up, hence
    // the crossed indices.
    EXPECT_NEAR(v[0], expected[i].b, kTolerance) << "north, point " << i;
    EXPECT_NEAR(v[1], expected[i].a, kTolerance) << "east, point " << i;
    EXPECT_NEAR(v[2], expected[i].c, kTolerance) << "up, point " << i;
  }
}

}  // namespace
