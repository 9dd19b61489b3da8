#pragma once
// The start-up check of the table files. SQLite makes a missing file, and takes an empty one,
// as an empty table without a word: a folder that lost one of its tables would then start
// with every customer (or merchant) "not existing". So a table file that is missing or empty,
// or no longer holds its table, while another of them holds data is named at start; a folder with none of them is a first
// run, which makes all three.
//
// Threads: any; reads the folder only.
#include <string>
#include <vector>

namespace ostrel {

// The tables of Folder that are lost while another file holds data, each as "zakaznik.db is
// missing or empty" or "zakaznik.db has no table zakaznik in it"; empty when all are there or
// no file is.
std::vector<std::string> MissingTables(const std::string& folder);

// The start-up's refusal for those: what is wrong and what to do.
std::string MissingTablesText(const std::string& folder, const std::vector<std::string>& missing);

}  // namespace ostrel
