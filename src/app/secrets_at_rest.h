#pragma once
// The server's secrets at rest: the private keys in ostrel.ini, the HASH codes in the tables
// (a HASH code alone lets a wallet pay), the session keys in memory.
#include <string>
#include <vector>

namespace ostrel {

// No core file and no debugger's or other user's view of this process's memory: it holds
// the three private keys and the session keys.
void DisableCoreDumps();

// One line for the data folder when the group or others may enter or list it, and one for
// each of its files that holds secrets (ostrel.ini, the tables, the gateway's file and the seal
// key of what database servers keep, records/column_seal.h) and that the group or others may
// read.
std::vector<std::string> ReadableByOthers(const std::string& data_dir);

}  // namespace ostrel
