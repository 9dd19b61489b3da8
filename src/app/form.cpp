/*
 * Hosts three payment roles, issuer, acquirer and gateway, in one object that owns their panes,
 * key state, conversation tables, account tables and the gateway's journal. FormCreate must run
 * before a datagram is handled: it opens the stores, checks and hands out the keys and settles
 * what the journal still holds; FormDestroy closes the stores again. A datagram goes through
 * ListenerArrival into the role's Process method, which builds a fresh context around the shared
 * state and calls the role code. Lines written to the panes feed back: once the roles' end lines
 * are in, CheckConversationEnd notes which gateway conversations may be cleared, and
 * CarryOutClearing does it later. OnTimer does the work that comes due without a datagram, and
 * NextDeadline says when to call it.
 */
#include "app/form.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "crypto/string_format.h"
#include "app/own_traffic.h"
#include "app/stores.h"
#include "records/pg_gateway_store.h"
#include "platform/cp1250.h"
#include "platform/host_address.h"
#include "platform/udp_socket.h"
#include "roles/acquirer.h"
#include "roles/gateway.h"
#include "roles/issuer.h"
#include "roles/messages.h"
#include "rsa/keygen.h"
#include "transport/key_check.h"
#include "transport/packet.h"

namespace ostrel {

const char* RoleName(Role role) {
  switch (role) {
    case Role::kIssuer: return "Issuer";
    case Role::kAcquirer: return "Acquirer";
    case Role::kGateway: return "Gateway";
  }
  return "";
}

// The panes' change checks capture this, so the form must stay at its address for as long as the
// panes can call them.
TForm1::TForm1(Settings settings, std::string data_dir, DatagramSender& sender)
    : settings_(std::move(settings)), data_dir_(std::move(data_dir)), sender_(sender) {
  CheckBox1 = settings_.issuer_on;
  CheckBox2 = settings_.acquirer_on;
  CheckBox3 = settings_.gateway_on;
  Memo1.SetEnabled(CheckBox1);
  Memo2.SetEnabled(CheckBox2);
  Memo3.SetEnabled(CheckBox3);
  Memo1.SetChangeCheck([this] { Memo1Change(); });
  Memo2.SetChangeCheck([this] { Memo2Change(); });
  Memo3.SetChangeCheck([this] { Memo3Change(); });
  for (LogPane* pane : {&Memo1, &Memo2, &Memo3}) {
    pane->SetMaxLines(static_cast<std::size_t>(settings_.limits.pane_lines));
  }
  // The four tables share one pair of limits, but each counts its own conversations: a limit of
  // 100 allows 100 in each table, not 100 in total.
  const ConversationLimits conversations{static_cast<std::size_t>(settings_.limits.conversations),
                                         std::chrono::seconds(settings_.limits.conversation_idle_seconds)};
  for (ConversationTable* table : {&issuer_wallets_, &acquirer_shops_, &gateway_wallets_, &gateway_shops_}) {
    table->SetLimits(conversations);
  }
}

TForm1::~TForm1() = default;

// The gateway's case leaves the switch for the final return, so the function has a result on every
// path; RoleOn is built the same way.
LogPane& TForm1::Pane(Role role) {
  switch (role) {
    case Role::kIssuer: return Memo1;
    case Role::kAcquirer: return Memo2;
    case Role::kGateway: break;
  }
  return Memo3;
}

// The order matters. The stores come first because settling needs the journal; the key checks come
// before the keys are copied into the role state; the settings' copy is wiped after its last
// reader; and the gateway's journal is settled last, when addresses and keys are in place. An
// exception from a store or a key check leaves this method, and the start fails with it.
void TForm1::FormCreate() {
  // 1. The account tables, and the gateway's journal.
  Session1.AddStandardAlias(kAliasName, data_dir_, kAliasDriver);
  Stores stores = OpenStores(settings_.store, {settings_.memory_days, CheckBox3, take_over_}, Session1,
                             kAliasName, data_dir_);
  accounts_ = std::move(stores.accounts);
  // A plain pointer beside the owning accounts_, null when the tables are not SQLite ones.
  // Accounts() tells the two cases apart by it, and FormDestroy clears it before the owner goes.
  sqlite_accounts_ = stores.sqlite_accounts;
  gateway_store_ = std::move(stores.gateway);
  for (const std::string& note : stores.notes) Memo3.Add(Utf8ToCp1250(note));
  // 2. The three addresses, each from its own lookup unless the settings name one.
  auto address = [](const std::string& configured) {
    return configured.empty() ? LocalAddress() : configured;
  };
  Edit1 = address(settings_.gateway_address);
  Edit2 = address(settings_.issuer_address);
  Edit3 = address(settings_.acquirer_address);
  // 3. The key pairs, each wrapped in its announcement.
  CheckKeyPairs();
  // A reference into settings_.keys, not a copy: it must not be read after the Wipe below.
  const KeySettings& k = settings_.keys;
  AnnounceKeys(Memo1, state_.IssuerPublicKey, state_.IssuerPrivateKey, k.IssuerPublicKey,
               k.IssuerPrivateKey);
  AnnounceKeys(Memo2, state_.AcquirerPublicKey, state_.AcquirerPrivateKey,
               k.AcquirerPublicKey, k.AcquirerPrivateKey);
  AnnounceKeys(Memo3, state_.GatewayPublicKey, state_.GatewayPrivateKey, k.GatewayPublicKey,
               k.GatewayPrivateKey);
  // Each role's copy of its partners' public keys, from the same settings.
  CheckPartnerKeys();
  state_.GatewayKeyAtIssuer = k.GatewayPublicKey;
  state_.GatewayKeyAtAcquirer = k.GatewayPublicKey;
  state_.IssuerKeyAtGateway = k.IssuerPublicKey;
  state_.AcquirerKeyAtGateway = k.AcquirerPublicKey;
  // The role state holds them now; this copy is not needed again.
  settings_.keys.Wipe();
  // 4. What an earlier run of the gateway left unsettled.
  if (CheckBox3) {
    // The role state takes its addresses from the edit fields here, because no datagram has come
    // yet to do it through ListenerArrival, and settling may have to reach the partners.
    RefreshAddresses();
    GatewayContext c = MakeGatewayContext();
    LogPane::Subscription watching;
    // Subscribed before SettleJournal runs, so that the lines settling writes to the pane reach
    // the watcher too.
    if (settlement_watch_) watching = Memo3.Subscribe({settlement_watch_, {}}).handle;
    SettleJournal(c, c.keep_days);
    StartPeerKeys();
  }
}

// Why the gateway's peers get a new pair, as the audit trail says it.
struct PeerPairReason {
  const char* english;
};

namespace {

const PeerPairReason kPairFirst{"the first"};
const PeerPairReason kPairTimeOver{"the previous one's time is over"};
const PeerPairReason kPairFull{"the previous one took its most single-use digests"};

// Wall time, not the steady clock: a pair's MadeAt is stored and read back by a later run, where a
// steady clock's value would mean nothing.
std::int64_t WallMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Brings the stored pairs back, removes those Load reports as gone, and makes a new pair if one is
// due. A rotation time of zero or less switches the whole scheme off, and nothing is loaded.
void TForm1::StartPeerKeys() {
  if (settings_.peer_key_rotate_seconds <= 0) return;
  peer_keys_.SetTerms({std::chrono::seconds(settings_.peer_key_rotate_seconds),
                       std::chrono::seconds(settings_.peer_key_grace_seconds),
                       static_cast<std::size_t>(settings_.peer_key_most_digests)});
  TGatewayRecords& store = GatewayRecords();
  for (std::int64_t gone : peer_keys_.Load(store.PeerKeys(), WallMsNow())) store.DropPeerKey(gone);
  if (const GatewayPeerKeys::Pair* current = peer_keys_.Current()) {
    // Counting goes on from the digests already stored for the current pair, so a restart does not
    // give it a fresh allowance: with a limit of 1000 and 900 stored, 100 are left.
    peer_keys_.SetDigestsOfCurrent(store.SingleUseOf(current->id));
  }
  peer_keys_started_ = true;
  if (peer_keys_.RotationDue(WallMsNow())) {
    try {
      RotatePeerKeys(peer_keys_.Current() ? kPairTimeOver : kPairFirst);
    } catch (const std::exception& e) {
      // The server starts all the same: the pair held (or, with none, the gateway's own) goes
      // on serving, and a new one is asked for again in a minute.
      peer_keys_retry_at_ = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      Memo3.Add(e.what());
    }
  }
  // Those of pairs that went while the server was down, and of no pair (an earlier version's).
  peer_digests_to_drop_ = store.AnySingleUseBefore(peer_keys_.FirstKeptId());
}

// Saves the new pair before it is put to use. The store gives it its number, and if saving throws,
// peer_keys_ is untouched and the pair in use stays. The caller catches the error and sets the
// time of the next try.
void TForm1::RotatePeerKeys(const PeerPairReason& why) {
  TRsaKeyTexts texts = GenerateRsaKeyPair();
  TPeerKeyPair pair;
  pair.MadeAt = WallMsNow();
  pair.Id = GatewayRecords().SavePeerKey(texts.PublicKey, texts.PrivateKey, pair.MadeAt);
  pair.PublicKey = texts.PublicKey;
  pair.PrivateKey = std::move(texts.PrivateKey);
  // Kept apart because pair is moved from in the next step, and the note below still needs the
  // number.
  const std::int64_t id = pair.Id;
  // Rotate returns the number of a pair that had to make room, or zero when none did. Its row goes
  // at once; its digests are only marked here and are dropped in batches by PeerKeysUpkeep.
  if (const std::int64_t gone = peer_keys_.Rotate(std::move(pair))) {
    GatewayRecords().DropPeerKey(gone);
    peer_digests_to_drop_ = true;
  }
  if (key_note_) {
    key_note_("new key pair no. " + std::to_string(id) + " for wallets and shops (" + why.english + "); pairs before no. " +
              std::to_string(peer_keys_.FirstKeptId()) + " no longer open anything");
  }
}

// The pairs' schedule: a new pair when due, the replaced one gone after its grace, and the
// digests of pairs that went dropped a small batch a step.
void TForm1::PeerKeysUpkeep() {
  if (!PeerKeysRotate() || !CheckBox3) return;
  const std::int64_t now = WallMsNow();
  // The retry time holds back a rotation that failed: without it a store that keeps failing would
  // be asked, and a key pair generated, at every timer call.
  if (peer_keys_.RotationDue(now) && std::chrono::steady_clock::now() >= peer_keys_retry_at_) {
    try {
      // Fullness is looked at first, so a pair that is both full and past its time is reported as
      // full. With a limit of 1000, a count of 1000 already gives kPairFull and 999 gives
      // kPairTimeOver.
      RotatePeerKeys(peer_keys_.DigestsOfCurrent() >= peer_keys_.Terms().most_digests ? kPairFull : kPairTimeOver);
    } catch (const std::exception& e) {
      // The pair in use goes on serving; the file is asked again in a minute.
      peer_keys_retry_at_ = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      Memo3.Add(e.what());
    }
  }
  if (const std::int64_t gone = peer_keys_.DropPreviousWhenDue(now)) {
    GatewayRecords().DropPeerKey(gone);
    peer_digests_to_drop_ = true;
  }
  if (peer_digests_to_drop_) {
    try {
      // A full batch means more may be left, so the flag stays set and the next timer call goes
      // on; a shorter one ends the work. With a batch of N and exactly N rows left, one more call
      // finds none and clears the flag. When the store throws, the assignment does not happen and
      // the flag stays set.
      peer_digests_to_drop_ = GatewayRecords().DropSingleUseBefore(peer_keys_.FirstKeptId(), TGatewayRecords::kDropBatch) ==
                              TGatewayRecords::kDropBatch;
    } catch (const std::exception&) {
      // Dropped at the next step; a digest kept longer refuses nothing that would be taken.
    }
  }
}

// True while a purchase is under way or a credit or reversal is still within its wait. Both lists
// are searched, since an unsettled purchase can stand in purchases_ as well as in settling_.
bool TForm1::PurchasesOpen() const {
  // A credit or reversal past its wait goes on being sent, but holds no stop back: the
  // journal keeps it for the next start.
  auto open = [](const GatewayPurchase& p) { return p.Unsettled() && !p.run.waited_out; };
  for (const GatewayPurchase& p : purchases_) {
    if (p.UnderWay() || open(p)) return true;
  }
  return std::any_of(settling_.begin(), settling_.end(), open);
}

// The latest purchase, or a shared empty one when there is none, so callers need no check for an
// empty list.
const GatewayPurchase& TForm1::Purchase() const {
  static const GatewayPurchase kNone;
  return purchases_.empty() ? kNone : purchases_.back();
}

// Copies the pair into the role state and writes the announcement around it. The public key is
// shown; the private one goes into the state and not into the pane.
void TForm1::AnnounceKeys(LogPane& pane, Tracked<std::string>& public_item,
                          Tracked<Secret>& private_item, const std::string& public_key,
                          const Secret& private_key) {
  StartLogEntry(pane);
  pane.Add(txt::GeneratingKeys());
  auto before = std::chrono::steady_clock::now();
  public_item = public_key;
  private_item = private_key;
  auto took = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::steady_clock::now() - before).count();
  pane.Add(txt::PublicKeyHeading());
  pane.Add(role::KeyLine(public_item));
  // Seconds as hours, minutes and seconds, the hours wrapping at 24: 3725 gives 3725 / 3600 = 1,
  // 3725 / 60 % 60 = 2 and 3725 % 60 = 5, so "01:02:05".
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(took / 3600 % 24),
                static_cast<int>(took / 60 % 60), static_cast<int>(took % 60));
  pane.Add(txt::KeysDone() + text);
}

