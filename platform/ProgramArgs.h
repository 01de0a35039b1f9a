// The device root and the test clock of a companion program (Kavlo, Harlin,
// Dunmere, the installer stand-in).
//
// A program started by another one of the device runs with the device root
// as its working folder; started by hand it takes `--root DIR`. Tests speed
// its clock with `--clock-speed N` or the environment's OSTREL_CLOCK_SPEED,
// which a parent passes on to its children. Both pairs are taken out of the
// argument list before the program's own option rules read it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kClockSpeedEnvironment = "OSTREL_CLOCK_SPEED";
inline constexpr const char* kDeviceRootEnvironment = "OSTREL_DEVICE_ROOT";

struct ProgramSetup {
  bool ok = true;
  std::string error;  // why not, when !ok
};

// Removes "--root DIR" and "--clock-speed N" from args (args[0] is the
// program and stays), makes DIR (else the current folder) the device root and
// sets the clock speed; the speed is also put in the environment for children.
// The root and the speed are also put in the environment for children and
// for libraries loaded into the program.
ProgramSetup SetUpCompanionProgram(std::vector<std::string>& args);

// The first argument of args (after args[0]) that is neither "--root DIR"
// nor "--clock-speed N", or "" when there is none: a program that takes no
// other argument checks this before it does anything.
std::string FirstUnknownCompanionArgument(const std::vector<std::string>& args);

// Whether the command line asks for the program's usage: one of `words`
// ("--help", ...) stands among the arguments (after args[0]), outside the
// values of "--root DIR" and "--clock-speed N". Such a program prints its
// usage on standard output and ends with 0 before it touches anything.
bool AsksForUsage(const std::vector<std::string>& args, std::initializer_list<std::string_view> words);

// For a library loaded into a program of the device (it carries its own copy
// of this layer): the root from OSTREL_DEVICE_ROOT, else the current folder,
// and the clock speed from OSTREL_CLOCK_SPEED.
ProgramSetup SetUpFromEnvironment();

}  // namespace platform
