/*
 * Builds the board's antenna and receiver model list answers and applies the user-entry commands
 * that change those lists. Constant tables hold the predefined entries and the user entries a new
 * board starts with. The constructor copies the user tables into vectors, and later commands edit
 * those vectors. Text helpers append numbers, offset lines and value lines ending in CR LF. The
 * same per-entry block builders that produce the answers also measure a changed entry, so a
 * command is taken only while the block stays under the port limit.
 */
#include "sim/board/BoardLists.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace sim {

namespace {

// One phase value per 5 degrees of elevation from 0 to 90 inclusive, hence 19.
constexpr std::size_t kPhaseValues = 19;
// Only 15 biases are listed, while a user receiver stores 16; UserReceiverBlock prints the first
// 15.
constexpr std::size_t kBiasValues = 15;
// A receiver's port waits for a list block of fewer bytes than this.
constexpr std::size_t kLongestBlock = 450;

// Names are string_views so that the tables can stay constexpr; the user vectors copy them into
// std::string.
struct Antenna {
  std::string_view name;
  std::array<double, 3> l1;  // north, east, up offsets, mm
  std::array<double, kPhaseValues> l1Phase;
  std::array<double, 3> l2;
  std::array<double, kPhaseValues> l2Phase;
};

// The predefined receivers leave both bias arrays zero, and ReceiverText asks AppendReceivers not
// to print them.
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

// Seeds the user list of every new BoardModelLists; these entries can be changed or deleted like
// any other user entry.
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
  // A large value takes more than a short buffer: measured first.
  const int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  // A negative count means snprintf failed; nothing is appended then.
  if (n <= 0) return;
  // snprintf always writes a terminating NUL, so the string grows by n+1 and is trimmed back to n
  // afterwards; for 90.3 with 1 decimal, n is 4.
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n) + 1);
  std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, "%.*f", decimals, value);
  out.resize(at + static_cast<std::size_t>(n));
}

void AppendValues(std::string& out, std::string_view label, std::span<const double> values, int decimals) {
  out += label;
  for (double v : values) {
    out += ' ';
    Append(out, decimals, v);
  }
  out += "\r\n";
}

void AppendOffsets(std::string& out, std::string_view band, const std::array<double, 3>& neu, int decimals = 1) {
  out += band;
  out += " N:";
  Append(out, decimals, neu[0]);
  out += " E:";
  Append(out, decimals, neu[1]);
  out += " U:";
  Append(out, decimals, neu[2]);
  out += "\r\n";
}

// For example "USER ANTENNA LIST (1)" plus CR LF; the count is the vector size, so it matches the
// blocks that follow.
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

// `biases` is false for the predefined list, which then shows only names.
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

