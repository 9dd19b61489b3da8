#include "records/accounts.h"

#include <limits>
#include <optional>

#include "core/errors.h"
#include "platform/cp1250.h"
#include "platform/db_error.h"
#include "records/account_fields.h"
#include "records/account_texts.h"
#include "records/records_error.h"
#include "records/table_totals.h"

namespace ostrel {
namespace {

constexpr auto S = TFieldType::ftString;
constexpr auto I = TFieldType::ftInteger;

std::vector<TIndexDef> AccountIndexes(const std::string& table) {
  return {
      {table + "_hash", {"HASH"}, false, ""},
      {table + "_c_konta", {"C_Konta"}, false, ""},
      // Empty account numbers may repeat: a record being entered has none yet.
      {table + "_c_konta_unique", {"C_Konta"}, true, "\"C_Konta\" <> ''"},
  };
}

// A debit whose balance change is committed but whose payment record may not be: the
// payment record's id and contents, kept in the customers' file so both commit together.
const TTableDef& PendingDebitDef() {
  static const TTableDef def{"ostrel_pending_debit",
                             {{"PaymentId", I}, {"Customer", I}, {"HASH", S}, {"Datum", S}, {"Cas", S}, {"Suma", I}},
                             {}};
  return def;
}

std::string Cp(const std::string& utf8) { return Utf8ToCp1250(utf8); }
std::string Utf(std::string_view cp1250) { return Cp1250ToUtf8(cp1250); }

bool FitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

template <class Record, std::size_t N>
Record ReadAccount(const TTable& t, const TextField<Record> (&texts)[N]) {
  Record r;
  r.Id = t.RecordId();
  for (const auto& field : texts) r.*field.member = Cp(t.FieldAsString(field.name));
  r.Konto = t.FieldAsInteger("Konto");
  r.KontoText = t.FieldAsString("Konto");
  return r;
}

// A field of Record by its name: a text as it is kept, the balance as its field's text.
template <class Record, std::size_t N>
std::string TextOf(const Record& r, const std::string& field, const TextField<Record> (&texts)[N]) {
  if (field == "Konto") return r.KontoText;
  for (const auto& text : texts) {
    if (field == text.name) return r.*text.member;
  }
  throw Exception("no field " + field);
}

TCustomer ReadCustomer(const TTable& t) { return ReadAccount(t, kCustomerTexts); }
TMerchant ReadMerchant(const TTable& t) { return ReadAccount(t, kMerchantTexts); }

TPayment ReadPayment(const TTable& t) {
  TPayment p;
  p.Id = t.RecordId();
  p.HASH = Cp(t.FieldAsString("HASH"));
  p.Datum = t.FieldAsDateTime("Datum").DatePart();
  p.Cas = t.FieldAsDateTime("Cas").TimePart();
  p.Suma = t.FieldAsInteger("Suma");
  p.C_Konta = Cp(t.FieldAsString("C_Konta"));
  return p;
}

// Ends an edit in progress, as every lookup does first, and leaves the table unfiltered on
// the first record when done, whatever happened in between.
class Unfiltered {
 public:
  explicit Unfiltered(TTable& t) : t_(t) { t_.CheckBrowseMode(); }
  ~Unfiltered() {
    try {
      if (t_.State() == TDataSetState::dsEdit || t_.State() == TDataSetState::dsInsert) t_.Cancel();
      bool was = t_.Filtered();
      t_.SetFiltered(false);
      if (!was) t_.First();  // shows what the operation changed
    } catch (const Exception&) {
      // The table stays as it is; the next lookup starts by switching the condition off.
    }
  }

