// The RCP keyword: the receiver table (the code biases of other receivers
// that the board corrects for), its user entries, which go to the board on
// port 'G' and into the receiver table file, and the reference receiver.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/Stream.h"
#include "commands/GnssCommandSupport.h"
#include "commands/GnssCommands.h"
#include "config/ConfigKeys.h"
#include "config/WriteBatch.h"
#include "gnss/BoardChannel.h"
#include "gnss/ReceiverTable.h"

using gnsscmd::Given;
using gnsscmd::Model;

namespace {

// Instances of group 92.
constexpr uint32_t kOwnReceiver = 0;
constexpr uint32_t kReferenceReceiver = 1;

// The own receiver's name: stored on models 1 and 2, fixed on the others.
std::string OwnReceiverName() {
  // Only models 1 and 2 read the name from instance 0 of the stored names; every other model
  // always answers the built-in constant. On those models, clearing instance 0 (as RcpDelete does)
  // never changes the OWN answer.
  const uint32_t model = Model();
  if (model == 1 || model == 2) return cfg::Get(cfg::receiver_name::name, kOwnReceiver);
  return "Tessera200";
}

// The entry is removed from the table first. The board is told and the stored names are cleared
// only when that removal succeeds. The text check comes before anything else, so an unforwardable
// name never reaches the board sentence.
CommandStatus RcpDelete(const char* name) {
  if (!gnsscmd::IsForwardableText(name)) return CGNSSStatusRefused;
  const CGNSSStatus status = GetReceiverTable()->DeleteUser(name);
  if (status != CGNSSStatusOk) return status;
  gnsscmd::SendToBoard("$PQRVS,RCP,DEL,%s", name);
  for (uint32_t instance : {kOwnReceiver, kReferenceReceiver}) {
    // For each of the own and reference instances whose stored name equals the deleted one, the
    // name is emptied and the setup id is zeroed. The Set results are ignored, so the returned
    // status is the table's alone.
    if (!cfg::Is(cfg::receiver_name::name, name, instance)) continue;
    (void)cfg::Set(cfg::receiver_name::name, "", instance);
    (void)cfg::Set(cfg::receiver_name::setupID, 0, instance);
  }
  return status;
}

// Handles REF[,name[,setup]]; more than three fields are refused. A given name must already be in
// the table, since FindReceiver returning 0 refuses it. A missing name stores an empty name, which
// clears the reference.
CommandStatus RcpReference(const CommandRecord& record) {
  if (record.fieldCount > 3) return CGNSSStatusRefused;
  CGNSSValue v[3];
  if (ParseArgs(record, "REF,%s08,%u08", v) != CGNSSStatusOk) return CGNSSStatusRefused;
  if (Given(v[1]) && GetReceiverTable()->FindReceiver(v[1].AsString(), nullptr) == 0) return CGNSSStatusRefused;
  // Name and setup id are stored together or not at all.
  cfg::WriteBatch batch;
  (void)batch.Set(cfg::receiver_name::name, Given(v[1]) ? v[1].AsString() : "", kReferenceReceiver);
  // The setup id is written only when given. For example, REF,ABC stores the name ABC and keeps
  // the previous setup id.
  if (Given(v[2])) (void)batch.Set(cfg::receiver_name::setupID, v[2].AsUInt32(), kReferenceReceiver);
  return batch.Commit();
}

// Dispatches on the first field. DEL with exactly one name deletes, REF sets the reference, and
// LOD alone reloads the table. Anything else, including DEL or LOD with other field counts, goes
// to the user-entry path, where PrepareUserReceiver accepts only GB1 and GB2.
CommandStatus RcpSet(const CommandRecord& record) {
  if (record.fieldCount == 0 || record.fields[0] == nullptr) return CGNSSStatusRefused;
  const char* form = record.fields[0];
  if (std::strcmp(form, "DEL") == 0 && record.fieldCount == 2) {
    CGNSSValue v[2];
    if (ParseArgs(record, "DEL,%s08", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
    return RcpDelete(v[1].AsString());
  }
  if (std::strcmp(form, "REF") == 0) return RcpReference(record);
  if (std::strcmp(form, "LOD") == 0 && record.fieldCount == 1) return GetReceiverTable()->ReloadTable();
  // SetUserEntry uses PrepareUserReceiver to build the record, the selector and the board
  // sentence. The lambda then stores the record under its name and passes the selector along.
  return gnsscmd::SetUserEntry<CGNSSReceiverRecord>(
      record, PrepareUserReceiver, [](const CGNSSReceiverRecord& values, uint32_t selector) {
        return GetReceiverTable()->SetUserReceiver(values.name, values, selector);
      });
}

// Appends " %+06.3f" for values [from, to) in thousandths.
int AppendBiases(char* line, size_t size, int n, const int32_t* values, uint32_t from, uint32_t to) {
  // The loop stops once n is negative (an snprintf error) or has reached size (truncation), so it
  // never writes from line + n past the buffer.
  for (uint32_t i = from; i < to && n >= 0 && static_cast<size_t>(n) < size; ++i) {
    // Values are stored in thousandths, and dividing by kBiasScale gives output units. With a
    // scale of 1000, -1250 prints as -1.250 and 500 prints as +0.500.
    n += std::snprintf(line + n, size - static_cast<size_t>(n), " %+06.3f", values[i] / CGNSSReceiverRecord::kBiasScale);
  }
  return n;
}

// "<name>:\r\n" and, for a user receiver, its biases.
CommandStatus RcpReceiverText(CGNSSPortStream& port, const char* name) {
  CGNSSReceiverRecord r;
  // Unknown names are refused before anything is written. Every known receiver gets its name line,
  // and only user-origin entries continue to the bias lines.
  if (GetReceiverTable()->FindReceiver(name, &r) == 0) return CGNSSStatusRefused;
  char line[200];
  std::snprintf(line, sizeof line, "%s:\r\n", r.name);
  if (!gnsscmd::WritePlain(port, line)) return CGNSSStatusRefused;
  if (r.origin != CGNSSBoardTable::kOriginUser) return CGNSSStatusOk;
  const double k = 1.0 / CGNSSReceiverRecord::kBiasScale;
  const struct {
    const char* band;
    const int32_t* values;
  } bands[] = {{"L1", r.l1Bias}, {"L2", r.l2Bias}};
  // Each band prints indices 0 to 7 on a labelled line and indices 8 to 14 on a second line. Index
  // 15 is left for the mean line.
  for (const auto& b : bands) {
    int n = std::snprintf(line, sizeof line, "%s BIAS:%+06.3f,", b.band, b.values[0] * k);
    n = AppendBiases(line, sizeof line, n, b.values, 1, 8);
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\r\n");
    if (!gnsscmd::WritePlain(port, line)) return CGNSSStatusRefused;
    // The 15 spaces are the width of "L1 BIAS:" plus one %+06.3f value and its comma (8 + 6 + 1).
    // This lines the second row's values up under the first row's appended values.
    n = std::snprintf(line, sizeof line, "%15s", "");
    n = AppendBiases(line, sizeof line, n, b.values, 8, 15);
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\r\n");
    if (!gnsscmd::WritePlain(port, line)) return CGNSSStatusRefused;
  }
  // Element 15 of each band array is printed as that band's mean code bias.
  std::snprintf(line, sizeof line, "MEAN CODE BIASES L1,L2: %+06.3f, %+06.3f\r\n", r.l1Bias[15] * k, r.l2Bias[15] * k);
  return gnsscmd::WritePlain(port, line) ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus RcpListing(CGNSSPortStream& port) {
  if (!gnsscmd::WriteTableNameLists<CGNSSReceiverRecord>(port, *GetReceiverTable(), "RECEIVER",
                                                          gnsscmd::kListingPauseMs)) {
    return CGNSSStatusRefused;
  }
  std::string received;
  // If ReceivedStation fails, the string is cleared, so the listing shows an empty received name
  // rather than a partial one.
  if (!gnsscmd::ReceivedStation(nullptr, &received)) received.clear();
  const std::string text = "OWN RECEIVER: " + OwnReceiverName() + "\r\nREFERENCE RECEIVER: " +
                           cfg::Get(cfg::receiver_name::name, kReferenceReceiver) + "\r\nRECEIVED RECEIVER: " +
                           received + "\r\n";
  return gnsscmd::WritePlain(port, text.c_str()) ? CGNSSStatusOk : CGNSSStatusRefused;
}

// With no field it prints the full listing. With one given field, OWN and REF answer the stored
// name (plus the setup id for REF), and any other value is printed as a receiver. A receiver named
// OWN or REF therefore cannot be printed by name.
CommandStatus RcpQuery(CGNSSPortStream& port, const CommandRecord& record) {
  if (record.fieldCount == 0) return RcpListing(port);
  CGNSSValue v[1];
  if (record.fieldCount != 1 || ParseArgs(record, "%s08", v) != CGNSSStatusOk || !Given(v[0])) {
    return CGNSSStatusRefused;
  }
  char text[120];
  if (std::strcmp(v[0].AsString(), "OWN") == 0) {
    std::snprintf(text, sizeof text, "$PQRVR,RCP,OWN,%s", OwnReceiverName().c_str());
    return port.SendAnswer(text, 1);
  }
  if (std::strcmp(v[0].AsString(), "REF") == 0) {
    std::snprintf(text, sizeof text, "$PQRVR,RCP,REF,%s,%d",
                  cfg::Get(cfg::receiver_name::name, kReferenceReceiver).c_str(),
                  cfg::Get(cfg::receiver_name::setupID, kReferenceReceiver));
    return port.SendAnswer(text, 1);
  }
  return RcpReceiverText(port, v[0].AsString());
}

}  // namespace

// Builds a user receiver entry from a set record of exactly 18 fields: GB1 or GB2, the name, then
// the bias values. It also writes the forwarded sentence into `sentence`. A refusal after the
// reset below can leave `values` partly filled, so callers use it only on Ok.
CommandStatus PrepareUserReceiver(const CommandRecord& record, CGNSSReceiverRecord& values, uint32_t& selector,
                                  char* sentence, size_t size) {
  if (record.mode != kCommandModeSet || record.fieldCount != 18 || record.fields[0] == nullptr) {
    return CGNSSStatusRefused;
  }
  const char* form = record.fields[0];
  const bool l1 = std::strcmp(form, "GB1") == 0;
  if (!l1 && std::strcmp(form, "GB2") != 0) return CGNSSStatusRefused;
  CGNSSValue v[2 + CGNSSReceiverRecord::kBiases];
  if (ParseArgs(record, l1 ? "GB1,%s08,%f64*" : "GB2,%s08,%f64*", v) != CGNSSStatusOk || !Given(v[1])) {
    return CGNSSStatusRefused;
  }
  const char* name = v[1].AsString();
  const size_t length = std::strlen(name);
  // The name must be 1 to 31 characters. The copy at the end moves length + 1 bytes, which
  // includes the terminator.
  if (length < 1 || length > 31 || !gnsscmd::IsForwardableText(name)) return CGNSSStatusRefused;
  // `values` is cleared before filling, so the band the form does not name stays zero.
  values = CGNSSReceiverRecord{};
  int32_t* biases = l1 ? values.l1Bias : values.l2Bias;
  int n = std::snprintf(sentence, size, "$PQRVS,RCP,%s,%s", form, name);
  for (uint32_t i = 0; i < CGNSSReceiverRecord::kBiases; ++i) {
    // No range of its own, but the value must fit the table's 32-bit thousandths.
    if (!Given(v[2 + i]) || !ScaleToInt32(v[2 + i].AsDouble(), CGNSSReceiverRecord::kBiasScale, &biases[i])) {
      return CGNSSStatusRefused;
    }
    // Once the sentence stops fitting, appending stops but the loop goes on, so every bias is
    // still range-checked. The overflow is then caught after the loop.
    if (n >= 0 && static_cast<size_t>(n) < size) {
      n += std::snprintf(sentence + n, size - static_cast<size_t>(n), ",%.3f", v[2 + i].AsDouble());
    }
  }
  // A sentence that would have been cut short is refused rather than sent truncated.
  if (n < 0 || static_cast<size_t>(n) >= size) return CGNSSStatusRefused;
  std::memcpy(values.name, name, length + 1);
  // The selector records which band the form filled, L1 for GB1 and L2 for GB2.
  selector = l1 ? CGNSSReceiverManager::kSetL1Bias : CGNSSReceiverManager::kSetL2Bias;
  return CGNSSStatusOk;
}

CommandStatus OnCommandRCP(CGNSSPortStream& port, CommandRecord& record) {
  // Replies are acknowledged without action, queries go to RcpQuery and sets go to RcpSet. Any
  // other mode is refused.
  if (record.mode == kCommandModeReply) return CGNSSStatusOk;
  if (record.mode == kCommandModeQuery) return RcpQuery(port, record);
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  return RcpSet(record);
}