// Checks the pairs of the switched-on roles and throws at the first one that cannot be used, so a
// server running one role needs no usable pairs for the others. It reads the settings' copy and so
// has to run before that is wiped.
void TForm1::CheckKeyPairs() const {
  struct Pair {
    Role role;
    const char* title;
    const char* names;
    const std::string& public_key;
    const Secret& private_key;
  };
  const KeySettings& k = settings_.keys;
  const Pair pairs[] = {
      {Role::kIssuer, "Issuer", "IssuerPublicKey, IssuerPrivateKey", k.IssuerPublicKey,
       k.IssuerPrivateKey},
      {Role::kAcquirer, "Acquirer", "AcquirerPublicKey, AcquirerPrivateKey",
       k.AcquirerPublicKey, k.AcquirerPrivateKey},
      {Role::kGateway, "Payment gateway", "GatewayPublicKey, GatewayPrivateKey",
       k.GatewayPublicKey, k.GatewayPrivateKey},
  };
  for (const Pair& p : pairs) {
    if (!RoleOn(p.role)) continue;
    std::string problem = KeyPairProblem(p.public_key, p.private_key.view());
    if (problem.empty()) continue;
    throw Exception(std::string("the ") + p.title + "'s key pair ([Keys] " + p.names +
                    ") cannot be used: " + problem +
                    "; put the role's own pair there, or make new ones with 'ostrel keygen'");
  }
}

