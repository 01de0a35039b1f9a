// A new site name carried into the name of the raw file being recorded.
#include <cstring>
#include <mutex>
#include <string>

#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "runtime/Trace.h"

void CGNSSStreamIOMassStorage::RenameOpenRawFile(const char site[5]) {
  std::lock_guard<std::mutex> guard(m_fileLock);
  const size_t length = std::strlen(m_rawName);
  // Only a raw-data name has a site part; a ring file keeps its name.
  if (!m_raw.IsOpen() || length != 12 || (m_rawName[0] != 'G' && m_rawName[0] != 'g') || m_rawName[8] != '.' ||
      std::strstr(m_rawName, "Ring.current") != nullptr || std::memcmp(m_rawName + 1, site, 4) == 0) {
    return;
  }
  // The open file is moved, not reopened: the writes go on into it under the
  // new name. When the new name is taken the file keeps its old one.
  if (m_raw.Rename(site, m_volume->GetName().c_str()) != CGNSSStatusOk) {
    TracePrintf("IOMS: %s keeps its name, the site's name is taken\n", m_rawName);
    return;
  }
  std::memcpy(m_rawName + 1, site, 4);
  // The D file follows its raw file.
  std::lock_guard<std::mutex> dGuard(m_dfile.lock);
  if (!m_dfile.file.IsOpen()) return;
  if (m_dfile.file.Rename(site, m_volume->GetName().c_str()) != CGNSSStatusOk) {
    TracePrintf("IOMS: %s keeps its name, the site's name is taken\n", m_dfile.name);
    return;
  }
  std::memcpy(m_dfile.name + 1, site, 4);
}
