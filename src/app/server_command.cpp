// ostrel --headless [--demo] [--data-dir DIR]: the server without a window. Every pane line
// goes to the traffic log; to standard output too, as "[Issuer] line", "[Acquirer] line" or
// "[Gateway] line" in UTF-8 (ConsoleLine: HASH codes shortened), when [Log] PaneLinesToStdout
// asks for it (auto: on a terminal or the service manager's journal). There the lines of an
// engine step go out in one write at the step's end, as in the traffic log (app/audit_log.h:
// a process killed outright loses at most the step under way); outside the loop, one by one.
// Notes of the program itself go to standard error as "ostrel: ...".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/audit_log.h"
#include "app/commands.h"
#include "app/console_line.h"
#include "app/form.h"
#include "app/server.h"
#include "app/settings.h"
#include "platform/service_manager.h"
#include "platform/write_all.h"

namespace ostrel {
namespace {

void Note(const std::string& text) {
  std::fprintf(stderr, "ostrel: %s\n", text.c_str());
  std::fflush(stderr);
}

int Fail(const std::string& text) {
  Note(text);
  return 2;
}

// Standard output's share of the pane lines, one write for what it is given. Anything stdio
// still holds for standard output goes first, so that the order is kept; a closed console
// takes nothing, and says so to no one (IgnoreClosedConsole).
bool WriteToStdout(std::string_view lines) {
  std::fflush(stdout);
  return WriteAll(STDOUT_FILENO, lines) == 0;
}

// Under systemd, whose journal is this process's standard output, each line goes to the
// journal as an entry of its own with the role as a field (OSTREL_ROLE); else to the console.
LogPane::Subscription PrintPane(LogPane& pane, Role role, bool to_journal, LineBatch& out) {
  std::string prefix = std::string("[") + RoleName(role) + "]";
  LogPane::Observer print;
  print.line = [prefix, role, to_journal, &out](const std::string& line) {
    if (to_journal && SendToJournal(RoleName(role), ConsoleLine(prefix, line))) return;
    out.Add(ConsoleLine(prefix, line) + '\n');
  };
  return pane.Subscribe(std::move(print)).handle;
}

}  // namespace

int HeadlessCommand(const ServerArgs& args) {
  LineBatch out(WriteToStdout);  // outlives the server: whatever it holds goes at the end
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(args, Note);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  TForm1& form = server->Form();
  const bool journal = StandardOutputIsJournal();
  const PaneLinesToStdout asked = server->Config().pane_lines_to_stdout;
  // A pipe or a file takes them only when asked: at hundreds of purchases a second they are
  // gigabytes an hour, and the traffic log has them already.
  const bool print = asked == PaneLinesToStdout::kYes ||
                     (asked == PaneLinesToStdout::kAuto && (journal || ::isatty(STDOUT_FILENO)));
  LogPane::Subscription panes[3];
  if (print) {
    panes[0] = PrintPane(form.Memo1, Role::kIssuer, journal, out);
    panes[1] = PrintPane(form.Memo2, Role::kAcquirer, journal, out);
    panes[2] = PrintPane(form.Memo3, Role::kGateway, journal, out);
    server->AddStepOutput(out);
  }
  server->InstallSignals();
  IgnoreClosedConsole();
  if (auto failure = server->Start()) {
    if (failure->step == StartFailure::kTables) {
      return Fail("cannot open the tables in " + server->DataDir() + ": " + failure->message);
    }
    return Fail(failure->message);
  }
  Note(server->ListeningNote());
  server->Run();
  server->Shutdown();
  Note("stopped");
  return 0;
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace ostrel
