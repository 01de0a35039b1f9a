// The receiver's side of the decoding of received messages: what the port
// layer asks of the antenna and receiver tables, and the table steps of the
// board's life (its start, its identification, the end of the service).
#pragma once

#include "IO/src/DecodeServices.h"

// The services the receiver installs with SetDecodeServices. The board data
// steps (message 4095, epochs, measurements, navigation, sensor values)
// answer "not available" until the epoch store is joined to them.
class CGNSSReceiverDecodeServices : public CGNSSDecodeServices {
 public:
  bool DecodeMsg4095(const uint8_t* body, uint32_t length, CGNSSMsg4095Summary& out) override;
  uint32_t OnEpochMessage(uint32_t code) override;
  void CurrentEpochTime(uint32_t words[2]) override;
  bool AttitudeStored(uint32_t words[2]) override;
  uint8_t CurrentEpochSlot() override;
  bool SystemTimeStamping() override;
  bool DecodeMpc(const uint8_t* message, uint32_t length, uint32_t& extra) override;
  CGNSSStatus PutEpoch(uint32_t extra) override;
  uint8_t EpochReadyFlags() override;
  void ClearEpochReadyFlags() override;
  uint32_t LastEpochNumber() override;
  bool StoreNavigation(uint32_t code, const uint8_t* message, uint32_t length, uint32_t& identifier) override;
  void SetSensorValue(CGNSSSensorValue which, double value) override;

  // The board's size announcement of a list, and one line of it.
  void SetTableMax(bool antenna, int32_t count, bool user) override;
  void AddListRecord(bool antenna, const char* line) override;
};

// Installs the receiver's decode services (before the ports open).
void InstallReceiverDecodeServices();
// Removes them and deletes the antenna and receiver tables (end of the service).
void RemoveReceiverDecodeServices();

// The board announced a start: both tables check the board's lists again at
// its next identification.
void ClearBoardTableChecks();
// The board has identified itself: both tables keep their file when it
// matches the board's firmware, otherwise ask the board for its list.
void CheckBoardTables();
