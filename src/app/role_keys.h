#pragma once
// The roles' key pairs as settings: fresh ones for a new settings file, and the check at
// start that tells the operator which of the six texts the RSA engine cannot load.
#include <string>
#include <vector>

#include "app/settings.h"

namespace ostrel {

// Three fresh 512-bit pairs.
KeySettings FreshRoleKeys();

// One line per key text that cannot be loaded, naming the setting and why; none when all
// six load.
std::vector<std::string> CheckRoleKeys(const KeySettings& keys);

}  // namespace ostrel