// Decides which partner keys must be present. The gateway needs the issuer's and the acquirer's;
// either of those needs the gateway's. With only the gateway on and issuer_confirms set, an empty
// IssuerPublicKey stops the start; without issuer_confirms it may stay empty. A key that is given
// must be usable in both cases.
void TForm1::CheckPartnerKeys() const {
  struct Partner {
    bool needed;      // a switched-on role has it for a partner
    bool confirms;    // and it is a role of this system
    const char* title;
    const char* name;
    const std::string& key;
  };
  const KeySettings& k = settings_.keys;
  const PartnerSettings& p = settings_.partners;
  const bool bank_on = CheckBox1 || CheckBox2;
  const Partner partners[] = {
      {CheckBox3, p.issuer_confirms || CheckBox1, "Issuer", "IssuerPublicKey", k.IssuerPublicKey},
      {CheckBox3, p.acquirer_confirms || CheckBox2, "Acquirer", "AcquirerPublicKey",
       k.AcquirerPublicKey},
      {bank_on, p.gateway_confirms || CheckBox3, "Payment gateway", "GatewayPublicKey",
       k.GatewayPublicKey},
  };
  for (const Partner& partner : partners) {
    if (!partner.needed) continue;
    if (partner.key.empty()) {
      // Only a partner that follows the document may be known by what its key packet says.
      if (!partner.confirms) continue;
      throw Exception(std::string("the ") + partner.title + "'s public key ([Keys] " +
                      partner.name +
                      ") is not set: the partner roles are known by their keys; copy it from "
                      "the partner's ostrel.ini, or set [Partners] for a partner that follows "
                      "the protocol document");
    }
    if (!IsUsablePublicKey(partner.key)) {
      throw Exception(std::string("the ") + partner.title + "'s public key ([Keys] " +
                      partner.name + ") is not a usable 512-bit public key");
    }
  }
}

