// Pellin's exports, as the package installer calls them. The C types carry
// what the installer passes: the parent window as an opaque pointer, the
// install folder, and the counts of what failed to install.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void* PellinWindow;

// Each returns 0: "continue".
int Install_Init(PellinWindow parent, int firstCall, int previouslyInstalled, const char* installFolder);
int Install_Exit(PellinWindow parent, const char* installFolder, unsigned failedFolders, unsigned failedFiles,
                 unsigned failedRegistryKeys, unsigned failedRegistryValues, unsigned failedShortcuts);
int Uninstall_Init(PellinWindow parent, const char* installFolder);
int Uninstall_Exit(PellinWindow parent);

#ifdef __cplusplus
}
#endif
