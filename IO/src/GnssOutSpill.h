// What the board's read task hands the Gnssout task, kept in order when the
// Gnssout mailbox is full.
//
// Mailbox 13 holds five mails, and the board sends its navigation records in
// one burst when they are switched on (a hundred notices and more). The read
// task must neither lose them nor stop reading the board's line while the
// Gnssout task is kept from the processor: a mail that finds the mailbox full
// waits here, in a fixed queue, and goes in before any newer one as room
// comes. Room is looked for at every post (the board sends every epoch),
// right after a mail is kept, and by the Gnssout task after each mail it
// took. Only when the queue itself is full does a post wait, up to
// kFullWaitMs of the service's time (not past the service's stop), for the
// mailbox to take its oldest mail; a mail that then finds no room is
// dropped, with the mailbox's alarm.
//
// Fixed capacity, no allocation after construction. Thread-safe: any thread
// posts; the mailbox's receiver drains without ever waiting for a poster.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/MailBox.h"
#include "runtime/Status.h"

class CGNSSGnssOutSpill {
 public:
  CGNSSGnssOutSpill() = default;
  virtual ~CGNSSGnssOutSpill() = default;
  CGNSSGnssOutSpill(const CGNSSGnssOutSpill&) = delete;
  CGNSSGnssOutSpill& operator=(const CGNSSGnssOutSpill&) = delete;

  static constexpr uint32_t kCapacity = 128;
  static constexpr uint32_t kFullWaitMs = 200;

  // Posts `mail` to `mailbox` after every mail kept before it: 0 when it is
  // queued in the mailbox or kept here, else the mailbox's refusal (the mail
  // dropped).
  CGNSSStatus Post(cMailBox& mailbox, const CGNSSMail& mail);
  // Moves the kept mails of `mailbox` into it while it has room. Never
  // waits: when a poster holds the queue, that poster moves them. For the
  // mailbox's receiver, after each mail it took.
  void Drain(cMailBox& mailbox);
  // Mails kept now (any mailbox).
  uint32_t Kept() const { return m_count.load(std::memory_order_acquire); }
  // Drops every kept mail.
  void Clear();

 protected:
  // Called with the queue held when a mail found the mailbox full and is
  // about to be kept: the receiver may run meanwhile (tests step in here).
  virtual void Keeping() {}

 private:
  // Under m_lock: moves the kept mails into the mailbox while it has room.
  void DrainLocked(cMailBox& mailbox);
  void Pop();

  std::mutex m_lock;
  cMailBox* m_mailbox = nullptr;  // the mailbox the kept mails are for
  std::array<CGNSSMail, kCapacity> m_mails{};
  uint32_t m_head = 0;
  std::atomic<uint32_t> m_count{0};
};

// The one queue of mailbox 13 (the board's read tasks post through it).
CGNSSGnssOutSpill& GnssOutSpill();
