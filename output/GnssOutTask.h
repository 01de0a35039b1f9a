// The "Gnssout" task (task 18, mailbox 13): hands what the GNSS board sends
// on port G to every port that asked for it, at that port's period. It
// encodes the measurement epochs of the observation buffer as MPC messages,
// passes the board's DPC, PBN and KELP messages on whole, rebuilds the
// navigation-data sentences from the satellite tables, writes the SBAS data
// text and the board's event sentences, and keeps the site occupation that
// the OCC command sets.
//
// `CGnssOutput` is the task's whole state and logic, driven one mail at a
// time; `cTask_gnss_out_1` runs it on the task's thread. Per-mail work uses
// only the object's own fixed buffers.
#pragma once

#include <cstdint>
#include <memory>

#include "config/ParamTable.h"
#include "corrections/Msg4095Codec.h"
#include "corrections/Msg4095Record.h"
#include "corrections/Msg4095StationEncoder.h"
#include "gnss/Measurement.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

class CGNSSObservationBuffer;
class CGNSSSatTables;
class CGNSSStationDescription;
class CGNSSStream;

inline constexpr uint32_t kGnssOutTaskId = 18;
inline constexpr uint32_t kGnssOutMailBox = 13;

// Mail codes of mailbox 13.
enum GnssOutMailCode : uint32_t {
  kGnssOutNotice = 0,         // {u32 data kind, u32 flag, u32 satellite index}
  kGnssOutBoardMessage = 1,   // {u32 message id, u32 skip, u32 length, bytes}
  kGnssOutOccupation = 2,     // a CGnssOccupation
  kGnssOutOccupationQuery = 3,  // param: the asking port letter
  kGnssOutStation = 4,         // the station blocks
  kGnssOutStationKind21 = 5,   // the antenna heights
  kGnssOutTransducers = 6,     // payload: transducer records (CGNSSMsg4095Transducer)
  kGnssOutSensors = 7,         // the meteorological sensors
  kGnssOutEvent = 8,          // {u32 event-list instance, u32 unused, u32 length, sentence}
  kGnssOutBoardStatus = 9,
  kGnssOutStop = 255,
};

// The site occupation that the OCC command sets (its kind-23 frame reports
// the same record).
using CGnssOccupation = CGNSSSiteOccupation;

// Where the task finds the receiver's board data, which the receiver creates
// after its tasks: looked up on every use, null while there is none.
struct CGnssOutSources {
  CGNSSObservationBuffer* (*observations)() = nullptr;
  const CGNSSSatTables* (*satTables)() = nullptr;
};
void SetGnssOutSources(const CGnssOutSources& sources);
// The satellite tables of the sources, or null.
const CGNSSSatTables* GnssOutSatTables();

// Output lists of the task, in the order of their table.
enum GnssOutList : uint32_t {
  kListMpc = 0,
  kListDpc,
  kListPbn,
  kListKelpMes,
  kListKelpDat,
  kListKelpPvt,
  kListKelpEvt,
  kListKelpAtr,
  kListKelpRnx,
  kListSnv,
  kListSng,
  kListSnw,
  kListSal,
  kListSag,
  kListSaw,
  kListIon,
  kListSbd,
  kListKelpNav,
  kGnssOutLists,
};

class CGnssOutput {
 public:
  static constexpr uint32_t kEntries = 20;
  static constexpr uint32_t kPortEntries = 11;  // A B C D E F I M S U R; then clients 1-9
  static constexpr uint32_t kEventEntries = 23;
  static constexpr uint32_t kEventPortEntries = 14;
  static constexpr uint32_t kBlockBytes = 2048;
  static constexpr uint32_t kMaxBoardMessage = 1472;

  CGnssOutput();
  ~CGnssOutput();
  CGnssOutput(const CGnssOutput&) = delete;
  CGnssOutput& operator=(const CGnssOutput&) = delete;

  // Takes the settings when they changed, then acts on the mail: false for
  // the stop code.
  bool HandleMail(const CGNSSMail& mail);

  // The writes of one list go to every due port with the bit of its client
  // slot, then once to port I with the bits of the due clients ORed.
  // `OutputToPort` writes only while the stream's write gates are both open.
  static int32_t OutputToPort(uint8_t letter, uint32_t bits, const void* data, uint32_t length);

  // The centisecond count of a time of `seconds`, as the due test takes it.
  static uint32_t Centiseconds(double seconds);

  // ---- what tests look at ---------------------------------------------------
  uint32_t Period(uint32_t list, uint32_t entry) const { return m_lists[list][entry].value; }
  bool Due(uint32_t list, uint32_t entry) const { return m_lists[list][entry].due != 0; }
  uint8_t Letter(uint32_t list, uint32_t entry) const { return m_lists[list][entry].letter; }
  uint32_t ClientSlot(uint32_t list, uint32_t entry) const { return m_lists[list][entry].client; }
  bool Msg4095Output() const { return m_msg4095Output != 0; }
  bool Msg4095PortFlag(uint32_t entry) const { return m_portFlags[entry] != 0; }
  const CGnssOccupation& CurrentOccupation() const { return m_current; }
  const CGnssOccupation& PreviousOccupation() const { return m_previous; }
  const CGNSSStationDescription& Description() const { return *m_description; }

