// ostrel: the bank-side payment server (Issuer, Acquirer, Payment gateway).
#include "app/commands.h"
#include "app/secrets_at_rest.h"
#ifdef OSTREL_WITH_GUI
#include "gui/window_command.h"
#endif

int main(int argc, char** argv) {
  // Every command may hold private keys, session keys or a password in memory.
  ostrel::DisableCoreDumps();
  ostrel::Args args(argv + 1, argv + argc);
#ifdef OSTREL_WITH_GUI
  return ostrel::RunOstrel(args, &ostrel::WindowCommand);
#else
  return ostrel::RunOstrel(args);
#endif
}