// Closes the stores before the alias they were opened under is deleted. Afterwards the store
// accessors throw until FormCreate has run again.
void TForm1::FormDestroy() {
  gateway_store_.reset();
  sqlite_accounts_ = nullptr;
  accounts_.reset();
  Session1.DeleteAlias(kAliasName);
}

TAccountStore& TForm1::AccountStore() {
  if (!accounts_) throw Exception("the account tables are not open");
  return *accounts_;
}

// For callers that need the SQLite tables themselves; the roles go through AccountStore(), which
// works with either kind of store.
TAccounts& TForm1::Accounts() {
  if (!accounts_) throw Exception("the account tables are not open");
  if (sqlite_accounts_ == nullptr) {
    throw ETablesOnServer("the customers and merchants are kept on the database server (" +
                          StoreDescription(settings_.store, data_dir_) + "), not in SQLite tables");
  }
  return *sqlite_accounts_;
}

TGatewayRecords& TForm1::GatewayRecords() {
  if (!gateway_store_) throw Exception("the gateway's journal is not open");
  return *gateway_store_;
}

// Empties the panes and writes the public keys again, so that they stay readable there. They come
// from the role state, since the settings' copy was wiped at the start.
void TForm1::ClearMemos1Click() {
  Memo1.Clear();
  Memo2.Clear();
  Memo3.Clear();
  Memo1.Add(txt::PublicKeyHeading());
  Memo1.Add(role::KeyLine(state_.IssuerPublicKey));
  Memo2.Add(txt::PublicKeyHeading());
  Memo2.Add(role::KeyLine(state_.AcquirerPublicKey));
  Memo3.Add(txt::PublicKeyHeading());
  Memo3.Add(role::KeyLine(state_.GatewayPublicKey));
}

