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

// ostrel [--headless] [--demo] [--data-dir DIR]: the server itself.
int ServerCommand(const Args& args);

}  // namespace ostrel
