#pragma once
// TForm1: the server's form logic without any window toolkit. It holds the role state, the
// three panes with their upkeep, the role switches and the three address settings as plain
// values, and runs the start-up, the listeners' handlers and the shutdown. A window shows it
// and forwards the operator's actions to it; headless mode uses it alone.
//
// Threads: every member is for the engine thread only. The window thread never calls it
// directly: it posts commands to the engine (Engine::Post), which runs them here in order
// with the datagrams, and follows the panes' lines through subscriptions it takes there.
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/role.h"
#include "app/settings.h"
#include "platform/db_session.h"
#include "records/account_store.h"
#include "records/accounts.h"
#include "records/gateway_records.h"
#include "roles/gateway.h"
#include "roles/issuer.h"
#include "roles/log_pane.h"
#include "roles/open_ahead.h"
#include "roles/role_context.h"
#include "roles/role_state.h"
#include "transport/datagram_sender.h"

namespace ostrel {

struct PeerPairReason;

// TForm1::Accounts() with the accounts on a database server: there are no SQLite tables.
class ETablesOnServer : public Exception {
 public:
  using Exception::Exception;
};

class TForm1 {
 public:
  TForm1(Settings settings, std::string data_dir, DatagramSender& sender);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Start-up, in this order: the account tables (app/stores.h: SQLite files or PostgreSQL, as
  // [Store] says), the three addresses, the key pairs with their announcements. An error ends
  // it at that step and passes to the caller.
  void FormCreate();
  // Gateway instances of a shared journal whose open purchases the start settles as its own
  // (before FormCreate).
  void SetTakeOver(std::vector<std::string> instances) { take_over_ = std::move(instances); }
  // The table files' commits made lasting by Commits from now on (TSession::DeferSyncsTo).
  void DeferSyncsTo(TDurableCommits* commits) { Session1.DeferSyncsTo(commits); }
  // The account tables' shutdown step.
  void FormDestroy();
  // "Vymaž okna": clears the three panes and shows each role's public key again.
  void ClearMemos1Click();

  // The listeners: Packet is the datagram's bytes, NumberBytes their count, FromIP the
  // sender's dotted address. Errors of the processors pass to the caller (the engine).
  void NMUDP1DataReceived(const std::string& packet, int number_bytes, const std::string& from_ip);
  void NMUDP2DataReceived(const std::string& packet, int number_bytes, const std::string& from_ip);
  void NMUDP3DataReceived(const std::string& packet, int number_bytes, const std::string& from_ip);
  void DataReceived(Role role, const std::string& packet, int number_bytes,
                    const std::string& from_ip);
  // A datagram over the 2048-byte limit, dropped whole by the socket: the listener logs its
  // arrival as usual, then this throws, so the engine logs why nothing else happens.
  void OversizedReceived(Role role, std::size_t number_bytes, const std::string& from_ip);

  // Another tab was chosen: no new record is pending in either editor.
  void PageControl1Change() {
    state_.CustomerInsertPending = false;
    state_.MerchantInsertPending = false;
  }

  // The role switches ("Banka zákazníka zapnuta", ...): greys or enables the role's pane.
  void CheckBox1Click(bool checked);
  void CheckBox2Click(bool checked);
  void CheckBox3Click(bool checked);
  void SetRoleOn(Role role, bool on);
  bool RoleOn(Role role) const;

  // The pane upkeep: a last line beginning "---" marks the role done; then the check.
  void Memo1Change();
  void Memo2Change();
  void Memo3Change();
  void CheckConversationEnd();

  // The end-of-purchase clearing, carried out after the fact. CheckConversationEnd keeps its
  // condition and resets the done flags at once, but the clearing waits: the handling that
  // met the condition may still send (every error path logs its end line first), and the
  // messages this process's roles sent each other under the purchase's keys (20, 25, 11, a
  // reversal) may still be on their way, and so may what those cause in turn. The engine
  // calls CarryOutClearing once no handling is under way and no such message is left. Only
  // the items nobody has written since the condition was met are cleared: one written since
  // belongs to a conversation that began meanwhile.
  bool ClearingPending() const { return pending_clearing_.has_value(); }
  void CarryOutClearing();

  void StartLogEntry(LogPane& pane) { ostrel::StartLogEntry(pane); }

  // The engine's timer: the gateway's wait for a debit's outcome. Errors pass to the caller.
  void OnTimer();
  std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;

  RoleState& State() { return state_; }
  // The Issuer's conversations with the wallets and the Acquirer's with the shops.
  ConversationTable& IssuerWallets() { return issuer_wallets_; }
  ConversationTable& AcquirerShops() { return acquirer_shops_; }
  LogPane& Pane(Role role);
  LogPane Memo1, Memo2, Memo3;
  // The address settings: "URL Platební brány", "URL Banky zákazníka", "URL Banky obchodníka".
  std::string Edit1, Edit2, Edit3;

  // The settings; their key texts are wiped once FormCreate has installed them.
  const Settings& Config() const { return settings_; }
  const std::string& DataDir() const { return data_dir_; }
  // The stores the roles use, on either engine; throw when the start-up did not open them.
  TAccountStore& AccountStore();
  TGatewayRecords& GatewayRecords();
  // The SQLite tables themselves (the demo's accounts, the tests that look into the files). On
  // PostgreSQL there are none: this throws ETablesOnServer. The window edits AccountStore().
  TAccounts& Accounts();
  // The purchase most recently opened (an empty one before any), and every shop's purchase
  // under way or last.
  const GatewayPurchase& Purchase() const;
  std::list<GatewayPurchase>& Purchases() { return purchases_; }
  // The gateway's conversations with the wallets and with the shops.
  ConversationTable& GatewayWallets() { return gateway_wallets_; }
  ConversationTable& GatewayShops() { return gateway_shops_; }
  // The server is stopping: no new purchase is taken; those under way go on to their end.
  void StopTakingPurchases() { taking_purchases_ = false; }
  // Whether a purchase is under way, or a credit or reversal still awaits its confirmation.
  bool PurchasesOpen() const;
  // Whether Packet, at Role's listener, is byte for byte a datagram that this process sent
  // there and whose handling has not ended. The engine sets it; without it a partner role
  // of this process is known only by its configured address.
  void SetOwnDatagramCheck(std::function<bool(Role at, const std::string& packet)> check) {
    own_datagram_ = std::move(check);
  }
  // Every line the start's settling of the journal (FormCreate, step 4) adds to the
  // gateway's pane goes to Watch as well: what an earlier run left open and what is done
  // with it. Watch must not throw.
  void SetSettlementWatch(std::function<void(const std::string& cp1250_line)> watch) {
    settlement_watch_ = std::move(watch);
  }
  // Each new key pair of the gateway's for its peers is told to Note as well (the audit trail),
  // in UTF-8. Note must not throw.
  void SetKeyNote(std::function<void(const std::string& line)> note) { key_note_ = std::move(note); }
  const GatewayPeerKeys& PeerKeys() const { return peer_keys_; }

  // What opening Packet, from From at Role, ahead of its handling takes (roles/open_ahead.h),
  // copied out of the role state; none when it holds nothing costly to open.
  std::optional<OpenAheadRequest> OpenAheadOf(Role role, const std::string& packet, const std::string& from);

 private:
  void AnnounceKeys(LogPane& pane, Tracked<std::string>& public_item,
                    Tracked<Secret>& private_item, const std::string& public_key,
                    const Secret& private_key);
  // The listener's first steps: the addresses from the settings, then, when the role is on,
  // the entry header and the arrival line. False when the role is off.
  bool ListenerArrival(Role role, long long number_bytes, const std::string& from_ip);
  RoleContext MakeContext(Role role);
  GatewayContext MakeGatewayContext();
  // The role addresses from the address settings, as every datagram's arrival takes them.
  void RefreshAddresses();
  // Whether Packet from From, at the listener of At, may be taken as what only Partner sends:
  // it comes from Partner's configured address (resolved once per change of the setting), or
  // Partner runs in this process and Packet is one it sent At and is not handled yet.
  bool FromPartner(BankRole partner, Role at, const std::string& from, const std::string& packet);
  // The key pairs of the switched-on roles must load and match.
  void CheckKeyPairs() const;
  // The partners of the switched-on roles must have usable public keys, but those that follow
  // the protocol document, which may have none.
  void CheckPartnerKeys() const;
  struct Resolved {
    std::string setting;
    std::string address;  // empty when the setting does not resolve
    bool local = false;   // one of this host's addresses
    bool done = false;
  };
  // The partner's address setting, resolved once per change of it.
  Resolved& ResolvedPartner(BankRole partner);
  // Whether Partner runs in this process: switched on here, and its address one of this host's.
  bool PartnerInProcess(BankRole partner);
  void ProcessIssuerMessage(const std::string& packet, const std::string& from_ip);
  void ProcessAcquirerMessage(const std::string& packet, const std::string& from_ip);
  void ProcessGatewayMessage(const std::string& packet, const std::string& from_ip);

  Settings settings_;
  std::string data_dir_;
  DatagramSender& sender_;
  RoleState state_;
  TSession Session1{kSessionName};
  std::unique_ptr<TAccountStore> accounts_;
  TAccounts* sqlite_accounts_ = nullptr;  // accounts_ when it is the SQLite tables
  std::vector<std::string> take_over_;
  std::list<GatewayPurchase> purchases_;
  std::vector<GatewayPurchase> settling_;
  bool taking_purchases_ = true;
  std::chrono::steady_clock::time_point last_journal_sweep_{};  // GatewayContext::last_sweep
  std::unique_ptr<TGatewayRecords> gateway_store_;
  std::function<bool(Role at, const std::string& packet)> own_datagram_;
  std::function<void(const std::string& cp1250_line)> settlement_watch_;
  std::function<void(const std::string& line)> key_note_;
  ConversationTable issuer_wallets_;  // the Issuer's conversations with the wallets
  ConversationTable acquirer_shops_;  // the Acquirer's conversations with the shops
  ConversationTable gateway_wallets_;  // the gateway's conversations with the wallets
  ConversationTable gateway_shops_;    // the gateway's conversations with the shops
  // The gateway's rotating key pairs for its wallets and shops, and whether digests of a pair
  // that went are still to be dropped.
  GatewayPeerKeys peer_keys_;
  bool peer_digests_to_drop_ = false;
  // The pairs were taken from the file at start (not when the start failed before them).
  bool peer_keys_started_ = false;
  // A new pair that could not be made (its file refused) is tried again no sooner than this.
  std::chrono::steady_clock::time_point peer_keys_retry_at_{};
  bool PeerKeysRotate() const { return settings_.peer_key_rotate_seconds > 0 && peer_keys_started_; }
  // Takes the pairs from the journal file at start; a new pair when one is due.
  void StartPeerKeys();
  void RotatePeerKeys(const PeerPairReason& why);
  void PeerKeysUpkeep();
  bool CheckBox1 = true, CheckBox2 = true, CheckBox3 = true;
  // The gateway's conversations the clearing takes (those of the purchases ended and those
  // ended outside any purchase), with the write counts of their keys when the condition was
  // last met.
  struct PeerClearing {
    ConversationTable* table;
    std::string address;
    std::uint64_t writes[4];
  };
  std::optional<std::vector<PeerClearing>> pending_clearing_;
  Resolved resolved_[3];  // Issuer, Acquirer, gateway
};

}  // namespace ostrel