// The three numbered entry points stand for the issuer, the acquirer and the gateway, in the same
// order as the memos and check boxes.
void TForm1::NMUDP1DataReceived(const std::string& packet, int number_bytes,
                                const std::string& from_ip) {
  DataReceived(Role::kIssuer, packet, number_bytes, from_ip);
}
void TForm1::NMUDP2DataReceived(const std::string& packet, int number_bytes,
                                const std::string& from_ip) {
  DataReceived(Role::kAcquirer, packet, number_bytes, from_ip);
}
void TForm1::NMUDP3DataReceived(const std::string& packet, int number_bytes,
                                const std::string& from_ip) {
  DataReceived(Role::kGateway, packet, number_bytes, from_ip);
}

// Edit1 is the gateway, Edit2 the issuer and Edit3 the acquirer, which is not the order of the
// memos. Called before handling and timer work, so a changed field takes effect with the next one.
void TForm1::RefreshAddresses() {
  state_.GatewayAddress = Edit1;
  state_.IssuerAddress = Edit2;
  state_.AcquirerAddress = Edit3;
}

// The common start of a datagram's handling: takes over the addresses and writes the arrival line.
// False means the role is off; the caller must then drop the datagram, and nothing is logged.
bool TForm1::ListenerArrival(Role role, long long number_bytes, const std::string& from_ip) {
  RefreshAddresses();
  if (!RoleOn(role)) return false;
  LogPane& pane = Pane(role);
  StartLogEntry(pane);
  std::string line = txt::ReceivedFrom() + from_ip + txt::LengthLabel() +
                     std::to_string(number_bytes) + txt::Bytes();
  if (role == Role::kGateway) line += " ";
  pane.Add(line);
  return true;
}

void TForm1::DataReceived(Role role, const std::string& packet, int number_bytes,
                          const std::string& from_ip) {
  if (!ListenerArrival(role, number_bytes, from_ip)) return;
  switch (role) {
    case Role::kIssuer: ProcessIssuerMessage(packet, from_ip); break;
    case Role::kAcquirer: ProcessAcquirerMessage(packet, from_ip); break;
    case Role::kGateway: ProcessGatewayMessage(packet, from_ip); break;
  }
}

// Logs the arrival as for any other datagram, then throws instead of handling it; the engine's
// loop catches the error and puts its message into the role's pane. For a role that is off nothing
// is thrown.
void TForm1::OversizedReceived(Role role, std::size_t number_bytes,
                               const std::string& from_ip) {
  if (!ListenerArrival(role, static_cast<long long>(number_bytes), from_ip)) return;
  throw EDatagramTooLong("Datagram o délce "_cp + std::to_string(number_bytes) + " bajtů přesahuje mez "_cp +
                         std::to_string(kMaxDatagramSize) + " bajtů; zahozen"_cp);
}

