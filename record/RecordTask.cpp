#include "record/RecordTask.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "record/MassStorage.h"
#include "record/StorageManager.h"
#include "runtime/EventMask.h"
#include "runtime/Kernel.h"
#include "runtime/Trace.h"

namespace {

RecordTaskHooks g_hooks;

// The log volume, shared with the daily log's hooks; replaced and read under the lock.
std::mutex g_logVolumeLock;
std::unique_ptr<CGNSSMassStorage> g_logVolume;

}  // namespace

void SetRecordTaskHooks(const RecordTaskHooks& hooks) { g_hooks = hooks; }

bool LogVolumeReadyPath(char* out, size_t size) {
  std::lock_guard<std::mutex> guard(g_logVolumeLock);
  if (g_logVolume == nullptr || !g_logVolume->IsMounted() || size == 0) return false;
  const std::string name = g_logVolume->GetName();
  if (name.empty() || name.size() >= size) return false;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return true;
}

CGNSSStatus LogVolumeReserveSpace(uint32_t bytes) {
  std::lock_guard<std::mutex> guard(g_logVolumeLock);
  if (g_logVolume == nullptr) return CGNSSStatusFailed;
  return g_logVolume->ReserveSpace(static_cast<double>(bytes));
}

cTask_record::cTask_record() : cTask(kRecordTaskId, "Record", 200.0, 0, 30000) {}

cTask_record::~cTask_record() { DropLogVolume(); }

void cTask_record::DropLogVolume() {
  std::lock_guard<std::mutex> guard(g_logVolumeLock);
  g_logVolume.reset();
}

bool cTask_record::StartMedia() {
  GetSdCardManager()->OnChange(false);
  // The settling wait ends early on a stop, which stays pending for the loop.
  CGNSSEventMask got;
  if (WaitEvents(CGNSSEventMask::FromBit(CGNSSEventStop), kRecordStartWaitMs, got) == CGNSSStatusOk &&
      got.Has(CGNSSEventStop)) {
    return false;
  }
  GetUsbManager()->OnChange(true);
  TracePrintf("\r\nLoad Drive mass storage done\n");
  if (CGNSSMassStorage* internal = GetMassStorage(kVolumeInternal)) internal->Mount();
  {
    std::lock_guard<std::mutex> guard(g_logVolumeLock);
    g_logVolume.reset();
    g_logVolume = std::make_unique<CGNSSMassStorage>(kVolumeLog, kLogVolumeName, kMountStorageDisk, "vfat");
    if (!g_logVolume->IsRegistered() || g_logVolume->Mount() != CGNSSStatusOk ||
        g_logVolume->CreateDirectory() != CGNSSStatusOk) {
      TracePrintf("Log volume not ready\n");
      g_logVolume.reset();
    }
  }
  if (g_hooks.logVolumeReady != nullptr) g_hooks.logVolumeReady();
  return true;
}

uint32_t cTask_record::Run() {
  Init();
  GetSdCardManager()->SetOwnerTask(kRecordTaskId);
  GetUsbManager()->SetOwnerTask(kRecordTaskId);
  if (StartMedia()) {
    CGNSSEventMask mask = CGNSSEventMask::FromBit(CGNSSEventStop);
    mask.Set(CGNSSEventSdCardChange).Set(CGNSSEventUsbChange);
    for (;;) {
      CGNSSEventMask got;
      if (WaitEvents(mask, CGNSSWaitInfinite, got) != CGNSSStatusOk) continue;
      if (got.Has(CGNSSEventStop)) break;
      if (got.Has(CGNSSEventSdCardChange)) GetSdCardManager()->OnChange(true);
      if (got.Has(CGNSSEventUsbChange)) GetUsbManager()->OnChange(true);
    }
  }
  GetSdCardManager()->SetOwnerTask(0);
  GetUsbManager()->SetOwnerTask(0);
  return 0;
}

cTask* CreateRecordTask() { return new cTask_record(); }
