// Small host-file helpers of the platform stand-ins that keep their state in
// files below the device root (device/, run/): whole-file reads and atomic
// whole-file replacement.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The host folder <root>/<name> ("device", "run"), created when missing.
std::string RootFolder(const char* name);

// The whole content of a host file, or nothing when it cannot be read.
std::optional<std::string> ReadHostText(const std::string& path);

// Replaces a host file as a whole: a temporary file beside it, written out,
// then renamed over it, so a reader (or a watcher of the folder) sees the old
// or the new content, never a part. False when any step fails.
bool ReplaceHostText(const std::string& path, const std::string& text);

}  // namespace platform