// Built anew for each handling or timer call, so it reflects the check boxes, addresses and keys
// of that moment. It refers to the form's state, pane and sender and must not outlive the form.
RoleContext TForm1::MakeContext(Role role) {
  RoleContext c{state_, Pane(role), sender_, {}, Edit1, settings_.after_session_key_ms,
                {}, settings_.debit_timeout_ms, {}, {}};
  const PortSettings& p = settings_.ports;
  c.ports = RolePorts{p.wallet, p.issuer, p.acquirer, p.gateway, p.shop};
  c.debit_timeout_ms = settings_.debit_timeout_ms;
  c.from_partner = [this, role](BankRole partner, const std::string& from,
                                const std::string& packet) {
    return FromPartner(partner, role, from, packet);
  };
  const PartnerSettings& partners = settings_.partners;
  // This array and the next are indexed by the number of the BankRole, so their entries must stay
  // in the order issuer, acquirer, gateway.
  const bool confirms[3] = {partners.issuer_confirms, partners.acquirer_confirms,
                            partners.gateway_confirms};
  const bool pinned[3] = {!state_.IssuerKeyAtGateway.Get().empty(),
                          !state_.AcquirerKeyAtGateway.Get().empty(),
                          !state_.GatewayKeyAtIssuer.Get().empty()};
  for (BankRole partner : {BankRole::kIssuer, BankRole::kAcquirer, BankRole::kGateway}) {
    const int i = static_cast<int>(partner);
    PartnerTerms& terms = c.partners[i];
    terms.in_process = PartnerInProcess(partner);
    terms.confirms = terms.in_process || confirms[i];
    terms.pinned = pinned[i];
  }
  c.proof_window_ms = static_cast<std::int64_t>(partners.proof_seconds) * 1000;
  int others_on = 0;
  // Each comparison adds 0 or 1. For the gateway with the issuer also on the sum is 1 and alone is
  // false; with no other role on it is 0 and alone is true.
  for (Role other : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) others_on += other != role && RoleOn(other);
  c.alone = others_on == 0;
  return c;
}

// Looks a partner's address up once and keeps the result until the setting's text changes, so that
// handling a datagram does not wait for a name lookup each time. A failed lookup is kept as well,
// as an empty address that is neither local nor equal to any sender.
TForm1::Resolved& TForm1::ResolvedPartner(BankRole partner) {
  const std::string& setting = partner == BankRole::kIssuer     ? Edit2
                               : partner == BankRole::kAcquirer ? Edit3
                                                                : Edit1;
  Resolved& r = resolved_[static_cast<int>(partner)];
  if (!r.done || r.setting != setting) {
    r.setting = setting;
    r.done = true;
    try {
      r.address = ResolveIPv4(setting);
    } catch (const std::exception&) {
      r.address.clear();
    }
    r.local = !r.address.empty() && IsLocalIPv4(r.address);
  }
  return r;
}

// The role is tested first, so no lookup is made for one that is off. A role that is on here does
// not count when its address setting points to another host.
bool TForm1::PartnerInProcess(BankRole partner) {
  const Role as_role = partner == BankRole::kIssuer     ? Role::kIssuer
                       : partner == BankRole::kAcquirer ? Role::kAcquirer
                                                        : Role::kGateway;
  return RoleOn(as_role) && ResolvedPartner(partner).local;
}

// Whether a datagram that claims to come from partner may be taken as its own at the role at. For
// a partner in this process the match with what was sent here decides alone; for one elsewhere the
// sender's address must equal the resolved one. The last line covers a role that is on here and
// sends from another local address than its setting gives.
bool TForm1::FromPartner(BankRole partner, Role at, const std::string& from,
                         const std::string& packet) {
  Role as_role = partner == BankRole::kIssuer     ? Role::kIssuer
                 : partner == BankRole::kAcquirer ? Role::kAcquirer
                                                  : Role::kGateway;
  const bool own = own_datagram_ && own_datagram_(at, packet);
  // A partner in this process speaks only through what this process sent, byte for byte
  // and until its handling ends: a datagram from outside that claims to be its is refused,
  // from whatever address, its own included (any process on the host can send from it).
  if (own_datagram_ && PartnerInProcess(partner)) return own;
  const Resolved& r = ResolvedPartner(partner);
  if (!r.address.empty() && from == r.address) return true;
  return RoleOn(as_role) && IsLocalIPv4(from) && own;
}

// Clears what CheckConversationEnd noted, item by item, where nothing has been written since. If a
// session key's Writes() was 3 when noted and is 4 now, the peer has begun again and the new key
// stays, while unchanged items are emptied.
void TForm1::CarryOutClearing() {
  if (!pending_clearing_) return;
  // The list is taken out and reset before the work, so a second call finds nothing to do.
  std::vector<PeerClearing> peers = std::move(*pending_clearing_);
  pending_clearing_.reset();
  for (const PeerClearing& p : peers) {
    PeerConversation* peer = p.table->Find(p.address);
    // The conversation may have expired between the noting and now; then there is nothing left to
    // clear.
    if (peer == nullptr) continue;
    std::size_t k = 0;
    // The order of these items must match the order in which CheckConversationEnd fills writes:
    // session key, hash, customer hash, and the public key at index 3.
    for (auto* item : {&peer->session_key, &peer->hash, &peer->customer_hash}) {
      if (item->Writes() == p.writes[k++]) *item = std::string();
    }
    if (peer->public_key.Writes() == p.writes[3]) peer->public_key = std::string();
    peer->ended = false;
    if (!PurchaseUnderWay(purchases_, peer->purchase)) peer->purchase = 0;
  }
}

