#pragma once
// The subcommands of the ostrel program. Each takes the arguments after its own name and
// returns the process exit status (0 done, 2 bad usage or a refused input).
#include <string>
#include <vector>

namespace ostrel {

using Args = std::vector<std::string>;

// ostrel keygen [--data-dir DIR] [--force]: fresh 512-bit key pairs for the three roles.
int KeygenCommand(const Args& args);

// ostrel customer|merchant|payment <verb> ...: the accounts command line.
int AccountsCommand(const std::string& table, const Args& args);

struct ServerArgs;
using WindowFace = int (*)(const ServerArgs& args);

// ostrel [--headless] [--demo] [--data-dir DIR]: the server itself, in the window (Window,
// when this build has one) where there is a display, else headless when asked to be.
int ServerCommand(const Args& args, WindowFace window = nullptr);
int HeadlessCommand(const ServerArgs& args);

// Whether a window can be shown: a display is named (X11, Wayland) or a Qt platform is set.
bool HasDisplay();

}  // namespace ostrel
