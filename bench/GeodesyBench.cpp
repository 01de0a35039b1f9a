// Geodesy: ToGeodetic and FromGeodetic on points from pole to pole and from
// the ground to orbit heights, beside GeographicLib's Geocentric Reverse and
// Forward on the same points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "output/Geodesy.h"

#if defined(OSTREL_HAVE_GEOGRAPHICLIB)
#include <GeographicLib/Geocentric.hpp>
#endif

namespace geodesy_bench {
namespace {

// Radians per degree. FromGeodetic takes radians, while GeographicLib's Forward and Reverse work
// in degrees.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// One test point held in both forms: the geodetic input, and the ECEF X, Y, Z that FromGeodetic
// made from it.
struct Point {
  double lat, lon, h;  // degrees, m
  double x, y, z;
};

const std::vector<Point>& Points() {
  // The points are built once on first use with the fixed seed 7, so every benchmark and every run
  // sees the same 1024 points.
  static const std::vector<Point> points = [] {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> lat(-89.9, 89.9), lon(-180.0, 180.0), h(-500.0, 20200000.0);
    std::vector<Point> out;
    for (int i = 0; i < 1024; ++i) {
      // Even-numbered points divide the height by 10000, giving −0.05 m to 2020 m near the ground;
      // odd ones keep the full range of −500 m to 20,200 km.
      Point p{lat(random), lon(random), i % 2 == 0 ? h(random) / 10000.0 : h(random), 0, 0, 0};
      CGNSSPosition position;
      position.FromGeodetic(p.lat * kDegree, p.lon * kDegree, p.h);
      p.x = position.X();
      p.y = position.Y();
      p.z = position.Z();
      out.push_back(p);
    }
    return out;
  }();
  return points;
}

void BM_ToGeodetic(benchmark::State& state) {
  const std::vector<Point>& points = Points();
  CGNSSPosition position;
  size_t i = 0;
  for (auto _ : state) {
    // Masking with 1023 cycles through the 1024 points: after index 1023, i = 1024 gives 1024 &
    // 1023 = 0.
    const Point& p = points[i++ & 1023];
    position.SetECEF(p.x, p.y, p.z);
    double lat, lon, h;
    position.ToGeodetic(lat, lon, h);
    benchmark::DoNotOptimize(lat);
    benchmark::DoNotOptimize(lon);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_ToGeodetic);

void BM_FromGeodetic(benchmark::State& state) {
  const std::vector<Point>& points = Points();
  CGNSSPosition position;
  size_t i = 0;
  for (auto _ : state) {
    const Point& p = points[i++ & 1023];
    position.FromGeodetic(p.lat * kDegree, p.lon * kDegree, p.h);
    benchmark::DoNotOptimize(position);
  }
}
BENCHMARK(BM_FromGeodetic);

#if defined(OSTREL_HAVE_GEOGRAPHICLIB)
void BM_GeographicLibReverse(benchmark::State& state) {
  const std::vector<Point>& points = Points();
  const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
  size_t i = 0;
  for (auto _ : state) {
    const Point& p = points[i++ & 1023];
    double lat, lon, h;
    earth.Reverse(p.x, p.y, p.z, lat, lon, h);
    benchmark::DoNotOptimize(lat);
    benchmark::DoNotOptimize(lon);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_GeographicLibReverse);

void BM_GeographicLibForward(benchmark::State& state) {
  const std::vector<Point>& points = Points();
  const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
  size_t i = 0;
  for (auto _ : state) {
    const Point& p = points[i++ & 1023];
    double x, y, z;
    // Forward gets the degrees as stored, with no kDegree factor.
    earth.Forward(p.lat, p.lon, p.h, x, y, z);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(z);
  }
}
BENCHMARK(BM_GeographicLibForward);

// The largest disagreement with GeographicLib over the points, in metres
// (reported as counters; the benchmark body is one comparison pass).
void BM_AgreementWithGeographicLib(benchmark::State& state) {
  const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
  // worst carries over the whole run; with Iterations(1) it holds the largest error of a single
  // pass over the points.
  double worst = 0.0;
  for (auto _ : state) {
    for (const Point& p : Points()) {
      CGNSSPosition position;
      position.SetECEF(p.x, p.y, p.z);
      double lat, lon, h, glat, glon, gh;
      position.ToGeodetic(lat, lon, h);
      earth.Reverse(p.x, p.y, p.z, glat, glon, gh);
      // The latitude difference in degrees becomes metres along a radius of 6.4e6 m plus the
      // height. For example, 1e-9 degrees at the ground gives 1e-9 × 0.01745 × 6.4e6 ≈ 1.1e-4 m.
      const double r = 6.4e6 + std::fabs(gh);
      worst = std::fmax(worst, std::fabs(lat / kDegree - glat) * kDegree * r);
      // Heights are compared directly, in metres.
      worst = std::fmax(worst, std::fabs(h - gh));
    }
  }
  state.counters["worst_m"] = worst;
}
BENCHMARK(BM_AgreementWithGeographicLib)->Iterations(1);
#endif

}  // namespace
}  // namespace geodesy_bench