GatewayContext TForm1::MakeGatewayContext() {
  GatewayContext c{MakeContext(Role::kGateway), purchases_, GatewayRecords(), settling_,
                   gateway_wallets_, gateway_shops_, taking_purchases_};
  c.instance = settings_.store.instance;
  // Only a database server's commit can take effect while its answer is lost.
  if (settings_.store.engine == StoreEngine::kPostgresql) c.last_sweep = &last_journal_sweep_;
  c.most_purchases = static_cast<std::size_t>(settings_.limits.purchases);
  // Zero or less falls back to a week: 0 gives 7, while 30 stays 30.
  c.keep_days = settings_.memory_days > 0 ? settings_.memory_days : 7;
  // Left unset when no pair is current, so that the gateway's own pair serves.
  if (PeerKeysRotate() && peer_keys_.Current()) c.peer_keys = &peer_keys_;
  return c;
}

// Idle conversations expire whichever roles are on; the rest is the gateway's. The key upkeep runs
// before the context is built, so a first pair made in this call is already offered through it.
void TForm1::OnTimer() {
  const auto now = std::chrono::steady_clock::now();
  for (ConversationTable* table : {&issuer_wallets_, &acquirer_shops_, &gateway_wallets_, &gateway_shops_}) {
    table->Expire(now);
  }
  if (!CheckBox3) return;
  RefreshAddresses();
  PeerKeysUpkeep();
  GatewayContext c = MakeGatewayContext();
  GatewayTimer(c);
}

// The earliest moment at which OnTimer has something to do, or nothing when no deadline stands.
// Whatever OnTimer takes care of needs its time considered here, or it would wait for some other
// event to wake the loop.
std::optional<std::chrono::steady_clock::time_point> TForm1::NextDeadline() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  auto consider = [&next](std::optional<std::chrono::steady_clock::time_point> t) {
    if (t && (!next || *t < *next)) next = t;
  };
  // An idle conversation's keys go when it falls idle, not at the next datagram.
  for (const ConversationTable* table : {&issuer_wallets_, &acquirer_shops_, &gateway_wallets_, &gateway_shops_}) {
    consider(table->NextExpiry());
  }
  if (CheckBox3) consider(NextGatewayDeadline(purchases_, settling_, settings_.debit_timeout_ms));
  // A shared journal is looked through for rows no purchase in hand is (GatewayContext::last_sweep).
  if (CheckBox3 && settings_.store.engine == StoreEngine::kPostgresql) consider(last_journal_sweep_ + kJournalSweep);
  if (CheckBox3 && PeerKeysRotate()) {
    const auto now = std::chrono::steady_clock::now();
    if (peer_digests_to_drop_ || peer_keys_.RotationDue(WallMsNow())) {
      // Work that is due now gives now, but after a failed rotation the retry time, up to a minute
      // ahead. Without that the loop would wake again and again for a rotation PeerKeysUpkeep
      // refuses to try yet.
      consider(std::max(now, peer_keys_retry_at_));
    } else if (std::optional<std::int64_t> due = peer_keys_.NextDueMs()) {
      // The pairs' times are wall time and the deadline is steady time, so only the difference is
      // carried over: due in 5000 ms gives now plus 5 s. A moment already past counts as 0, not as
      // a negative wait.
      consider(now + std::chrono::milliseconds(std::max<std::int64_t>(0, *due - WallMsNow())));
    }
  }
  return next;
}

void TForm1::ProcessIssuerMessage(const std::string& packet, const std::string& from_ip) {
  IssuerContext c{MakeContext(Role::kIssuer), AccountStore(), issuer_wallets_};
  // The qualifier is needed: without it the name would find this method, which hides the role's
  // free function of the same name.
  ostrel::ProcessIssuerMessage(c, packet, from_ip);
}

void TForm1::ProcessAcquirerMessage(const std::string& packet, const std::string& from_ip) {
  AcquirerContext c{MakeContext(Role::kAcquirer), AccountStore(), acquirer_shops_};
  ostrel::ProcessAcquirerMessage(c, packet, from_ip);
}