 private:
  TTable& t_;
};

using Condition = std::vector<std::pair<std::string, std::string>>;

// All records that meet Condition (values as the table takes them), in table order, each read
// by Read.
template <class Read>
auto Matches(TTable& t, const Condition& condition, Read read, bool firstOnly) {
  std::vector<decltype(read(t))> out;
  // An edit in progress is saved before the reads, which then share one read transaction.
  t.CheckBrowseMode();
  TDbReadTransaction reads(t.File());
  Unfiltered scope(t);
  t.SetFiltered(false);
  t.SetExactMatch(condition);
  t.SetFiltered(true);
  if (t.RecordId() == 0) return out;
  do {
    out.push_back(read(t));
  } while (!firstOnly && t.Next());
  return out;
}

template <class Read>
auto First(TTable& t, const Condition& condition, Read read) {
  auto all = Matches(t, condition, read, true);
  return all.empty() ? std::nullopt : std::optional(std::move(all.front()));
}

template <class Read>
auto All(TTable& t, Read read) {
  std::vector<decltype(read(t))> out;
  t.CheckBrowseMode();
  TDbReadTransaction reads(t.File());
  Unfiltered scope(t);
  t.SetFiltered(false);
  if (!t.First()) return out;
  do {
    out.push_back(read(t));
  } while (t.Next());
  return out;
}

// The first record (rowid and balance) of Table whose C_Konta is Account. Whole is false when
// the stored balance is no whole number of the 32-bit range (another program wrote it).
struct Balance {
  std::int64_t id = 0;
  std::int64_t konto = 0;
  bool whole = true;
};

std::optional<Balance> FindBalance(TDbFile& file, const std::string& table, const std::string& account) {
  TDbQuery q(file, "SELECT rowid, \"Konto\", typeof(\"Konto\") FROM " + QuoteIdentifier(table) +
                       " WHERE \"C_Konta\" = ?1 ORDER BY rowid LIMIT 1");
  q.Bind(1, Utf(account));
  if (!q.Step()) return std::nullopt;
  Balance b{q.Integer(0), 0, true};
  std::string_view type = q.TextView(2);
  if (type == "integer") {
    b.konto = q.Integer(1);
    b.whole = FitsInt32(b.konto);
  } else {
    b.whole = type == "null";
  }
  return b;
}

void SetBalance(TDbFile& file, const std::string& table, std::int64_t id, std::int64_t konto) {
  TDbQuery q(file, "UPDATE " + QuoteIdentifier(table) + " SET \"Konto\" = ?2 WHERE rowid = ?1");
  q.Bind(1, id).Bind(2, konto).Run();
}

// Drops the note of the debit whose payment record is PaymentId.
void DropNote(TDbFile& file, std::int64_t paymentId) {
  TDbQuery drop(file, "DELETE FROM \"ostrel_pending_debit\" WHERE \"PaymentId\" = ?1");
  drop.Bind(1, paymentId).Run();
}

// Only the note goes: one left behind names a record that is there, so its drop need not wait
// for the disk, nor hold up what is sent.
void DropNoteRelaxed(TDbFile& file, std::int64_t paymentId) {
  file.SetFullSync(false);
  try {
    DropNote(file, paymentId);
  } catch (...) {
    file.SetFullSync(true);
    throw;
  }
  file.SetFullSync(true);
}

}  // namespace

namespace {

// A table's fields as its definition lists them.
std::vector<TFieldDef> FieldDefs(std::span<const TAccountField> fields) {
  std::vector<TFieldDef> defs;
  for (const TAccountField& f : fields) defs.push_back({f.Name, f.Number ? I : S});
  return defs;
}

}  // namespace

const TTableDef& CustomerTableDef() {
  static const TTableDef def{"zakaznik", FieldDefs(CustomerFields()), AccountIndexes("zakaznik")};
  return def;
}

const TTableDef& MerchantTableDef() {
  static const TTableDef def{"obchod", FieldDefs(MerchantFields()), AccountIndexes("obchod")};
  return def;
}

const TTableDef& PaymentTableDef() {
  static const TTableDef def{"platbyz",
                             {{"HASH", S}, {"Datum", TFieldType::ftDate}, {"Cas", TFieldType::ftTime}, {"Suma", I}, {"C_Konta", S}},
                             {{"platbyz_hash", {"HASH"}, false, ""}}};
  return def;
}

TAccounts::TAccounts(TSession& session, const std::string& alias, int memoryDays) try
    : customers_(session, alias, kCustomerTableFile, CustomerTableDef()),
      merchants_(session, alias, kMerchantTableFile, MerchantTableDef()),
      payments_(session, alias, kPaymentTableFile, PaymentTableDef()),
      pending_(session, alias, kCustomerTableFile, PendingDebitDef()) {
  customers_.Open();
  merchants_.Open();
  payments_.Open();
  // Read alone (a listing): nothing to recover or remember, and nothing may be made.
  if (session.ReadOnly()) return;
  pending_.Open();
  // The counts and sums a status reads without reading every row.
  KeepTotals(customers_.File(), CustomerTotalsDef());
  KeepTotals(merchants_.File(), MerchantTotalsDef());
  KeepTotals(payments_.File(), PaymentTotalsDef());
  issuer_memory_ = std::make_unique<TBankMemory>(session.File(alias, kCustomerTableFile), true, memoryDays);
  acquirer_memory_ = std::make_unique<TBankMemory>(session.File(alias, kMerchantTableFile), false, memoryDays);
  RecoverDebits();
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

TAccounts::~TAccounts() = default;

std::optional<TCustomer> TAccounts::FindCustomerByHash(const std::string& hash) try {
  return First(customers_, {{"HASH", Utf(hash)}}, ReadCustomer);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TCustomer> TAccounts::FindCustomerByAccount(const std::string& accountNumber) try {
  return First(customers_, {{"C_Konta", Utf(accountNumber)}}, ReadCustomer);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TMerchant> TAccounts::FindMerchantByHash(const std::string& hash) try {
  return First(merchants_, {{"HASH", Utf(hash)}}, ReadMerchant);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TMerchant> TAccounts::FindMerchantByAccount(const std::string& accountNumber) try {
  return First(merchants_, {{"C_Konta", Utf(accountNumber)}}, ReadMerchant);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TPayment> TAccounts::PaymentsByHash(const std::string& hash) try {
  return Matches(payments_, {{"HASH", Utf(hash)}}, ReadPayment, false);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::optional<TPayment> TAccounts::FindPayment(const std::string& hash, const LocalDateTime& date,
                                               const LocalDateTime& time) try {
  std::string datum = DateToStr(date), cas = TimeToStr(time);
  LocalDateTime valid;
  if (!TryStrToDate(datum, valid) || !TryStrToTime(cas, valid)) {
    // No date and time yet (no debit was made): no record has them, and that is no error.
    Unfiltered scope(payments_);
    return std::nullopt;
  }
  return First(payments_, {{"HASH", Utf(hash)}, {"Datum", datum}, {"Cas", cas}}, ReadPayment);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

bool TAccounts::SetPaymentMerchantAccount(std::int64_t paymentId,
                                          const std::string& merchantAccount) try {
  Unfiltered scope(payments_);
  std::string account = Utf(merchantAccount);
  TDbQuery q(payments_.File(), "UPDATE \"platbyz\" SET \"C_Konta\" = ?2 WHERE rowid = ?1");
  q.Bind(1, paymentId).Bind(2, account).Run();
  return payments_.File().Changes() > 0;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TCustomer> TAccounts::AllCustomers() try {
  return All(customers_, ReadCustomer);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TMerchant> TAccounts::AllMerchants() try {
  return All(merchants_, ReadMerchant);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TPayment> TAccounts::AllPayments() try {
  return All(payments_, ReadPayment);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TPayment> TAccounts::LastPayments(std::size_t count) try {
  payments_.CheckBrowseMode();
  TDbReadTransaction reads(payments_.File());
  Unfiltered scope(payments_);
  payments_.SetFiltered(false);
  std::vector<std::int64_t> ids;
  {
    TDbQuery q(payments_.File(), "SELECT rowid FROM \"platbyz\" ORDER BY rowid DESC LIMIT ?1");
    q.Bind(1, static_cast<std::int64_t>(count));
    while (q.Step()) ids.push_back(q.Integer(0));
  }
  std::vector<TPayment> out;
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    if (payments_.GotoRecord(*id)) out.push_back(ReadPayment(payments_));
  }
  return out;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

TDebitResult TAccounts::Debit(const std::string& accountNumber, std::int64_t debit, std::string_view customerHash,
                              const LocalDateTime& when, const TTransferMemo* memo) try {
  return Transfer(accountNumber, debit, customerHash, when, memo, nullptr);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

TDebitResult TAccounts::Reverse(const TAppliedDebit& applied, const TTransferMemo& memo,
                                const LocalDateTime& when) try {
  return Transfer(applied.Account, -applied.Debit, applied.Hash.view(), when, &memo, &applied);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

TDebitResult TAccounts::Transfer(const std::string& accountNumber, std::int64_t debit, std::string_view customerHash,
                                 const LocalDateTime& when, const TTransferMemo* memo, const TAppliedDebit* reverses) {
  TDebitResult r;
  TRefusal& why = r.Reason;
  why.Transfer = reverses != nullptr ? TTransferKind::Reversal : TTransferKind::Debit;
  why.Account = accountNumber;
  why.Amount = reverses != nullptr ? -debit : debit;
  auto refuse = [&r](TDebitStatus status, TRefusalKind kind, const char* file = "") {
    r.Status = status;
    r.Reason.Kind = kind;
    r.Reason.File = file;
    return r;
  };
  // Ending an edit in progress may fail (a record the table will not take): nothing is changed.
  std::optional<Unfiltered> customersScope, paymentsScope;
  try {
    customersScope.emplace(customers_);
  } catch (const Exception&) {
    return refuse(TDebitStatus::TableError, TRefusalKind::PendingEdit, kCustomerTableFile);
  }
  try {
    paymentsScope.emplace(payments_);
  } catch (const Exception&) {
    return refuse(TDebitStatus::TableError, TRefusalKind::PendingEdit, kPaymentTableFile);
  }
  std::int64_t paymentId = 0;
  std::string hash, datum = DateToIso(when), cas = TimeToIso(when);
  try {
    RecoverDebits();
    hash = Utf(customerHash);
    TDbFile& file = customers_.File();
    TDbTransaction change(file);
    auto found = FindBalance(file, "zakaznik", accountNumber);
    if (!found) return refuse(TDebitStatus::NoCustomer, TRefusalKind::NoAccount);
    if (!found->whole) return refuse(TDebitStatus::TableError, TRefusalKind::BalanceNotANumber, kCustomerTableFile);
    r.Balance = static_cast<std::int32_t>(found->konto);
    // A reversal gives back what was taken, whatever the balance is now.
    if (reverses == nullptr && !(found->konto > debit)) return refuse(TDebitStatus::LowBalance, TRefusalKind::LowBalance);
    // The debit's range first, so the difference cannot overflow.
    if (!FitsInt32(debit) || !FitsInt32(found->konto - debit)) {
      return refuse(TDebitStatus::OutOfRange, TRefusalKind::OutOfRange);
    }
    std::int64_t after = found->konto - debit;
    {
      TDbQuery q(payments_.File(), "SELECT max(rowid) FROM \"platbyz\"");
      q.Step();
      paymentId = q.Integer(0) + 1;
    }
    if (reverses != nullptr && !issuer_memory_->MarkReversed(reverses->Id, paymentId)) {
      return refuse(TDebitStatus::AlreadyReversed, TRefusalKind::AlreadyReversed);
    }
    SetBalance(file, "zakaznik", found->id, after);
    TDbQuery pending(file,
                     "INSERT INTO \"ostrel_pending_debit\" (\"PaymentId\", \"Customer\", \"HASH\", \"Datum\", "
                     "\"Cas\", \"Suma\") VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    pending.Bind(1, paymentId).Bind(2, found->id).Bind(3, hash).Bind(4, datum).Bind(5, cas).Bind(6, debit).Run();
    // What the Issuer must know again after a restart commits with the balance, or nothing does.
    if (memo != nullptr) {
      if (reverses == nullptr) issuer_memory_->RecordDebit(*memo, accountNumber, customerHash, debit, paymentId);
      issuer_memory_->RecordPacket(*memo, paymentId);
    }
    change.Commit();
    r.Balance = static_cast<std::int32_t>(after);
    r.Status = TDebitStatus::Applied;
    r.PaymentId = paymentId;
  } catch (const Exception&) {
    r.PaymentId = 0;
    return refuse(TDebitStatus::TableError, TRefusalKind::TableError, kCustomerTableFile);
  }

  // The balance is committed with a note of its payment record; write the record, then drop
  // the note. A crash from here on is completed by RecoverDebits at the next start. When the
  // file's commits are made lasting later (TDbFile::DeferSyncsTo), the balance and its note
  // are made lasting first: the record must never be on the disk without its debit.
  try {
    customers_.File().SyncNow();
  } catch (const Exception&) {
    // The disk refused the sync: whether the debit lasts is not known. Nothing is answered (as
    // for a commit whose answer was lost), so the gateway's wait ends in a reversal that the
    // Issuer's memory of the debit applies; its note stays, and the record is written from it
    // at the next debit or start.
    r.PaymentId = 0;
    return refuse(TDebitStatus::TableError, TRefusalKind::Unreachable, kCustomerTableFile);
  }
  try {
    TDbQuery q(payments_.File(),
               "INSERT INTO \"platbyz\" (rowid, \"HASH\", \"Datum\", \"Cas\", \"Suma\", \"C_Konta\") "
               "VALUES (?1, ?2, ?3, ?4, ?5, '')");
    q.Bind(1, paymentId).Bind(2, hash).Bind(3, datum).Bind(4, cas).Bind(5, debit).Run();
  } catch (const Exception&) {
    // The record cannot be written: give the money back, in one transaction with the note and
    // what the memory learnt of the change.
    r.PaymentId = 0;
    try {
      TDbFile& file = customers_.File();
      TDbTransaction undo(file);
      TDbQuery back(file,
                    "UPDATE \"zakaznik\" SET \"Konto\" = \"Konto\" + (SELECT \"Suma\" FROM \"ostrel_pending_debit\" "
                    "WHERE \"PaymentId\" = ?1) WHERE rowid = (SELECT \"Customer\" FROM \"ostrel_pending_debit\" "
                    "WHERE \"PaymentId\" = ?1)");
      back.Bind(1, paymentId).Run();
      DropNote(file, paymentId);
      issuer_memory_->ForgetPayment(paymentId);
      undo.Commit();
      r.Balance = static_cast<std::int32_t>(r.Balance + debit);
      return refuse(TDebitStatus::TableError, TRefusalKind::RecordTakenBack, kPaymentTableFile);
    } catch (const Exception&) {
      return refuse(TDebitStatus::TableError, TRefusalKind::RecordLater, kPaymentTableFile);
    }
  }
  // With commits made lasting later, the record is on the disk before anything that tells of
  // the debit leaves, but perhaps not yet: its note stays until then, and the next debit's
  // RecoverDebits drops it once the record is lasting (no wait for the disk here).
  if (payments_.File().DefersSyncs()) {
    records_on_the_way_[paymentId] = payments_.File().CommitMark();
    issuer_memory_->DropOldWhenDue();
    why = TRefusal{};
    return r;
  }
  // Both changes are lasting now. The note need not be: one left behind by a power failure
  // names a record that is there, and RecoverDebits only drops it. So no third wait for the disk.
  TDbFile& file = customers_.File();
  try {
    file.SetFullSync(false);
    DropNote(file, paymentId);
  } catch (const Exception&) {
    // The note is dropped at the next debit or start.
  }
  try {
    file.SetFullSync(true);
  } catch (const Exception&) {
    // The next transaction on the file sets it before it begins.
  }
  issuer_memory_->DropOldWhenDue();
  why = TRefusal{};
  return r;
}

void TAccounts::RecoverDebits() {
  struct Note {
    std::int64_t id;
    std::string hash, datum, cas;
    std::int64_t suma;
  };
  std::vector<Note> notes;
  {
    TDbQuery q(customers_.File(),
               "SELECT \"PaymentId\", \"HASH\", \"Datum\", \"Cas\", \"Suma\" FROM \"ostrel_pending_debit\" ORDER BY rowid");
    while (q.Step()) notes.push_back({q.Integer(0), q.Text(1), q.Text(2), q.Text(3), q.Integer(4)});
  }
  for (const Note& n : notes) {
    // A record this run wrote: its note goes once the record is lasting, without a wait.
    if (auto on_the_way = records_on_the_way_.find(n.id); on_the_way != records_on_the_way_.end()) {
      if (!payments_.File().IsDurable(on_the_way->second)) continue;
      records_on_the_way_.erase(on_the_way);
      DropNoteRelaxed(customers_.File(), n.id);
      continue;
    }
    bool written = false, taken = false;
    {
      TDbQuery q(payments_.File(), "SELECT \"HASH\", \"Datum\", \"Cas\", \"Suma\" FROM \"platbyz\" WHERE rowid = ?1");
      q.Bind(1, n.id);
      if (q.Step()) {
        taken = true;
        written = q.Text(0) == n.hash && q.Text(1) == n.datum && q.Text(2) == n.cas && q.Integer(3) == n.suma;
      }
    }
    if (!written) {
      TDbQuery q(payments_.File(), taken ? "INSERT INTO \"platbyz\" (\"HASH\", \"Datum\", \"Cas\", \"Suma\", \"C_Konta\") "
                                           "VALUES (?2, ?3, ?4, ?5, '')"
                                         : "INSERT INTO \"platbyz\" (rowid, \"HASH\", \"Datum\", \"Cas\", \"Suma\", "
                                           "\"C_Konta\") VALUES (?1, ?2, ?3, ?4, ?5, '')");
      if (!taken) q.Bind(1, n.id);
      q.Bind(2, n.hash).Bind(3, n.datum).Bind(4, n.cas).Bind(5, n.suma).Run();
    }
    payments_.File().SyncNow();  // the record lasting before its note goes
    if (written) {
      DropNoteRelaxed(customers_.File(), n.id);
      continue;
    }
    TDbTransaction done(customers_.File());
    if (taken) issuer_memory_->RenumberPayment(n.id, payments_.File().LastInsertRowId());
    DropNote(customers_.File(), n.id);
    done.Commit();
  }
}

TCreditResult TAccounts::Credit(const std::string& accountNumber, std::int64_t amount,
                                const TTransferMemo* memo) try {
  TCreditResult r;
  auto refuse = [&](TCreditStatus status, TRefusalKind kind, const char* file = "") {
    r.Status = status;
    r.Reason = TRefusal{kind, TTransferKind::Credit, accountNumber, amount, file};
    return r;
  };
  std::optional<Unfiltered> scope;
  try {
    scope.emplace(merchants_);
  } catch (const Exception&) {
    return refuse(TCreditStatus::TableError, TRefusalKind::PendingEdit, kMerchantTableFile);
  }
  try {
    TDbFile& file = merchants_.File();
    TDbTransaction change(file);
    auto found = FindBalance(file, "obchod", accountNumber);
    if (!found) return refuse(TCreditStatus::NoMerchant, TRefusalKind::NoAccount);
    if (!found->whole) return refuse(TCreditStatus::TableError, TRefusalKind::BalanceNotANumber, kMerchantTableFile);
    r.Balance = static_cast<std::int32_t>(found->konto);
    // Each part's range first, so the sum cannot overflow.
    if (!FitsInt32(amount) || !FitsInt32(found->konto + amount)) {
      return refuse(TCreditStatus::OutOfRange, TRefusalKind::OutOfRange);
    }
    std::int64_t after = found->konto + amount;
    SetBalance(file, "obchod", found->id, after);
    if (memo != nullptr) acquirer_memory_->RecordPacket(*memo, 0);
    change.Commit();
    r.Status = TCreditStatus::Applied;
    r.Balance = static_cast<std::int32_t>(after);
  } catch (const Exception&) {
    return refuse(TCreditStatus::TableError, TRefusalKind::TableError, kMerchantTableFile);
  }
  acquirer_memory_->DropOldWhenDue();
  return r;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::string FieldText(const TCustomer& c, const std::string& field) {
  return TextOf(c, field, kCustomerTexts);
}

std::string FieldText(const TMerchant& m, const std::string& field) {
  return TextOf(m, field, kMerchantTexts);
}

}  // namespace ostrel
