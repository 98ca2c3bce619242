// Where the running program lives and what it is called (the folder of the event log's default
// target, and the executable name that selects the logger's level in the registry).
#pragma once

#include <string>

namespace tw::platform {

// The folder of the running executable (directory of /proc/self/exe), without trailing '/'.
// Empty when it cannot be found.
std::string ProgramFolder();
// The executable's file name without its extension ("TwLUMToKelvra"). SetProgramName replaces it
// for the rest of the process (tests; an empty name restores the real one).
std::string ProgramName();
void SetProgramName(std::string name);

}  // namespace tw::platform
