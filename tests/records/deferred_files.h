#pragma once
// Two table files in a fresh folder whose commits are made lasting by Commits (group commit),
// and a commit of one row.
#include <string>

#include "platform/db_file.h"
#include "platform/durable_commits.h"
#include "records/temp_folder.h"

namespace ostrel::testing {

inline void InsertRow(TDbFile& file, int value) {
  TDbTransaction change(file);
  TDbQuery q(file, "INSERT INTO t (v) VALUES (?1)");
  q.Bind(1, value).Run();
  change.Commit();
}

struct DeferredFiles {
  TempFolder folder;
  TDurableCommits commits;
  TDbFile a{folder.File("a.db")}, b{folder.File("b.db")};
  DeferredFiles() {
    for (TDbFile* f : {&a, &b}) {
      f->Exec("CREATE TABLE t (v INTEGER)");
      f->DeferSyncsTo(&commits);
    }
  }
  ~DeferredFiles() {
    a.DeferSyncsTo(nullptr);
    b.DeferSyncsTo(nullptr);
  }
};

}  // namespace ostrel::testing