 private:
  struct Entry {
    uint32_t value = 0;  // period in centiseconds (0 off), or 1/0 for switch lists
    uint8_t due = 0;
    uint8_t letter = 0;
    uint32_t client = 0;
  };
  struct EventEntry {
    uint8_t enabled = 0;
    uint8_t letter = 0;
    uint32_t client = 0;
  };
  struct Tracker {
    bool seen = false;
    CGNSSChangeCount count;
  };

  // Reads the changed output settings; returns the entries the station
  // blocks went to meanwhile (a start of their output), bit n for entry n.
  uint32_t Reconfigure();
  bool Changed(uint32_t group, Tracker& tracker);
  void ReadRawOutputs();
  void ReadKelpOutputs();
  void ReadEventOutputs();

  // Marks the entries of a timed list due at time t (seconds).
  void DueTest(uint32_t list, double t);
  // Copies each switch value into its due flag; true when any is on.
  bool MarkSwitches(uint32_t list);
  // Writes to the due entries of a list; `clear` clears the flags it serves.
  void SendToList(uint32_t list, const void* data, uint32_t length, bool clear);

  void OnNotice(const CGNSSMail& mail);
  // A completed measurement epoch of the notice's kind; `number` is its
  // observation-buffer number (0: the newest epoch), `noticeTime` its time
  // as the notice gives it (seconds of week; negative: none given).
  void OnMeasurementEpoch(uint32_t kind, uint32_t number, double noticeTime);
  void OnNavigation(uint32_t kind, uint32_t satellite);
  void OnBoardMessage(const CGNSSMail& mail);
  void SendSbasText(const uint8_t* message, uint32_t length);
  void OnEvent(const CGNSSMail& mail);
  void OnOccupation(const CGNSSMail& mail);
  void ReplyOccupation(uint8_t letter) const;
  void OnBoardStatus() const;
  void OnTransducers(const CGNSSMail& mail);

  // Station blocks: one kind to the ports whose KELP RNX output is on, while
  // the message-4095 output flag is set; the whole sequence of code 4. With
  // `to` (bit n for entry n), only to those of them.
  static constexpr uint32_t kAllEntries = (1u << kEntries) - 1;
  void SendStationBlock(uint32_t kind, uint32_t to = kAllEntries);
  // Without `askNavData`, the board is not asked for its navigation data
  // (the new file's own mail asks, once).
  void SendStationBlocks(uint32_t to = kAllEntries, bool askNavData = true);
  // A new raw file on a storage port (a recording's first, a split's next,
  // a ring's next) holds the writes taken for it until this task began it
  // (BeginRecordFile): each such file is begun with the station blocks
  // before any other byte of this task goes there, whatever mail comes
  // first, and the held writes follow them. The entries begun (bit n for
  // entry n).
  uint32_t BeginNewFiles();
  // The entries whose storage port's open file this task began, so that the
  // new file's own mail sends them no blocks again.
  uint32_t EntriesOfBegunFiles() const;
  // Whether the epoch `number` of time t (seconds) would have gone out: an
  // MPC entry due at t on a port that takes output (a storage port: when its
  // recording takes that epoch, RecordTakesEpoch).
  bool EpochWouldGoOut(double t, uint32_t number) const;
  // A meteorological sensor is powered and a KELP ATR output is on.
  bool SensorCondition();

  Entry m_lists[kGnssOutLists][kEntries];
  EventEntry m_events[2][kEventEntries];
  uint8_t m_portFlags[kEntries] = {};
  // The RNX start counts of each entry at the last reading (OutputStarts).
  uint32_t m_rnxStarts[kEntries] = {};
  uint8_t m_msg4095Output = 0;
  bool m_stationBlocksDue = false;  // the output flag went from 0 to 1
  // Entries whose KELP RNX output started while the output flag stayed set:
  // their own station blocks are due (bit n for entry n).
  uint32_t m_stationBlocksEntries = 0;
  Tracker m_rawTracker;    // group 4
  Tracker m_kelpTracker;   // group 3
  Tracker m_eventTracker;  // group 8

  CGNSSMeasurementEpoch m_base;
  CGNSSMeasurementEpoch m_appended;
  CGNSSMeasurementEpoch m_masked;
  uint8_t m_epochBytes[CGNSSMeasurementEpoch::kCapacity * CGNSSMeasurement::kMpcLength];
  uint32_t m_epochLength = 0;
  // Measurement epochs whose notice came after the queues had dropped them
  // (the task ran behind the decoding by more than the queues hold): counted,
  // the first of each run logged.
  uint64_t m_epochsNotHeld = 0;
  bool m_losingEpochs = false;
  // The raw file number that each entry's storage port had when this task
  // began its file (0: none).
  uint32_t m_begunFile[kPortEntries] = {};

  CGnssOccupation m_current;
  CGnssOccupation m_previous;

  // The SBAS data pages of board message 84 are read with a codec of the
  // task's own.
  CGNSSBitStream m_stream;
  CGNSSMsg4095Codec m_codec;
  std::unique_ptr<CGNSSMsg4095Record> m_record;

  std::unique_ptr<CGNSSStationDescription> m_description;
  std::unique_ptr<CGNSSMsg4095Encoder> m_encoder;
  uint8_t m_frame[CGNSSMsg4095Encoder::kBufferSize];
};

class cTask_gnss_out_1 : public cTask {
 public:
  cTask_gnss_out_1();
  ~cTask_gnss_out_1() override;
  uint32_t Run() override;

 private:
  std::unique_ptr<CGnssOutput> m_output;
};

// The factory of task 18 for the receiver's worker table.
cTask* CreateGnssOutTask();
