// The files that the storage check keeps out of its reach for good (the
// files of a recording it stopped): a list of device paths that goes with the
// medium, in the text file CGNSSMassStorage::kKeptListName at its mount root.
//
// One lock guards every medium's list: two volumes may share one medium (the
// internal volume moved onto the SD card), and the check, the file commands
// and the recording ports' removals reach the lists from several tasks.
// The lists' reading and writing serve other lists of a medium as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "record/MassStorage.h"
#include "record/RecordSupport.h"
#include "runtime/File.h"
#include "runtime/Status.h"
#include "runtime/Trace.h"

namespace {

using record_support::NormalPath;
using record_support::ReadPathList;
using record_support::WritePathList;

std::mutex g_keptLock;
// Paths kept in this run whose medium's list could not be written (a medium
// out of space or refusing writes), under g_keptLock.
std::vector<std::string> g_keptUnwritten;

bool FileIsThere(const std::string& path) {
  return platform::PathAttributes(path) != platform::kInvalidFileAttributes;
}

bool KeptListHas(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Keeps at most kMaxKeptFiles, the earliest going first.
void BoundKept(std::vector<std::string>& paths) {
  if (paths.size() > CGNSSMassStorage::kMaxKeptFiles) {
    paths.erase(paths.begin(), paths.end() - static_cast<std::ptrdiff_t>(CGNSSMassStorage::kMaxKeptFiles));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists of device paths that go with a medium

namespace {
constexpr uint32_t kPathListReadBlock = 4096;
}  // namespace

namespace record_support {

std::vector<std::string> ReadPathList(const std::string& file, size_t maxPaths) {
  // The file is the medium's, so whatever it holds costs a bounded read:
  // only its last `listBytes` are read (the most a list of maxPaths paths
  // takes), a line longer than a path is passed over, and of more than
  // maxPaths paths the last ones are kept, as a write keeps them.
  const uint32_t listBytes = static_cast<uint32_t>(maxPaths * (CGNSSFile::kMaxPath + 1));
  std::vector<std::string> paths;
  CGNSSFile in;
  if (in.Open(file.c_str(), "rb") != CGNSSStatusOk) return paths;
  const uint64_t size = in.GetSize();
  const bool cut = size > listBytes;
  if (cut && in.Seek(-static_cast<int32_t>(listBytes), 2) < 0) {
    in.Close();
    return paths;
  }
  std::string text;
  char block[kPathListReadBlock];
  for (int32_t got; text.size() < listBytes && (got = in.Read(block, sizeof block)) > 0;) {
    text.append(block, static_cast<size_t>(got));
  }
  in.Close();
  if (text.size() > listBytes) text.resize(listBytes);
  // Past the cut, the first line may be the end of a longer one.
  size_t start = cut ? text.find('\n') : 0;
  start = start == std::string::npos ? text.size() : start + (cut ? 1 : 0);
  std::vector<std::string> lines;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.size() < CGNSSFile::kMaxPath) lines.push_back(std::move(line));
    start = end + 1;
  }
  // The last maxPaths distinct paths, in the list's order.
  for (auto it = lines.rbegin(); it != lines.rend() && paths.size() < maxPaths; ++it) {
    std::string path = NormalPath(*it);
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  }
  std::reverse(paths.begin(), paths.end());
  return paths;
}

bool WritePathList(const std::string& file, const std::vector<std::string>& paths) {
  if (paths.empty()) return !FileIsThere(file) || platform::FileDelete(file);
  const std::string next = file + ".new";
  CGNSSFile out;
  // What stands at the new list's name and does not open as a file (a link)
  // stays as it is.
  if (out.Open(next.c_str(), "wb") != CGNSSStatusOk) return false;
  bool written = true;
  for (const std::string& path : paths) written = written && out.WriteString(path.c_str()) == CGNSSStatusOk;
  written = written && out.Flush() != 0;
  if (out.Close() != CGNSSStatusOk) written = false;
  if (written && platform::PathReplace(next, file)) return true;
  platform::FileDelete(next);
  return false;
}

}  // namespace record_support

std::string CGNSSMassStorage::KeptListPath() const {
  const std::string root = GetMountRoot();
  return (root.empty() ? GetName() : root) + "/" + kKeptListName;
}

void CGNSSMassStorage::KeepFromOldest(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> guard(g_keptLock);
  const std::string file = KeptListPath();
  std::vector<std::string> list = ReadPathList(file, kMaxKeptFiles);
  std::erase_if(list, [](const std::string& path) { return !FileIsThere(path); });
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const std::string normal = NormalPath(path);
    if (!KeptListHas(list, normal)) list.push_back(normal);
  }
  BoundKept(list);
  if (WritePathList(file, list)) {
    std::erase_if(g_keptUnwritten, [&list](const std::string& path) { return KeptListHas(list, path); });
    return;
  }
  ConsolePrintf("Kept files: %s not written, kept until the next start\n", file.c_str());
  for (const std::string& path : list) {
    if (!KeptListHas(g_keptUnwritten, path)) g_keptUnwritten.push_back(path);
  }
  BoundKept(g_keptUnwritten);
}

bool CGNSSMassStorage::IsKeptFromOldest(const std::string& path) const {
  const std::string normal = NormalPath(path);
  std::lock_guard<std::mutex> guard(g_keptLock);
  return KeptListHas(g_keptUnwritten, normal) || KeptListHas(ReadPathList(KeptListPath(), kMaxKeptFiles), normal);
}

std::vector<std::string> CGNSSMassStorage::KeptPaths() const {
  std::lock_guard<std::mutex> guard(g_keptLock);
  const std::string file = KeptListPath();
  std::vector<std::string> list = ReadPathList(file, kMaxKeptFiles);
  const size_t listed = list.size();
  std::erase_if(list, [](const std::string& path) { return !FileIsThere(path); });
  if (list.size() != listed) WritePathList(file, list);
  std::erase_if(g_keptUnwritten, [](const std::string& path) { return !FileIsThere(path); });
  for (const std::string& path : g_keptUnwritten) {
    if (!KeptListHas(list, path)) list.push_back(path);
  }
  return list;
}

void CGNSSMassStorage::ForgetKept(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::vector<std::string> normal;
  for (const std::string& path : paths) normal.push_back(NormalPath(path));
  const auto forgotten = [&normal](const std::string& path) { return KeptListHas(normal, path); };
  std::lock_guard<std::mutex> guard(g_keptLock);
  std::erase_if(g_keptUnwritten, forgotten);
  const std::string file = KeptListPath();
  std::vector<std::string> list = ReadPathList(file, kMaxKeptFiles);
  const size_t listed = list.size();
  std::erase_if(list, forgotten);
  if (list.size() != listed && !WritePathList(file, list)) {
    ConsolePrintf("Kept files: %s not written\n", file.c_str());
  }
}
