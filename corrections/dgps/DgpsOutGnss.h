// The "DgpsOutGNSS" task (task 22, mailbox 12): writes each correction that
// the Dgps in task forwards to the GNSS board on port 'G', as it came or,
// from the backup-base port or the heading port, wrapped in a message 4095
// sub-type 6 frame (data type 25, every byte + 2).
//
// Every correction goes to the port in one write, so that its bytes never
// mix with a board command on the line the board reads both from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/MailBox.h"
#include "runtime/Task.h"

inline constexpr uint32_t kDgpsOutGnssTaskId = 22;
inline constexpr uint32_t kDgpsWrappedDataType = 25;
inline constexpr uint8_t kDgpsWrappedTransform = 2;
inline constexpr size_t kDgpsOutBufferSize = 2048;

// Where the task writes: port 'G' of the port table, or a test's writer.
class CDgpsBoardPort {
 public:
  virtual ~CDgpsBoardPort() = default;
  // True when the board's stream exists and is open.
  virtual bool IsOpen() = 0;
  // Writes one message; the number of bytes the port took.
  virtual size_t Write(const uint8_t* data, size_t length) = 0;
};

class CDgpsOutGnss {
 public:
  explicit CDgpsOutGnss(CDgpsBoardPort& board);

  // The fields of a started task: 'G', 'N', 'N', base mode 0, both groups unread.
  void Init();
  // Rereads groups 13 and 56 while they report a change.
  void RefreshMode();
  // One mail: false for the stop code.
  bool HandleMail(const CGNSSMail& mail);
  // Writes one message to the board, wrapped when it comes from the backup-base
  // or heading port; the length written (0: nothing). A message the port
  // does not take whole is counted and logged.
  size_t SendToBoard(uint8_t sourcePort, const uint8_t* data, size_t length);

  uint8_t BaseMode() const { return m_baseMode; }
  uint8_t BackupPort() const { return m_backupPort; }
  uint8_t HeadingPort() const { return m_headingPort; }

 private:
  struct Monitor {
    bool seen = false;
    uint32_t count = 0;
    uint32_t instance = 0;
  };

  CDgpsBoardPort& m_board;
  uint8_t m_boardPort = 'G';
  uint8_t m_baseMode = 0;
  uint8_t m_backupPort = 'N';
  uint8_t m_headingPort = 'N';
  Monitor m_mode;     // group 13
  Monitor m_heading;  // group 56
  uint32_t m_lost = 0;  // messages the board's line did not take whole
  uint8_t m_buffer[kDgpsOutBufferSize] = {};
};

class cTask_dgps_out_GNSS : public cTask {
 public:
  cTask_dgps_out_GNSS();
  ~cTask_dgps_out_GNSS() override;
  uint32_t Run() override;
};

// The factory of task 22 for the receiver's worker table.
cTask* CreateDgpsOutGnssTask();
