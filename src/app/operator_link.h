#pragma once
// What the operator's window needs of the server, in plain values and UTF-8 texts: the
// panes' lines as a stream of batches, the grids as value snapshots with a note when a table
// changed, and the operator's actions as commands posted to the engine, each giving its
// outcome back. The window never touches the form, the tables or a socket.
//
// One link a server (it holds the engine's step hook). Threads: the link is made and destroyed
// on the window's thread, destroyed only once the engine has stopped handling: the loop ended
// and the purchase under way settled (Server::Settle). TakeLines on the window's thread. Every
// other call posts its work to the engine; the callbacks handed in (Wake, TableChanged, Done, ...)
// run on the engine thread and must only hand over to the window's thread, never block.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/role.h"
#include "records/account_fields.h"
#include "records/record_edit.h"

namespace ostrel {

class Server;

enum class Grid { kCustomers, kMerchants };

// The fields of a grid's table (records/account_fields.h): the grid's columns, the snapshot's
// fields and an outcome's record follow their column order, and the editor writes only the
// editable ones.
std::span<const TAccountField> AccountFields(Grid grid);

// What reached a pane since the last take: Reset says the pane was cleared (or the lines are
// the whole pane, at the start), then the lines in order.
struct PaneBatch {
  bool reset = false;
  std::vector<std::string> lines;
};

// A table's records as values: the shown field names in the grid's column order (the password
// field is never shown) and each record's id and field texts in that order.
struct GridSnapshot {
  std::vector<std::string> fields;
  std::vector<std::int64_t> ids;
  std::vector<std::vector<std::string>> rows;
  int Column(const std::string& field) const;  // -1 when there is none
  int Row(std::int64_t id) const;              // -1 when there is none
};

// The settings tab's values.
struct FormView {
  std::array<std::string, 3> edits;  // Edit1 (gateway), Edit2 (Issuer), Edit3 (Acquirer)
  std::array<bool, 3> role_on{true, true, true};
};

struct Outcome {
  std::string error;     // a refusal, in Czech (UTF-8), for the operator's box; empty when done
  std::int64_t id = 0;   // the record saved or now current
  std::vector<std::string> record;  // its fields, in the order of the grid's snapshot
  bool dropped = false;  // "Zrušit": the new record was dropped
  // A save refused because the stored record is no longer the one the editor showed: the
  // record Id as stored now (the grid's order), so that the editor shows it beside what the
  // operator typed and the next save starts from it; empty, with Gone, when it is no longer
  // in the table.
  std::vector<std::string> stored;
  std::string stale_field;  // the field whose stored value changed ("Konto")
  bool gone = false;
  bool Ok() const { return error.empty(); }
};

class OperatorLink {
 public:
  using Done = std::function<void(Outcome)>;

  // TailLines: how many lines of each pane the stream keeps when the window falls behind.
  OperatorLink(Server& server, std::size_t tail_lines);
  ~OperatorLink();
  OperatorLink(const OperatorLink&) = delete;
  OperatorLink& operator=(const OperatorLink&) = delete;

  // Starts the pane stream and the tables' watch. Wake runs when lines wait where none
  // waited, so the window takes each batch with one queued call; TableChanged after a
  // handling that wrote to the customers' or the merchants' table. A store that other servers
  // change as well (PostgreSQL) cannot tell that: TableChanged follows every editor action on
  // its grid and every change of tab, so the grid shows the database's rows as they are then.
  void Watch(std::function<void()> wake, std::function<void(Grid)> table_changed);
  std::array<PaneBatch, 3> TakeLines();

  void View(std::function<void(FormView)> done);
  void SetRoleOn(Role role, bool on);
  void SetEdit(int edit, std::string text);  // edit 1, 2 or 3
  void ClearPanes();                         // "Vymaž okna"
  void PageControlChange();                  // another tab was chosen

  void Snapshot(Grid grid, std::function<void(GridSnapshot)> done);
  // Every change these apply to a record goes to the audit trail as the command line's do
  // (app/account_audit.h), one line a change.

  // "Nový ...": the record being edited, if modified, is saved as it stands first.
  void New(Grid grid, std::optional<TRecordEdit> leaving, Done done);
  void Cancel(Grid grid, Done done);  // "Zrušit"
  void Save(Grid grid, TRecordEdit record, Done done);  // "OK"
  // The operator moved to record Id in the grid: the one left, if modified, is saved as it
  // stands.
  void Select(Grid grid, std::optional<TRecordEdit> leaving, std::int64_t id, Done done);

 private:
  struct Engine;
  struct Feed {
    std::mutex mutex;
    std::array<bool, 3> reset{};
    std::array<std::deque<std::string>, 3> lines;
    bool waiting = false;
  };
  void Queue(int pane, const std::string* line, bool cleared);
  void Run(Grid grid, std::function<Outcome(Engine&)> work, Done done);

  Server& server_;
  std::size_t tail_;
  Feed feed_;
  std::function<void()> wake_;
  std::unique_ptr<Engine> engine_;  // engine-thread side: subscriptions, editors
};

}  // namespace ostrel
