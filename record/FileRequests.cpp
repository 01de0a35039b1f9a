// File list, removals and name checks of a recording volume.
#include "record/FileRequests.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "record/FileCopies.h"
#include "record/AtlRecording.h"
#include "record/MassStorageIO.h"
#include "record/RecordSupport.h"
#include "record/RecordTask.h"
#include "record/SessionIO.h"
#include "record/Script.h"
#include "runtime/Directory.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

using record_support::kUnixEpochTicks;

namespace {

constexpr size_t kRawNameLength = 12;
constexpr size_t kDailyLogNameLength = 12;  // "YYYYMMDD.log"
// Both the list answer and a removal by index read this oldest-first table of up to 100 files, so
// index n of the list names the same file as index n of a removal. kListPerAnswer caps the entries
// in one FLS answer.
constexpr uint32_t kListLimit = 100;
constexpr uint32_t kListPerAnswer = 10;
// 100 ns steps between 1601-01-01 and 1970-01-01.
// Seconds between 1970-01-01 and the GNSS epoch 1980-01-06.
constexpr int64_t kGnssEpochUnix = 315964800;

constexpr const char* kInternalRawFolder = "/Storage Disk/GNSS Raw Data";

const char* const kPostProcessingFolders[] = {"vd_tp", "vd_tpdec", "vd_tp_rin", "vd_tpdec_rin"};

// Only the length, the first letter and the dot's place are checked; the other characters may be
// anything.
bool IsRawDataName(const char* name) {
  return std::strlen(name) == kRawNameLength && (name[0] == 'G' || name[0] == 'g') && name[8] == '.';
}

bool HoldsPostProcessingFolder(const char* text) {
  // "vd_tp" is a part of the three others.
  return std::strstr(text, kPostProcessingFolders[0]) != nullptr;
}

// A null or empty folder gives the volume's own folder; otherwise the folder is appended after a
// '/'.
std::string FolderOf(const CGNSSMassStorage& volume, const char* folder) {
  std::string path = volume.GetName();
  if (folder != nullptr && folder[0] != '\0') path += std::string("/") + folder;
  return path;
}

// The files open elsewhere in the recording: the ATL and NRC files of the
// recording ports, and the session port's file and its D twin.
bool SideFileOpen(const CGNSSStreamIOMassStorage& io, const std::string& path) {
  // A transport with no volume has no side files to match.
  if (io.Volume() == nullptr) return false;
  const std::string atl = io.AtlFileName();
  // The ATL name is relative and is compared under the volume's folder, while the NRC path is
  // compared whole.
  if (!atl.empty() && path == io.Volume()->GetName() + "/" + atl) return true;
  const std::string nrc = io.NrcFilePath();
  return !nrc.empty() && path == nrc;
}

bool OpenForRecording(const CGNSSStreamIOMassStorage& own, const std::string& path) {
  if (SideFileOpen(own, path)) return true;
  // The other recording ports' transports are checked as well; `own` is skipped because it was
  // checked just above.
  for (uint8_t port : {'M', 'S', 'U'}) {
    const auto io = StorageTransport(port);
    if (io && io.get() != &own && SideFileOpen(*io, path)) return true;
  }
  const CGNSSStream* sessionPort = GetStreamByPort('R');
  const auto session =
      sessionPort != nullptr ? std::dynamic_pointer_cast<CGNSSStreamIOSession>(sessionPort->Transport()) : nullptr;
  if (session && session->IsMainFileOpen() && session->Volume() != nullptr) {
    std::string name = session->SessionFileName();
    const std::string folder = session->Volume()->GetName() + "/";
    // An empty session name ends the search, so the first-character replacement below always has a
    // character to replace.
    if (name.empty()) return false;
    if (path == folder + name) return true;
    // The session's D file has the main file's name with its first character replaced by 'D', and
    // it counts only while DFileOpen reports it open.
    name[0] = 'D';
    if (session->DFileOpen() && path == folder + name) return true;
  }
  return false;
}

// The files of this transport that a removal leaves alone: the open raw file
// and its D twin, and while a ring is recorded the ring files.
bool InUse(const CGNSSStreamIOMassStorage& io, const char* name) {
  const std::string raw = io.RawFileName();
  // Without an open raw file, nothing of this transport is in use, ring files included.
  if (raw.empty()) return false;
  if (raw == name) return true;
  std::string twin = raw;
  // The D twin differs from the raw name only in its first character.
  twin[0] = 'D';
  if (twin == name) return true;
  // While a ring is recorded, every name holding "Ring.current" or "Ring.last" is protected,
  // whatever its first letter.
  if (raw.find("Ring.current") != std::string::npos) {
    return std::strstr(name, "Ring.current") != nullptr || std::strstr(name, "Ring.last") != nullptr;
  }
  return false;
}

// A daily log: a file "YYYYMMDD.log" of the log volume's folder, the one
// the log manager writes and purges. Other ".log" files (script logs, a
// dated name in another folder) are files like any other.
bool IsDailyLog(const std::string& folder, const char* name) {
  // Only the log volume's folder, compared exactly, holds daily logs. For example, "12345678.log"
  // there is protected, while "script.log" or "AB345678.log" is not.
  if (folder != kLogVolumeName || std::strlen(name) != kDailyLogNameLength) return false;
  if (std::strcmp(name + kDailyLogNameLength - 4, ".log") != 0) return false;
  return std::all_of(name, name + kDailyLogNameLength - 4, [](char c) { return c >= '0' && c <= '9'; });
}

CGNSSStatus RemoveOne(CGNSSStreamIOMassStorage& io, const CGNSSRemoveRequest& request) {
  CGNSSMassStorage* volume = io.Volume();
  std::string name = request.name;
  const std::string folder = FolderOf(*volume, request.folder);
  // This substring test refuses any folder or name containing "vd_tp", so it covers all four
  // post-processing folders and anything named after them. The answer is the no-such-file status.
  if (HoldsPostProcessingFolder(request.folder) || HoldsPostProcessingFolder(name.c_str())) {
    TracePrintf("Can't remove this folder %s\n", folder.c_str());
    return CGNSSStatusNoSuchFile;
  }
  // An empty name selects a file by its index in the oldest-first table that the file list shows,
  // so index 0 is the oldest raw file. An index outside the table is refused.
  if (name.empty()) {
    std::vector<CGNSSDirEntry> files;
    if (ListRawFilesOldestFirst(folder.c_str(), kListLimit, &files) != CGNSSStatusOk) return CGNSSStatusFailed;
    if (request.index < 0 || static_cast<size_t>(request.index) >= files.size()) return CGNSSStatusRefused;
    name = files[static_cast<size_t>(request.index)].name;
  }
  const std::string path = folder + "/" + name;
  // Folders, links and missing paths all answer no-such-file before any in-use check.
  if (GetPathKind(path.c_str()) != kPathKindFile) return CGNSSStatusNoSuchFile;
  // Daily logs, this transport's open files and files open in other ports or the session fail the
  // request instead of being removed.
  if (IsDailyLog(folder, name.c_str()) || InUse(io, name.c_str()) || OpenForRecording(io, path)) {
    TracePrintf("File %s in use, not removed\n", name.c_str());
    return CGNSSStatusFailed;
  }
  return volume->Remove(name.c_str(), folder.c_str());
}

CGNSSStatus RemoveAll(CGNSSStreamIOMassStorage& io, const CGNSSRemoveRequest& request) {
  CGNSSMassStorage* volume = io.Volume();
  const std::string folder = FolderOf(*volume, request.folder);
  const char* pattern = request.name[0] != '\0' ? request.name : "*.*";
  // Names first, removals after: the listing is not changed under its reader.
  std::vector<std::string> names;
  DirectoryState* listing = OpenDirectory(folder.c_str());
  if (listing == nullptr) return CGNSSStatusFailed;
  while (const char* name = ReadDirectory(listing)) {
    FileInfo info;
    // Entries whose info cannot be read, and anything that is not a plain file, are skipped.
    if (CurrentEntryInfo(listing, &info) != 0 || info.kind != kPathKindFile) continue;
    // Files that do not match, and files the recording uses, are left out silently, so they do not
    // fail the request.
    if (!MatchesPattern(name, pattern) || InUseByRecording(io, folder, name)) continue;
    names.emplace_back(name);
  }
  CloseDirectory(listing);
  // A file that cannot be removed (a link, refused and logged by the files
  // service) fails the request, and every other file still goes.
  CGNSSStatus status = CGNSSStatusOk;
  for (const std::string& name : names) {
    if (volume->Remove(name.c_str(), folder.c_str()) != CGNSSStatusOk) status = CGNSSStatusFailed;
  }
  return status;
}

void SendFileList(CGNSSStreamIOMassStorage& io, const CGNSSFileListRequest& request) {
  // The port field carries the asking port's letter. With no such port, nothing is answered.
  CGNSSStream* asking = GetStreamByPort(static_cast<uint8_t>(request.port));
  if (asking == nullptr) return;
  std::string text;
  // A first index beyond the list is answered with NAK instead of a list.
  if (FormatFileList(*io.Volume(), request.first, &text) != CGNSSStatusOk) {
    asking->SendAnswer("$PQRVR,NAK", 1);
    return;
  }
  asking->SendAnswer(text.c_str(), 1);
}

}  // namespace

