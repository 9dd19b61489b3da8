#pragma once
// ostrel [--demo] [--data-dir DIR] with a display: the server with the operator's window.
#include "app/server.h"

namespace ostrel {

int WindowCommand(const ServerArgs& args);

}  // namespace ostrel
