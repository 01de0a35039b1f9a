// The platform stand-ins' own files below the device root: the device files
// (device/), the registry (registry/), the window, shell, dialog and lock
// files (run/). They go through the files service's one opener
// (platform/Files.cpp): each path is a path below the root ("run/shell";
// a leading '/' is allowed), resolved from the root's handle, opened once at
// the start, with no symbolic link followed on the way or at the name. A link
// met is refused and reported once as "Link <path> refused"
// (platform/FileLinks.h), and stays as it is: nothing behind it is written,
// renamed, cut or removed. The renames and removals are those of Files.h
// (PathReplace, FileDelete), which refuse a link the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether a link met by an open is reported (a writer's) or left to the
// caller, which says why it did not read (the device-file reader).
enum class RootLink { kReport, kSilent };

// open(2) below the root: `flags` as open's (O_CLOEXEC is added), `mode` for
// a new file. -1 with errno set: ELOOP for a link on the way or at the name,
// EXDEV for a path that would leave the root.
int OpenBelowRoot(std::string_view path, int flags, unsigned mode = 0644, RootLink link = RootLink::kReport);

// The folder at `path` below the root, made when missing (its parents too):
// true when it stands there as a folder.
bool MakeFolderBelowRoot(std::string_view path);

// Replaces the file at `path` as a whole: the bytes written to its temporary
// name (`path` + `temporarySuffix`), put on the medium when `sync`, then
// renamed over it, so that a reader sees the old or the new content. With
// `asideSuffix`, the file there is first renamed to `path` + `asideSuffix`
// (none there is fine). False when any step fails; the temporary file is then
// removed (unless a link stands at its name).
bool ReplaceBelowRoot(std::string_view path, std::string_view bytes, const char* temporarySuffix, bool sync,
                      const char* asideSuffix = nullptr);

// True when a symbolic link stands at `path` or on the way to it below the
// root; it is reported.
bool LinkBelowRoot(std::string_view path);

// The path below the root of a host path inside it ("" for the root itself),
// or nothing for a host path outside it.
std::optional<std::string> BelowRoot(const std::string& hostPath);

}  // namespace platform
