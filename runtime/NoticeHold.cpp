#include "runtime/NoticeHold.h"

#include <array>

#include "runtime/MailBox.h"
#include "runtime/Task.h"

namespace {

struct HeldNotice {
  bool mail = false;
  uint32_t id = 0;  // mailbox or task
  uint32_t code = 0;
  uint32_t param = 0;
};

constexpr size_t kHeldNotices = 8;

struct NoticeList {
  int depth = 0;
  size_t count = 0;
  std::array<HeldNotice, kHeldNotices> notices;
};

thread_local NoticeList t_held;

void Send(const HeldNotice& notice) {
  if (notice.mail) {
    if (cMailBox* box = GetMailBox(notice.id)) SendMail(box, notice.code, notice.param, 0, nullptr);
  } else if (cTask* task = GetTask(notice.id)) {
    task->Signal(notice.code);
  }
}

void SendHeld() {
  // Taken off the list first, so that nothing a sending does can change them.
  const std::array<HeldNotice, kHeldNotices> notices = t_held.notices;
  const size_t count = t_held.count;
  t_held.count = 0;
  for (size_t i = 0; i < count; ++i) Send(notices[i]);
}

bool Hold(const HeldNotice& notice) {
  if (t_held.depth == 0) return false;
  // Full: the older ones go first, so that the order stays.
  if (t_held.count == kHeldNotices) SendHeld();
  t_held.notices[t_held.count++] = notice;
  return true;
}

}  // namespace

cNoticeHold::cNoticeHold() { ++t_held.depth; }

cNoticeHold::~cNoticeHold() {
  if (--t_held.depth == 0) SendHeld();
}

bool HoldNoticeMail(uint32_t mailboxId, uint32_t code, uint32_t param) {
  return Hold({true, mailboxId, code, param});
}

bool HoldNoticeSignal(uint32_t taskId, uint32_t event) { return Hold({false, taskId, event, 0}); }
