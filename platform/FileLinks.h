// Symbolic links below the device root (the files service, platform/Files.h;
// kept in a header of its own so that few sources depend on it).
//
// No call of the files service follows a symbolic link below the root: not
// in the last place of a path, not as a folder on the way, whether it reads,
// writes, creates, renames, removes or lists. A medium is written on other
// computers, so a link there may point anywhere; where the service meets one
// instead of the file or folder it wants, the call fails with
// kErrorAccessDenied and the link stays as it is: never followed, never
// removed, renamed or replaced. A query (PathAttributes, PathGetInfo, a
// folder listing) reports a link in the last place as a link
// (kFileAttributeLink) and refuses nothing.
//
// Each refused link is reported once (a link made again in its place is a
// new one) to the installed sink, or without one to the standard error as
// "Link <device path> refused". The sink runs on the thread of the refused
// call, holding none of the files service's locks (it may use the files
// itself); a refusal met while the sink runs (its own write through a link)
// is not reported from inside it.
#pragma once

namespace platform {

// Receives the device path of a refused link ("/USB Storage/RunningCopies.txt.new").
using LinkRefusedSink = void (*)(const char* devicePath);

// Installs the sink; nullptr puts the report back on the standard error.
void SetLinkRefusedSink(LinkRefusedSink sink);

}  // namespace platform
