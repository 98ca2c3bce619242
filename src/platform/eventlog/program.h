// Where the running program lives and what it is called (the folder of the event log's default
// target, and the executable name that selects the logger's level in the registry).
#pragma once

#include <string>

namespace tw::platform {

// The folder of the running executable (directory of /proc/self/exe), without trailing '/'.
// Empty when it cannot be found.
std::string ProgramFolder();
// The executable's file name without its extension ("TwLUMToKelvra").
std::string ProgramName();

// --- test seam: for tests only, nothing in the program calls these ---
// Replaces the program's name for the rest of the process (an empty name restores the real one).
void SetProgramName(std::string name);

}  // namespace tw::platform
