#pragma once
// The command line of ostrel and ostrel-peer, on CLI11, in one style: GNU-style errors on
// standard error ("ostrel: option '--data-dir' needs a value", then "Try 'ostrel --help'."),
// help on standard output, and the same exit statuses in both programs.
//
// Requirements between options are checked by the commands after parsing (RequireOptions),
// not by CLI11, so that an unknown option is told before a missing one, as getopt does.
//
// Threads: the main thread, at start.
#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // refused or failed
inline constexpr int kExitUsage = 2;   // bad usage or cannot start

// The exit statuses as the help texts end with them.
inline constexpr char kExitStatusHelp[] =
    "Exit status: 0 done, 1 refused or failed, 2 bad usage or cannot start.";

// A command line that parses but cannot be used (a value that is no number, options that do
// not go together); its message is the text after "PROGRAM: ".
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets App up in the house style: -h/--help, help columns, Footer (the exit statuses are
// added); subcommands made with AddCommand get the same.
void StyleCommandLine(CLI::App& app, const std::string& footer = "");
CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     const std::string& footer = "");

// Parses Args (without the program's name). Returns the exit status when the program is to
// end here: 0 after printing the help asked for, 2 after a GNU-style error; nullopt when the
// command that was parsed is to run.
std::optional<int> ParseCommandLine(CLI::App& app, std::vector<std::string> args);

// The deepest command parsed ("ostrel customer add"), for messages.
std::string CommandPath(const CLI::App& app);

// Prints "PROGRAM: Message" and "Try 'COMMAND --help'." for the deepest command parsed and
// returns 2.
int UsageFailure(const CLI::App& app, const std::string& message);

// Throws EUsage "option '--x' is required" for the first of Names not given to App.
void RequireOptions(const CLI::App& app, const std::vector<std::string>& names);

// Checks for add_option(...)->check(...): a whole number from Min to Max, a port, a text
// that is not empty. Each returns an empty text when the value is fine.
CLI::Validator WholeNumber(long long min, long long max);
CLI::Validator Port();
CLI::Validator NotEmpty();

}  // namespace ostrel
