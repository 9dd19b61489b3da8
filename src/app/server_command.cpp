#include <cstdio>

#include "app/commands.h"

namespace ostrel {

int ServerCommand(const Args&) {
  std::fputs("ostrel: this command is not built yet\n", stderr);
  return 2;
}

}  // namespace ostrel
