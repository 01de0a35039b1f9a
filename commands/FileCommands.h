// The file and script commands: FIL (list, describe and delete the files of
// a storage volume, the handheld's file path), FLS (the raw-file list of the
// recording transport) and CMD (run a script stored on a volume, pause).
#pragma once

#include <cstdint>
#include <string>

#include "IO/command/CommandRecord.h"

// The arguments of "FIL,DEL": memory (-1 omitted), the folder below the
// volume (slashes around it removed) and up to ten names as given.
struct FileDeleteArgs {
  static constexpr uint32_t kNames = 10;
  int32_t memory = -1;
  std::string folder;
  std::string names[kNames];
  uint32_t nameCount = 0;
};

// Reads the fields of "FIL,DEL" (the first being "DEL"): 0, or 6 for a bad
// memory field, a missing first name, too many fields or a folder that
// leaves its volume.
CommandStatus ParseFileDeleteArgs(const CommandRecord& record, FileDeleteArgs* args);

// How one name of "FIL,DEL" is removed.
struct FileDeleteTarget {
  bool pattern = false;  // remove every file matching `name`
  std::string name;      // a plain file name or a "*.ext" pattern
};
// Reads one name: a quoted "*.ext" pattern (double or single quotes), or a
// plain name without '*' ("Ring_G-File" and "Ring_D-File" stand for the ring
// files). False when the name is refused.
bool ParseFileDeleteName(const std::string& field, FileDeleteTarget* target);

// True for a script name of CMD,LOD: a plain name in the volume's root whose
// ".log" name (the extension replaced) is not the name itself.
bool IsScriptName(const char* name);

// Enters the handlers into the keyword table.
void RegisterFileCommands();
