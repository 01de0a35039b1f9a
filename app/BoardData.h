// The receiver's board data: what the GNSS board reports on port 'G' and
// where it is kept. One object holds the epoch store (gl_EpochStore) with its
// intake, the message 4095 codec and its record, the satellite tables, the
// observation buffer with the measurement being decoded, and the record timer.
//
// The receiver's decode services forward their board-data steps to the
// methods of the same names here; they all run on port G's read task, the
// one writer of the store, the tables and the buffer. Readers on other tasks
// go through the stores' own locks (EpochStore.h, SatTables.h,
// ObservationBuffer.h).
//
// InstallBoardDataHooks creates the object and joins it to the board
// supervision (configuration run, newest epoch, store reset, record timer)
// and to the board configuration (identity, port-G settings);
// RemoveBoardDataHooks undoes both. Install before the ports open.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "IO/src/DecodeServices.h"
#include "config/ParamTable.h"
#include "corrections/Msg4095Codec.h"
#include "corrections/Msg4095Record.h"
#include "gnss/EpochStore.h"
#include "gnss/EpochStoreIntake.h"
#include "gnss/Measurement.h"
#include "gnss/MotionEstimator.h"
#include "gnss/ObservationBuffer.h"
#include "gnss/RecordTimer.h"
#include "gnss/SatTables.h"
#include "runtime/BitStream.h"

// Mailbox of the navigation and measurement notices, and its codes.
inline constexpr uint32_t kBoardDataNoticeMailBox = 17;
inline constexpr uint32_t kBoardDataNoticeEpoch = 1;

// Satellite systems of a message 4095 satellite view (its `code3`) that make
// up the second constellation group; the other systems form the first.
inline constexpr uint32_t kSecondGroupSystems = (1u << 6) | (1u << 7);

// The epoch intake's view of the receiver, the port streams and the
// configuration store.
class CGNSSReceiverIntakeHost final : public CGNSSEpochIntakeHost {
 public:
  bool BoardResetPending() override;
  uint8_t ModelCode() override;
  bool IsBoardTypeIn(uint8_t mask) override;
  const char* BoardCode() override;
  void PostBoardStatus(uint8_t status) override;
  void SetBoardOutputAllowed() override;
  bool GetWriteSafe(bool& flag) override;
  void SetWriteSafe(bool flag) override;
  bool KelpOutputsChanged() override;
  bool KelpPvtOutputOn(uint32_t element) override;

  // The output-allowed flag of port G (set once the board sends PVT outside
  // a reset) and the write-safe flag of port D (enough satellites used for
  // writing raw data), as the intake keeps them.
  bool BoardOutputAllowed() const { return m_outputAllowed.load(std::memory_order_acquire); }
  bool PortDWriteSafe() const { return m_writeSafe.load(std::memory_order_acquire); }
  void ClearBoardOutputAllowed() { m_outputAllowed.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_outputAllowed{false};
  std::atomic<bool> m_writeSafe{false};
  // Starts away from any count the store hands out, so that the first look
  // reports a change.
  CGNSSChangeCount m_kelpTracker{UINT32_MAX, UINT32_MAX};
};

class CGNSSReceiverBoardData {
 public:
  // Creates the epoch store and makes it gl_EpochStore.
  CGNSSReceiverBoardData();
  // Clears gl_EpochStore when it is this object's store.
  ~CGNSSReceiverBoardData();
  CGNSSReceiverBoardData(const CGNSSReceiverBoardData&) = delete;
  CGNSSReceiverBoardData& operator=(const CGNSSReceiverBoardData&) = delete;

