#include "sim/board/BoardLists.h"

#include <array>
#include <cstdio>
#include <span>
#include <string_view>

namespace sim {

namespace {

constexpr std::size_t kPhaseValues = 19;
constexpr std::size_t kBiasValues = 15;

struct Antenna {
  std::string_view name;
  std::array<double, 3> l1;  // north, east, up offsets, mm
  std::array<double, kPhaseValues> l1Phase;
  std::array<double, 3> l2;
  std::array<double, kPhaseValues> l2Phase;
};

struct Receiver {
  std::string_view name;
  std::array<double, kBiasValues> l1Bias;  // m (user entries only)
  std::array<double, kBiasValues> l2Bias;
};

// Phase-centre figures of the usual geodetic antennas, rounded.
constexpr Antenna kPredefinedAntennas[] = {
    {"ASH701945C_M",
     {0.5, -0.4, 90.3},
     {0.0, -0.9, -1.7, -2.3, -2.7, -2.9, -2.9, -2.7, -2.4, -2.0, -1.6, -1.1, -0.7, -0.3, 0.0, 0.2, 0.3, 0.3, 0.0},
     {-0.1, -0.2, 119.6},
     {0.0, 0.5, 0.9, 1.1, 1.1, 0.9, 0.6, 0.2, -0.2, -0.6, -0.9, -1.1, -1.1, -1.0, -0.7, -0.4, -0.1, 0.1, 0.0}},
    {"TRM57971.00",
     {1.1, 0.3, 66.9},
     {0.0, -0.4, -0.9, -1.4, -1.8, -2.1, -2.3, -2.4, -2.3, -2.1, -1.8, -1.4, -1.0, -0.6, -0.2, 0.1, 0.3, 0.3, 0.0},
     {0.2, -0.6, 57.4},
     {0.0, -0.2, -0.4, -0.6, -0.8, -1.0, -1.1, -1.2, -1.2, -1.1, -0.9, -0.7, -0.5, -0.2, 0.0, 0.2, 0.3, 0.2, 0.0}},
    {"LEIAR25.R3",
     {1.3, -0.2, 160.1},
     {0.0, -0.3, -0.7, -1.2, -1.6, -1.9, -2.1, -2.1, -2.0, -1.7, -1.4, -1.0, -0.6, -0.3, 0.0, 0.2, 0.3, 0.2, 0.0},
     {0.6, -0.1, 159.0},
     {0.0, 0.1, 0.1, 0.0, -0.2, -0.4, -0.6, -0.8, -0.9, -0.9, -0.8, -0.6, -0.4, -0.2, 0.0, 0.2, 0.3, 0.3, 0.0}},
};

constexpr Antenna kUserAntennas[] = {
    {"OSTREL_ROOF_1",
     {0.0, 0.0, 42.0},
     {0.0, -0.5, -1.0, -1.4, -1.7, -1.9, -2.0, -2.0, -1.9, -1.7, -1.4, -1.1, -0.8, -0.5, -0.2, 0.0, 0.1, 0.1, 0.0},
     {0.0, 0.0, 38.5},
     {0.0, -0.3, -0.6, -0.8, -1.0, -1.1, -1.2, -1.2, -1.1, -1.0, -0.8, -0.6, -0.4, -0.2, -0.1, 0.0, 0.1, 0.1, 0.0}},
};

constexpr Receiver kPredefinedReceivers[] = {
    {"ASHTECH Z-XII3", {}, {}},
    {"TRIMBLE NETR9", {}, {}},
    {"LEICA GR25", {}, {}},
    {"SEPT POLARX5", {}, {}},
};

constexpr Receiver kUserReceivers[] = {
    {"OSTREL LAB RX",
     {0.0, 0.012, 0.025, -0.031, 0.044, 0.0, -0.017, 0.009, 0.0, 0.021, -0.008, 0.0, 0.013, -0.026, 0.0},
     {0.0, -0.015, 0.032, 0.018, -0.041, 0.0, 0.027, -0.012, 0.0, -0.019, 0.006, 0.0, -0.022, 0.035, 0.0}},
};

// The value with `decimals` decimals, in the "C" form.
void Append(std::string& out, int decimals, double value) {
  std::array<char, 32> text{};
  const int n = std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  if (n > 0) out.append(text.data(), static_cast<std::size_t>(n));
}

void AppendValues(std::string& out, std::string_view label, std::span<const double> values, int decimals) {
  out += label;
  for (double v : values) {
    out += ' ';
    Append(out, decimals, v);
  }
  out += "\r\n";
}

void AppendOffsets(std::string& out, std::string_view band, const std::array<double, 3>& neu) {
  out += band;
  out += " N:";
  Append(out, 1, neu[0]);
  out += " E:";
  Append(out, 1, neu[1]);
  out += " U:";
  Append(out, 1, neu[2]);
  out += "\r\n";
}

void AppendHeader(std::string& out, std::string_view list, std::size_t count) {
  out += list;
  out += " (";
  out += std::to_string(count);
  out += ")\r\n";
}

void AppendAntennas(std::string& out, std::string_view list, std::span<const Antenna> antennas) {
  AppendHeader(out, list, antennas.size());
  for (const Antenna& a : antennas) {
    out += "BEGIN ANTENNA\r\n";
    out += a.name;
    out += "\r\n";
    AppendOffsets(out, "L1", a.l1);
    AppendValues(out, "L1 PAE:", a.l1Phase, 1);
    AppendOffsets(out, "L2", a.l2);
    AppendValues(out, "L2 PAE:", a.l2Phase, 1);
    out += "END ANTENNA\r\n";
  }
}

void AppendReceivers(std::string& out, std::string_view list, std::span<const Receiver> receivers, bool biases) {
  AppendHeader(out, list, receivers.size());
  for (const Receiver& r : receivers) {
    out += "BEGIN RECEIVER\r\n";
    out += r.name;
    out += ":\r\n";
    if (biases) {
      AppendValues(out, "L1 BIAS:", r.l1Bias, 3);
      AppendValues(out, "L2 BIAS:", r.l2Bias, 3);
    }
    out += "END RECEIVER\r\n";
  }
}

}  // namespace

std::string AntennaListText() {
  std::string out;
  AppendAntennas(out, "PREDEFINED ANTENNA LIST", kPredefinedAntennas);
  AppendAntennas(out, "USER ANTENNA LIST", kUserAntennas);
  return out;
}

std::string ReceiverListText() {
  std::string out;
  AppendReceivers(out, "PREDEFINED RECEIVER LIST", kPredefinedReceivers, false);
  AppendReceivers(out, "USER RECEIVER LIST", kUserReceivers, true);
  return out;
}

}  // namespace sim
