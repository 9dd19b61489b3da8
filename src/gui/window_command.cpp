#include "gui/window_command.h"

#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/settings.h"
#include "gui/error_box.h"
#include "gui/fonts.h"
#include "gui/main_window.h"
#include "gui/window_run.h"
#include "gui/window_texts.h"

namespace ostrel {
namespace {

void Note(const std::string& text) {
  std::fprintf(stderr, "ostrel: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

int WindowCommand(const ServerArgs& args) {
  int argc = 1;
  char name[] = "ostrel";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ostrel"));
  QApplication::setFont(gui::SansFont());  // the boxes too

  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(args, Note);
  } catch (const std::exception& e) {
    // Nothing to show a window over: the box, then the end.
    Note(e.what());
    gui::ErrorBox(nullptr, QString::fromUtf8(e.what()));
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    app.exec();
    return 2;
  }
  server->InstallSignals();
  std::optional<StartFailure> failure = server->Start();
  if (failure) {
    Note(failure->message);
  } else {
    Note(server->ListeningNote());
  }

  int status = 0;
  {
    // Closing the window, "Konec", SIGTERM and Ctrl+C all end here the same way: the window
    // stays until the purchase under way has settled, then closes and the loop below ends.
    gui::TWindowRun run(*server);
    run.OnSettled([] { QApplication::quit(); });
    run.Window().show();
    if (failure) run.Window().ShowStartFailure(QString::fromStdString(failure->message));
    status = app.exec();
  }  // the window and the link go only now: the engine hands nothing over any more
  server->Shutdown();
  Note("stopped");
  return status;
}

}  // namespace ostrel
