// The one reader of the files below the device root that stand for the
// device's own state and that other programs write: the platform stand-ins'
// files in device/ (the Ethernet link, the time zone, the battery and the
// power switches, the factory data, the serial number, the model and the
// variant, the language), a modem's lines beside its device in dev/, the
// shell's lists in run/ and the registry's file.
//
// Whatever stands at such a name, reading it never blocks, never follows a
// link and never takes more than a bound:
// - the path is resolved below the device root with no symbolic link on the
//   way or at the name (openat2, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a
//   link is refused wherever it points;
// - it is opened without blocking (O_NONBLOCK: a FIFO without a writer opens
//   at once) and must then be a regular file (fstat);
// - it is read up to the caller's bound: a longer file is refused whole.
// A refused file is logged once: the first refusal of a path for a reason is
// one line (the sink's, SetDeviceFileLogSink, else the standard error), the
// same refusal again is not, until the path has been read, or found
// missing, once more. Callers keep their last good state over a refusal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The bound of a state file (a word, a number, a line, the factory block).
inline constexpr size_t kDeviceFileBound = 4096;

struct DeviceFileRead {
  enum class Outcome { kRead, kMissing, kRefused };
  Outcome outcome = Outcome::kMissing;
  std::string text;    // the whole file when read
  std::string reason;  // why it was refused
  bool Read() const { return outcome == Outcome::kRead; }
};

// Reads the file at `relative`, a path below the device root ("device/model";
// a leading '/' is allowed), up to `bound` bytes. kMissing when nothing
// stands at the name (or a folder on the way is missing); kRefused, logged
// as above, for anything else that is not a regular file of at most `bound`
// bytes reached without a link, or that cannot be read.
DeviceFileRead ReadDeviceFile(std::string_view relative, size_t bound = kDeviceFileBound);

// The same for a host path inside the device root (DeviceRoot() and below);
// a path outside the root is refused.
DeviceFileRead ReadDeviceHostFile(const std::string& hostPath, size_t bound = kDeviceFileBound);

// Where the refusal lines go (null: the standard error). The line is
// "Device file <path>: <reason>, not read".
using DeviceFileLogSink = void (*)(const char* line);
void SetDeviceFileLogSink(DeviceFileLogSink sink);

}  // namespace platform