bool InUseByRecording(const CGNSSStreamIOMassStorage& io, const std::string& folder, const char* name) {
  // These are the same three checks as in RemoveOne, so removing all files and removing one file
  // protect the same files.
  return IsDailyLog(folder, name) || InUse(io, name) || OpenForRecording(io, folder + "/" + name);
}

// ---------------------------------------------------------------------------
// Names from commands

bool IsPostProcessingFolder(const char* name) {
  // This is an exact match, unlike the substring test that a removal of one file applies.
  return std::any_of(std::begin(kPostProcessingFolders), std::end(kPostProcessingFolders),
                     [name](const char* folder) { return std::strcmp(name, folder) == 0; });
}

bool IsPlainFileName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  // These two names would point at the folder itself or at its parent.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* c = name; *c != '\0'; ++c) {
    // Separators would let a name reach another folder; control bytes are refused as well.
    if (*c == '/' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20) return false;
  }
  return true;
}

bool IsVolumeSubfolder(const char* folder) {
  if (folder == nullptr) return false;
  if (folder[0] == '\0') return true;
  const std::string text(folder);
  size_t start = 0;
  // Each part between slashes must be a plain name, so a leading, trailing or doubled '/' gives an
  // empty part and fails. For example, "a/b" passes and "a/../b" fails on "..".
  for (;;) {
    const size_t slash = text.find('/', start);
    const std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!IsPlainFileName(part.c_str())) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool IsStorageVolumePath(const char* path) {
  if (path == nullptr) return false;
  for (const char* root : {kMountStorageDisk, kMountStorageCard, kMountUsbStorage}) {
    const size_t length = std::strlen(root);
    // The root must be followed by '/' and by something non-empty. IsVolumeSubfolder accepts an
    // empty text, so the second test is what rejects a path ending right after the root's '/'.
    if (std::strncmp(path, root, length) == 0 && path[length] == '/') return IsVolumeSubfolder(path + length + 1) &&
                                                                              path[length + 1] != '\0';
  }
  return false;
}

// ---------------------------------------------------------------------------
// Listings

CGNSSStatus ListRawFilesOldestFirst(const char* folder, uint32_t limit, std::vector<CGNSSDirEntry>* files) {
  files->clear();
  DirectoryState* listing = OpenDirectory(folder);
  if (listing == nullptr) return CGNSSStatusFailed;
  while (const char* name = ReadDirectory(listing)) {
    FileInfo info;
    if (!IsRawDataName(name) || CurrentEntryInfo(listing, &info) != 0 || info.kind != kPathKindFile) continue;
    CGNSSDirEntry entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.size = info.size;
    // The 64-bit last-write time is split into two 32-bit halves, which timeOf joins again for the
    // sort.
    entry.timeLow = static_cast<uint32_t>(info.lastWriteTime);
    entry.timeHigh = static_cast<uint32_t>(info.lastWriteTime >> 32);
    entry.kind = CGNSSDirEntry::kKindFile;
    files->push_back(entry);
  }
  CloseDirectory(listing);
  auto timeOf = [](const CGNSSDirEntry& e) { return (static_cast<uint64_t>(e.timeHigh) << 32) | e.timeLow; };
  // The stable sort keeps files with equal times in directory order, and the resize then keeps
  // only the oldest `limit` files.
  std::stable_sort(files->begin(), files->end(),
                   [&](const CGNSSDirEntry& a, const CGNSSDirEntry& b) { return timeOf(a) < timeOf(b); });
  if (files->size() > limit) files->resize(limit);
  return CGNSSStatusOk;
}

CGNSSFileDate FileDateOf(uint64_t lastWriteTime) {
  const int64_t unixSeconds =
      lastWriteTime >= kUnixEpochTicks ? static_cast<int64_t>((lastWriteTime - kUnixEpochTicks) / 10000000ULL) : 0;
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  // gmtime_r gives UTC fields, where tm_year counts from 1900 and tm_mon from 0, hence the
  // corrections below.
  gmtime_r(&seconds, &parts);
  CGNSSFileDate date{};
  date.year = parts.tm_year + 1900;
  date.month = parts.tm_mon + 1;
  date.day = parts.tm_mday;
  date.hour = parts.tm_hour;
  date.minute = parts.tm_min;
  date.second = parts.tm_sec;
  // The week is the number of whole 604800-second weeks since the GNSS epoch. For example, 2 weeks
  // and 5 seconds past it give week 2, and earlier times give week 0.
  date.gnssWeek = unixSeconds >= kGnssEpochUnix ? static_cast<int>((unixSeconds - kGnssEpochUnix) / 604800) : 0;
  return date;
}

CGNSSStatus FormatFileList(const CGNSSMassStorage& volume, uint32_t first, std::string* text) {
  if (!volume.IsMounted()) {
    *text = "$PQRVR,FLS,0,0,0";
    return CGNSSStatusOk;
  }
  std::vector<CGNSSDirEntry> files;
  ListRawFilesOldestFirst(volume.GetName().c_str(), kListLimit, &files);
  const auto count = static_cast<uint32_t>(files.size());
  // With an empty list only first 0 is accepted, which gives count 0 and listed 0. For example,
  // with count 25, first 20 lists 5 entries and first 25 answers the bad-index status.
  if (first >= count && first != 0) return CGNSSStatusBadIndex;
  const uint32_t listed = count == 0 ? 0 : std::min(count - first, kListPerAnswer);
  // A negative free value is taken as 0 before the shift by 10 divides it by 1024.
  const double free = std::max(volume.GetFree(), 0.0);
  char head[96];
  std::snprintf(head, sizeof head, "$PQRVR,FLS,%llu,%03u,%02u",
                static_cast<unsigned long long>(static_cast<uint64_t>(free) >> 10), count, listed);
  *text = head;
  for (uint32_t i = first; i < first + listed; ++i) {
    const CGNSSDirEntry& entry = files[i];
    const CGNSSFileDate date = FileDateOf((static_cast<uint64_t>(entry.timeHigh) << 32) | entry.timeLow);
    char item[96];
    // Each entry gives the four name characters after the first, then the GNSS week, day, hour and
    // minute of the last write, then the size shifted right by 10.
    std::snprintf(item, sizeof item, ",%.4s,%04d%01d%02d%02d,%llu", entry.name + 1, date.gnssWeek, date.day,
                  date.hour, date.minute, static_cast<unsigned long long>(entry.size >> 10));
    *text += item;
  }
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// Memory 9

void PlaceRecordingVolume(uint32_t memory) {
  CGNSSMassStorage* volume = GetMassStorage(kVolumeInternal);
  // Only memories 0 and 9 move the volume; any other memory, or a missing internal volume, leaves
  // everything as it is.
  if (volume == nullptr || (memory != 0 && memory != 9)) return;
  const std::string target = memory == 9 ? cfg::Get(cfg::fil_path::path_name) : std::string(kInternalRawFolder);
  if (target == volume->GetName()) return;
  // The configured path must lie below a storage mount root; otherwise the volume stays where it
  // is and the refusal is traced.
  if (!IsStorageVolumePath(target.c_str())) {
    TracePrintf("Volume 1 stays in %s: %s is no storage folder\n", volume->GetName().c_str(), target.c_str());
    return;
  }
  // A failed remount leaves the volume in its folder, and the next call tries again.
  if (volume->Remount(target.c_str()) != CGNSSStatusOk) {
    TracePrintf("Volume 1 not moved to %s\n", target.c_str());
  }
}

// ---------------------------------------------------------------------------
// Requests

CGNSSStatus RunRemoveRequest(CGNSSStreamIOMassStorage& io, uint32_t code, const CGNSSRemoveRequest& request) {
  // Both codes need a volume and a folder made only of plain components below it.
  if (io.Volume() == nullptr || !IsVolumeSubfolder(request.folder)) return CGNSSStatusFailed;
  if (code == kStorageRequestRemoveFile) {
    // Only code 0 checks the name as a plain file name, because for code 1 the name is a match
    // pattern.
    if (request.name[0] != '\0' && !IsPlainFileName(request.name)) return CGNSSStatusFailed;
    return RemoveOne(io, request);
  }
  // Every code other than 0 removes by pattern. The exact post-processing folder names are refused
  // here because RemoveAll does not test for them itself.
  if (IsPostProcessingFolder(request.folder)) return CGNSSStatusNoSuchFile;
  return RemoveAll(io, request);
}

namespace {

// The request of a mail, when the mail holds a whole one.
template <typename Request>
bool TakeRequest(const CGNSSMail& mail, uint32_t length, Request* request) {
  // A mail shorter than the request is dropped, and bytes past the request are ignored. Exactly
  // sizeof(Request) bytes are copied out of the mail.
  if (length < sizeof(Request)) return false;
  std::memcpy(request, mail.data, sizeof(Request));
  return true;
}

// The texts of a request end inside their fields.
template <size_t N>
void EndText(char (&text)[N]) {
  // The last byte is overwritten with '\0'. A text that fills its field loses its last character,
  // but string calls stay inside the field.
  text[N - 1] = '\0';
}

}  // namespace

void RunFileThreadRequest(CGNSSStreamIOMassStorage& io, const CGNSSMail& mail, uint32_t length) {
  // Unknown codes are dropped without an answer, as are mails too short for their request.
  switch (mail.code) {
    case kStorageRequestFileList: {
      CGNSSFileListRequest request;
      if (TakeRequest(mail, length, &request)) SendFileList(io, request);
      return;
    }
    case kStorageRequestCopyToPort: {
      CGNSSCopyToPortRequest request;
      if (TakeRequest(mail, length, &request)) io.CopyToPort(request);
      return;
    }
    case kStorageRequestCopyToUsb: {
      CGNSSCopyToUsbRequest request;
      if (!TakeRequest(mail, length, &request)) return;
      EndText(request.folder);
      EndText(request.name);
      io.CopyToUsb(request);
      return;
    }
    case kStorageRequestCopyForFtp: {
      CGNSSCopyForFtpRequest request;
      if (!TakeRequest(mail, length, &request)) return;
      EndText(request.name);
      io.CopyForFtp(request);
      return;
    }
    case kStorageRequestScript: {
      CGNSSScriptRequest request;
      if (!TakeRequest(mail, length, &request)) return;
      EndText(request.name);
      RunScript(io, request);
      return;
    }
    default: return;
  }
}