void TForm1::ProcessGatewayMessage(const std::string& packet, const std::string& from_ip) {
  GatewayContext c = MakeGatewayContext();
  ostrel::ProcessGatewayMessage(c, packet, from_ip);
}

void TForm1::CheckBox1Click(bool checked) { SetRoleOn(Role::kIssuer, checked); }
void TForm1::CheckBox2Click(bool checked) { SetRoleOn(Role::kAcquirer, checked); }
void TForm1::CheckBox3Click(bool checked) { SetRoleOn(Role::kGateway, checked); }

void TForm1::SetRoleOn(Role role, bool on) {
  // A gateway on a shared journal runs once per instance: switched on, it takes the instance's
  // lock as a start with the gateway on does, and stays off when another server holds it.
  if (role == Role::kGateway && on && !CheckBox3) {
    // The cast gives null for any other kind of store and when none is open; the gateway is then
    // switched on without a lock.
    if (auto* shared = dynamic_cast<TPgGatewayStore*>(gateway_store_.get())) {
      try {
        shared->HoldInstance();
      } catch (const std::exception& e) {
        Pane(role).Add(e.what());
        // Leaves before the flag is touched, so the gateway stays off and its pane says why.
        return;
      }
    }
  }
  switch (role) {
    case Role::kIssuer: CheckBox1 = on; break;
    case Role::kAcquirer: CheckBox2 = on; break;
    case Role::kGateway: CheckBox3 = on; break;
  }
  Pane(role).SetEnabled(on);
}

bool TForm1::RoleOn(Role role) const {
  switch (role) {
    case Role::kIssuer: return CheckBox1;
    case Role::kAcquirer: return CheckBox2;
    case Role::kGateway: break;
  }
  return CheckBox3;
}

// Runs as the pane's change check. An end line as the last line sets the role's flag, and later
// lines do not take it back; CheckConversationEnd resets the flags once all three are set.
void TForm1::Memo1Change() {
  if (!Memo1.Empty() && IsEndLine(Memo1.LastLine())) state_.IssuerDone = true;
  CheckConversationEnd();
}
void TForm1::Memo2Change() {
  if (!Memo2.Empty() && IsEndLine(Memo2.LastLine())) state_.AcquirerDone = true;
  CheckConversationEnd();
}
void TForm1::Memo3Change() {
  if (!Memo3.Empty() && IsEndLine(Memo3.LastLine())) state_.GatewayDone = true;
  CheckConversationEnd();
}

// A role that is off counts as done, so with only the gateway on its end line alone is enough.
// Nothing is cleared here: the keys may still be needed by messages on their way between roles of
// this process, so only a list is made for CarryOutClearing.
void TForm1::CheckConversationEnd() {
  if (!CheckBox3) state_.GatewayDone = true;
  if (!CheckBox1) state_.IssuerDone = true;
  if (!CheckBox2) state_.AcquirerDone = true;
  if (!(state_.IssuerDone && state_.AcquirerDone && state_.GatewayDone)) return;
  // At the gateway, the conversations of the purchases that have ended and those that ended
  // outside any purchase: a conversation of a purchase still under way keeps its keys, and so
  // does one that has exchanged keys again since its purchase took them (its peer begins the
  // next purchase while the gateway still settles the last, or another's purchase ends).
  std::vector<PeerClearing> peers;
  for (ConversationTable* table : {&gateway_wallets_, &gateway_shops_}) {
    table->FindIf([&](PeerConversation& peer) {
      // A conversation that took part in a purchase counts as over once that purchase is no longer
      // under way, even without its own ended mark, unless it has exchanged keys since.
      const bool of_purchase = peer.purchase != 0 && !peer.KeysSincePurchase();
      const bool ended = (peer.ended || of_purchase) && !PurchaseUnderWay(purchases_, peer.purchase);
      if (ended) {
        // The write counts are noted with the address, so that the later clearing can tell an item
        // written again in the meantime from one left as it was.
        peers.push_back({table, peer.address,
                         {peer.session_key.Writes(), peer.hash.Writes(), peer.customer_hash.Writes(),
                          peer.public_key.Writes()}});
      }
      // False tells the search that this is not the one looked for, so it goes on through the
      // whole table.
      return false;
    });
  }
  pending_clearing_ = std::move(peers);
  // The flags start again from false; otherwise the next change of any pane would make a new list
  // at once.
  state_.IssuerDone = false;
  state_.AcquirerDone = false;
  state_.GatewayDone = false;
}

}  // namespace ostrel
