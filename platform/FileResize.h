// Cutting an open file back to a length (the files service, platform/Files.h;
// kept in a header of its own so that few sources depend on it).
#pragma once

#include <cstdint>

#include "platform/Files.h"

namespace platform {

// Cuts the file to `size` bytes (or lengthens it) and moves the position to
// its end.
bool FileTruncate(FileHandle file, uint64_t size);

}  // namespace platform
