#pragma once
// The message transport: packets and sections, sending, plain, wrapped, sealed and two-part
// packets, session keys.
#include "transport/datagram_sender.h"  // IWYU pragma: export
#include "transport/packet.h"           // IWYU pragma: export
#include "transport/sealed.h"           // IWYU pragma: export
