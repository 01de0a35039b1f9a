/*
 * Serves the port layer's decode requests by forwarding the board-data ones to the object returned
 * by GetBoardData, with a fixed "not available" answer (false, zero or CGNSSStatusNotImplemented)
 * when there is none. The list requests go to the antenna or the receiver table, chosen by their
 * flag. A single static instance is handed to SetDecodeServices on install and withdrawn on
 * removal, just before both tables are destroyed.
 */
#include "app/ReceiverDecodeServices.h"

#include <cstring>

#include "app/BoardData.h"
#include "gnss/AntennaTable.h"
#include "gnss/BoardTable.h"
#include "gnss/ReceiverTable.h"

namespace {

// The one instance whose address SetDecodeServices receives; it lives for the whole program, so
// the pointer stays valid until removal.
CGNSSReceiverDecodeServices g_services;

// true selects the antenna table, false the receiver table.
CGNSSBoardTable* Table(bool antenna) {
  if (antenna) return GetAntennaTable();
  return GetReceiverTable();
}

}  // namespace

// ---- board data: forwarded to the receiver's board data object -----------------

bool CGNSSReceiverDecodeServices::DecodeMsg4095(const uint8_t* body, uint32_t length, CGNSSMsg4095Summary& out) {
  // Looked up again on each call, so the object can appear after install; while it is null the
  // call answers false.
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr && data->DecodeMsg4095(body, length, out);
}
uint32_t CGNSSReceiverDecodeServices::OnEpochMessage(uint32_t code) {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr ? data->OnEpochMessage(code) : 0;
}
void CGNSSReceiverDecodeServices::CurrentEpochTime(uint32_t words[2]) {
  if (CGNSSReceiverBoardData* data = GetBoardData()) {
    data->CurrentEpochTime(words);
    return;
  }
  // With no board data both words are zeroed, so the caller never reads unset values.
  words[0] = 0;
  words[1] = 0;
}
bool CGNSSReceiverDecodeServices::AttitudeStored(uint32_t words[2]) {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr && data->AttitudeStored(words);
}
uint8_t CGNSSReceiverDecodeServices::CurrentEpochSlot() {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr ? data->CurrentEpochSlot() : 0;
}
bool CGNSSReceiverDecodeServices::SystemTimeStamping() {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr && data->SystemTimeStamping();
}
bool CGNSSReceiverDecodeServices::DecodeMpc(const uint8_t* message, uint32_t length, uint32_t& extra) {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr && data->DecodeMpc(message, length, extra);
}
CGNSSStatus CGNSSReceiverDecodeServices::PutEpoch(uint32_t extra) {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr ? data->PutEpoch(extra) : CGNSSStatusNotImplemented;
}
uint8_t CGNSSReceiverDecodeServices::EpochReadyFlags() {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr ? data->EpochReadyFlags() : 0;
}
uint32_t CGNSSReceiverDecodeServices::LastEpochNumber() {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr ? data->LastEpochNumber() : 0;
}
void CGNSSReceiverDecodeServices::ClearEpochReadyFlags() {
  if (CGNSSReceiverBoardData* data = GetBoardData()) data->ClearEpochReadyFlags();
}
bool CGNSSReceiverDecodeServices::StoreNavigation(uint32_t code, const uint8_t* message, uint32_t length,
                                                  uint32_t& identifier) {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr && data->StoreNavigation(code, message, length, identifier);
}
void CGNSSReceiverDecodeServices::SetSensorValue(CGNSSSensorValue /*which*/, double /*value*/) {}

// ---- antenna and receiver tables ----------------------------------------------------

void CGNSSReceiverDecodeServices::SetTableMax(bool antenna, int32_t count, bool user) {
  // The user flag reaches the table as 1 or 0.
  if (CGNSSBoardTable* table = Table(antenna)) table->SetTableMax(count, user ? 1 : 0);
}

void CGNSSReceiverDecodeServices::AddListRecord(bool antenna, const char* line) {
  // A null line is dropped. The length passed is strlen, without the terminator: "ABC" gives 3.
  if (line == nullptr) return;
  if (CGNSSBoardTable* table = Table(antenna)) {
    table->AddGnssRecord(line, static_cast<uint32_t>(std::strlen(line)));
  }
}

void InstallReceiverDecodeServices() { SetDecodeServices(&g_services); }

void RemoveReceiverDecodeServices() {
  // The services are detached before the tables they forward to are deleted.
  SetDecodeServices(nullptr);
  DestroyAntennaTable();
  DestroyReceiverTable();
}

void ClearBoardTableChecks() {
  // Zero marks both tables unchecked, so CheckBoardTables compares them with the board again.
  GetAntennaTable()->SetChecked(0);
  GetReceiverTable()->SetChecked(0);
}

void CheckBoardTables() {
  GetAntennaTable()->CheckGNSS();
  GetReceiverTable()->CheckGNSS();
}