  // ---- message 4095 and the epoch store ------------------------------------
  // Decodes one message 4095 frame into the kept record; true with `out`
  // filled (its payload points into the record until the next decode).
  bool DecodeMsg4095(const uint8_t* body, uint32_t length, CGNSSMsg4095Summary& out);
  // Hands the last decoded record to the intake with the board message
  // code: 0, or 33 when the PVT message is not to be passed on. Nothing is
  // handed on (33) when the last decode failed.
  uint32_t OnEpochMessage(uint32_t code);
  void CurrentEpochTime(uint32_t words[2]);
  // After a PVT message: true when the intake stored an attitude record,
  // with its time in `words` (as CurrentEpochTime).
  bool AttitudeStored(uint32_t words[2]);
  uint8_t CurrentEpochSlot();
  bool SystemTimeStamping();
  void SetSystemTimeStamping(bool on) { m_timeStamping.store(on, std::memory_order_relaxed); }

  // ---- measurements ----------------------------------------------------------
  // Decodes an MPC message into the kept measurement; `extra` is the number
  // of measurements of the same epoch still to follow.
  bool DecodeMpc(const uint8_t* message, uint32_t length, uint32_t& extra);
  // Adds the kept measurement to the observation buffer: 25 when a new epoch
  // began before the last one ended (the pending epochs were pushed; call
  // again to add it), else the buffer's status. Sets the epoch-ready flags
  // of the constellations whose epochs were pushed.
  CGNSSStatus PutEpoch(uint32_t extra);
  uint8_t EpochReadyFlags();
  void ClearEpochReadyFlags();
  // The observation buffer's number of the last completed epoch.
  uint32_t LastEpochNumber() const { return m_observations->LastEpochNumber(); }

  // ---- navigation records ------------------------------------------------------
  // Parses SNV, SNG, SNW, SAL, SAG, SAW or ION (board codes 46 to 52) and
  // stores it in the satellite tables; true with the record's satellite
  // index (0 for ION).
  bool StoreNavigation(uint32_t code, const uint8_t* message, uint32_t length, uint32_t& identifier);

  // ---- reset ---------------------------------------------------------------------
  // The board restarts: the epoch store emptied and the next configuration
  // run made full.
  void ResetEpochStore();

  // ---- what the other subsystems read ----------------------------------------------
  CGNSSEpochStore& Store() { return m_store; }
  CGNSSEpochIntake& Intake() { return m_intake; }
  CGNSSReceiverIntakeHost& Host() { return m_host; }
  CGNSSSatTables& SatTables() { return *m_satTables; }
  CGNSSObservationBuffer& Observations() { return *m_observations; }
  CGNSSRecordTimer& RecordTimer() { return m_recordTimer; }
  CGNSSMotionEstimatorHolder& MotionEstimator() { return m_motionEstimator; }
  const CGNSSMsg4095Record& LastRecord() const { return *m_record; }

 private:
  CGNSSEpochStore m_store;
  CGNSSReceiverIntakeHost m_host;
  CGNSSEpochIntake m_intake{m_store, m_host};

  CGNSSBitStream m_stream;
  CGNSSMsg4095Codec m_codec;
  std::unique_ptr<CGNSSMsg4095Record> m_record;  // 10 KB: kept off the read task's stack
  bool m_recordValid = false;

  std::unique_ptr<CGNSSSatTables> m_satTables;
  std::unique_ptr<CGNSSObservationBuffer> m_observations;
  CGNSSMeasurement m_measurement;
  uint8_t m_seenSystems = 0;                 // epoch-ready bits of the epoch being filled
  std::atomic<uint8_t> m_epochReady{0};
  std::atomic<bool> m_timeStamping{false};

  CGNSSRecordTimer m_recordTimer;
  CGNSSMotionEstimatorHolder m_motionEstimator;
};

// The receiver's board data, or null before InstallBoardDataHooks and after
// RemoveBoardDataHooks.
CGNSSReceiverBoardData* GetBoardData();

// Creates the board data (when there is none) and installs the supervision
// and board configuration hooks, and the board identity from gl_Receiver.
// Not thread-safe: call before the tasks and ports start.
void InstallBoardDataHooks();
// Removes the hooks and deletes the board data (after the tasks ended).
void RemoveBoardDataHooks();
