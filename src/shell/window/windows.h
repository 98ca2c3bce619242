// The windows of the program (menu, status windows, message boxes, password dialog) behind the
// shell's WindowFrontEnd, for the executable to hand to the program.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "shell/window_front_end.h"

namespace tw::window {

std::shared_ptr<WindowFrontEnd> MakeWindows();

// Whether the window system starts here (the platform Qt is set to use, the display reachable),
// tried in a child process, as a window system that cannot start ends the process that tries. When
// not, why holds what the window system said (or that it did not answer within the time given).
bool WindowSystemStarts(std::string& why, std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace tw::window