// The comma-separated fields of a sentence.
std::vector<std::string_view> Fields(std::string_view sentence) {
  // Empty fields are kept and the result is never empty; "$PQRVS,ANP,DEL,X" gives 4 fields and
  // "a,,b" gives 3.
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = sentence.find(',', at);
    fields.push_back(sentence.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return fields;
}

// Reads `out.size()` numbers from fields[from...]: false when one is missing or not a number.
bool ReadNumbers(const std::vector<std::string_view>& fields, std::size_t from, std::span<double> out) {
  // The count must match exactly, so extra trailing fields are refused as well; PCO reads fields 4
  // to 9 and so needs 10 fields.
  if (fields.size() != from + out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // strtod needs a NUL-terminated string, which a string_view field does not provide.
    const std::string text(fields[from + i]);
    char* end = nullptr;
    out[i] = std::strtod(text.c_str(), &end);
    // An empty field would pass the end check with a value of 0, hence the explicit test; "1.5x",
    // "inf" and "nan" are refused.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(out[i])) return false;
  }
  return true;
}

bool UsableName(std::string_view name) { return !name.empty() && name.size() <= 31; }

template <class Entry, class Predefined>
bool IsPredefined(std::string_view name, std::span<const Predefined> predefined) {
  return std::any_of(predefined.begin(), predefined.end(), [&](const Predefined& p) { return p.name == name; });
}

template <class Entry>
bool Remove(std::vector<Entry>& entries, std::string_view name) {
  // The first match is removed; names stay unique because Update replaces an existing entry
  // instead of adding a second one.
  const auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
  if (at == entries.end()) return false;
  entries.erase(at);
  return true;
}

// The block of one user entry in the list answers.
std::string UserAntennaBlock(const BoardModelLists::UserAntenna& a) {
  // Offsets here carry 2 decimals, unlike the predefined blocks.
  std::string out = "BEGIN ANTENNA\r\n";
  out += a.name;
  out += "\r\n";
  AppendOffsets(out, "L1", a.l1, 2);
  AppendValues(out, "L1 PAE:", a.l1Phase, 1);
  AppendOffsets(out, "L2", a.l2, 2);
  AppendValues(out, "L2 PAE:", a.l2Phase, 1);
  out += "END ANTENNA\r\n";
  return out;
}

std::string UserReceiverBlock(const BoardModelLists::UserReceiver& r) {
  std::string out = "BEGIN RECEIVER\r\n";
  out += r.name;
  out += ":\r\n";
  // Only the first 15 of the 16 stored values are listed.
  AppendValues(out, "L1 BIAS:", std::span<const double>(r.l1.data(), kBiasValues), 3);
  AppendValues(out, "L2 BIAS:", std::span<const double>(r.l2.data(), kBiasValues), 3);
  out += "END RECEIVER\r\n";
  return out;
}

// Applies `change` to the entry of `name` (a new one starts with every value
// 0) unless the entry's block would then no longer fit the receiver's port
// (a board never lists a block it cannot send whole).
template <class Entry, class Change, class Block>
bool Update(std::vector<Entry>& entries, std::string_view name, Change change, Block block) {
  const auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
  // The change is made on a copy, so a refused change leaves the stored entry exactly as it was.
  Entry entry = at != entries.end() ? *at : Entry{};
  entry.name = std::string(name);
  change(entry);
  // The whole block, including the BEGIN and END lines, is measured against the limit.
  if (block(entry).size() >= kLongestBlock) return false;
  if (at != entries.end()) {
    *at = std::move(entry);
  } else {
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

BoardModelLists::BoardModelLists() {
  for (const Antenna& a : kUserAntennas) {
    antennas_.push_back({std::string(a.name), a.l1, a.l2, a.l1Phase, a.l2Phase});
  }
  for (const Receiver& r : kUserReceivers) {
    UserReceiver entry{std::string(r.name), {}, {}};
    std::copy(r.l1Bias.begin(), r.l1Bias.end(), entry.l1.begin());
    std::copy(r.l2Bias.begin(), r.l2Bias.end(), entry.l2.begin());
    receivers_.push_back(entry);
  }
}

std::string BoardModelLists::AntennaText() const {
  std::string out;
  AppendAntennas(out, "PREDEFINED ANTENNA LIST", kPredefinedAntennas);
  AppendHeader(out, "USER ANTENNA LIST", antennas_.size());
  for (const UserAntenna& a : antennas_) out += UserAntennaBlock(a);
  return out;
}

std::string BoardModelLists::ReceiverText() const {
  std::string out;
  AppendReceivers(out, "PREDEFINED RECEIVER LIST", kPredefinedReceivers, false);
  AppendHeader(out, "USER RECEIVER LIST", receivers_.size());
  for (const UserReceiver& r : receivers_) out += UserReceiverBlock(r);
  return out;
}

bool BoardModelLists::AntennaCommand(std::string_view sentence) {
  // Field 0 is "$PQRVS", 1 is "ANP", 2 the form, 3 the name and 4 onward the values.
  const std::vector<std::string_view> f = Fields(sentence);  // $PQRVS, ANP, form, name, values
  // The name is checked before the form, so a DEL with an empty or over-long name is refused too.
  if (f.size() < 4 || !UsableName(f[3])) return false;
  const std::string_view form = f[2];
  const std::string_view name = f[3];
  // DEL needs exactly four fields and searches only the user list, so a predefined name is
  // reported as not found.
  if (form == "DEL") return f.size() == 4 && Remove(antennas_, name);
  // A user entry can never take a predefined name, so the two lists never share a name.
  if (IsPredefined<UserAntenna, Antenna>(name, kPredefinedAntennas)) return false;
  if (form == "PCO") {
    // The first three values are the L1 north, east and up offsets; the last three are L2.
    std::array<double, 6> v{};
    if (!ReadNumbers(f, 4, v)) return false;
    return Update(
        antennas_, name,
        [&](UserAntenna& a) {
          std::copy(v.begin(), v.begin() + 3, a.l1.begin());
          std::copy(v.begin() + 3, v.end(), a.l2.begin());
        },
        UserAntennaBlock);
  }
  if (form == "ED1" || form == "ED2") {
    std::array<double, kPhaseValues> v{};
    if (!ReadNumbers(f, 4, v)) return false;
    return Update(
        antennas_, name, [&](UserAntenna& a) { (form == "ED1" ? a.l1Phase : a.l2Phase) = v; }, UserAntennaBlock);
  }
  return false;
}

bool BoardModelLists::ReceiverCommand(std::string_view sentence) {
  const std::vector<std::string_view> f = Fields(sentence);  // $PQRVS, RCP, form, name, values
  if (f.size() < 4 || !UsableName(f[3])) return false;
  const std::string_view form = f[2];
  const std::string_view name = f[3];
  if (form == "DEL") return f.size() == 4 && Remove(receivers_, name);
  if (IsPredefined<UserReceiver, Receiver>(name, kPredefinedReceivers)) return false;
  if (form == "GB1" || form == "GB2") {
    // GB1 and GB2 take all 16 values, and the whole array is replaced.
    std::array<double, 16> v{};
    if (!ReadNumbers(f, 4, v)) return false;
    return Update(
        receivers_, name, [&](UserReceiver& r) { (form == "GB1" ? r.l1 : r.l2) = v; }, UserReceiverBlock);
  }
  return false;
}

// A fresh instance holds only the table entries, so this is the answer of a board fresh from the
// factory.
std::string AntennaListText() { return BoardModelLists().AntennaText(); }

std::string ReceiverListText() { return BoardModelLists().ReceiverText(); }

}  // namespace sim
