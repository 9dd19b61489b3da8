#pragma once
// The command line of the ostrel program: the server (in the window or headless) and its
// subcommands, parsed in one place (app/command_line.cpp). Each subcommand adds itself to the
// parser and hands back what runs it. Exit statuses: 0 done, 1 refused or failed, 2 bad
// usage or cannot start.
#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace ostrel {

using Args = std::vector<std::string>;

struct ServerArgs;
using WindowFace = int (*)(const ServerArgs& args);

// The whole command line, the arguments after the program's name; returns the exit status.
// Window is the window's face when this build has one.
int RunOstrel(const Args& args, WindowFace window = nullptr);

// A subcommand's parser and what runs it once that parser has taken the arguments.
struct Subcommand {
  CLI::App* app;
  std::function<int()> run;
};

// ostrel keygen: fresh 512-bit key pairs for the three roles.
void AddKeygenCommand(CLI::App& root, std::vector<Subcommand>& out);
// ostrel customer|merchant add|set|list|remove, payment list, purchase list.
void AddAccountsCommands(CLI::App& root, std::vector<Subcommand>& out);
// ostrel backup --to DIR.
void AddBackupCommand(CLI::App& root, std::vector<Subcommand>& out);
// ostrel restore --from DIR.
void AddRestoreCommand(CLI::App& root, std::vector<Subcommand>& out);
// ostrel status.
void AddStatusCommand(CLI::App& root, std::vector<Subcommand>& out);
// ostrel store init|upgrade|import.
void AddStoreCommand(CLI::App& root, std::vector<Subcommand>& out);

// ostrel keygen ARGS..., as RunOstrel has it (for tests).
int KeygenCommand(const Args& args);

int HeadlessCommand(const ServerArgs& args);

// Whether a window can be shown: a display is named (X11, Wayland) or a Qt platform is set.
bool HasDisplay();

}  // namespace ostrel
