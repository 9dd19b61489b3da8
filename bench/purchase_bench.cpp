// Whole purchases over loopback UDP against a server running in this process with no pauses,
// the wallet and the shop included, beside the sum of the purchase's parts measured in the
// same run: every RSA operation (one public-key operation to seal or wrap, one private-key
// operation to open), every sealed body's triple DES and digests (at the sealing end and at
// the opening end), and every database commit (the debit with its payment record and the
// Issuer's memory of it, the credit with the Acquirer's, the merchant's account number in the
// payment record, the gateway's journal and single-use digests, durable or not), each times
// the number of times a purchase performs it, counted from the datagrams the purchase sends
// and the journal's own count. The lookups a purchase makes are left out of its parts, which
// only makes its ratio the stricter. Also balance enquiries one after another against the same
// server, beside their parts and the datagrams' way.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "app/form.h"
#include "app/own_traffic.h"
#include "app/send_schedule.h"
#include "records/gateway_store.h"
#include "app/settings.h"
#include "crypto/cipher_manager.h"
#include "crypto/hash_manager.h"
#include "platform/cp1250.h"
#include "platform/db_datetime.h"
#include "platform/udp_socket.h"
#include "records/accounts.h"
#include "records/hash_code.h"
#include "rsa/keygen.h"
#include "rsa/rsa.h"
#include "transport/datagram_sender.h"
#include "transport/packet.h"
#include "transport/rsa_key.h"
#include "transport/sealed.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr char kCustomerAccount[] = "100-200/0100";
constexpr char kMerchantAccount[] = "300-400/0300";
constexpr std::int32_t kStartBalance = 2'000'000'000;

bool IsPlainId(int id) { return id == 95 || id == 96 || id == 97 || id == 98 || id == 99; }
// Session keys travel RSA-wrapped: one RSA operation of each kind, no cipher, no digest.
bool IsWrappedId(int id) { return id == 87 || id == 88 || id == 89; }

std::string TempFolder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Six ports free a moment ago, all different (each probe is held until all are taken).
PortSettings FreePorts() {
  UdpSocket probes[6];
  int ports[6];
  for (int i = 0; i < 6; ++i) {
    probes[i] = UdpSocket::Bind("127.0.0.1", 0);
    ports[i] = probes[i].LocalPort();
  }
  return {ports[0], ports[1], ports[2], ports[3], ports[4], ports[5]};
}

// The next datagram on Socket, or nullopt at Deadline. The peers of the bench look for the
// answer without sleeping for its first few hundred microseconds (as a client that waits for
// one answer may), so what is timed is the server and the datagrams' way, not the time the
// system takes to wake the bench's own thread; then they sleep in poll.
std::optional<std::string> AwaitDatagram(UdpSocket& socket, Clock::time_point deadline) {
  const auto spin_until = Clock::now() + std::chrono::microseconds(300);
  for (;;) {
    if (auto d = socket.Receive()) return std::move(d->data);
    const auto now = Clock::now();
    if (now < spin_until) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{socket.Fd(), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

// A bare loopback round trip of a datagram the size of a sealed one, to a thread that sleeps
// in poll as the engine does and sends it straight back: what the way there and back and
// the waking of the server's thread cost, with no work done. Shown beside the enquiry.
class LoopbackEcho {
 public:
  LoopbackEcho()
      : echo_(UdpSocket::Bind("127.0.0.1", 0)), client_(UdpSocket::Bind("127.0.0.1", 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        pollfd fd{echo_.Fd(), POLLIN, 0};
        poll(&fd, 1, 100);
        while (auto d = echo_.Receive()) {
          if (d->data.empty()) return;
          echo_.SendTo("127.0.0.1", client_.LocalPort(), d->data);
        }
      }
    });
  }
  ~LoopbackEcho() {
    client_.SendTo("127.0.0.1", echo_.LocalPort(), "");
    thread_.join();
  }
  double RoundTrip() {
    const std::string datagram(500, 'A');
    const auto start = Clock::now();
    client_.SendTo("127.0.0.1", echo_.LocalPort(), datagram);
    if (!AwaitDatagram(client_, start + std::chrono::seconds(5))) {
      throw std::runtime_error("the loopback echo did not answer");
    }
    return Seconds(Clock::now() - start).count();
  }

 private:
  UdpSocket echo_, client_;
  std::thread thread_;
};

// What a purchase performs, counted from the packets sent: each sealed or wrapped packet costs
// its sender one public-key operation and its receiver one private-key operation (a two-part
// packet two of each); a sealed one besides costs its sender a digest and a triple DES
// encryption and its receiver a decryption and a digest; an 8 or a 6 to a bank is one commit
// there.
struct Tally {
  std::atomic<long> sealed{0}, ciphered{0};
  std::atomic<long> debits{0}, credits{0}, record_updates{0};

  void Count(int id, int port, int issuer_port, int acquirer_port, int sections = 1) {
    if (IsPlainId(id)) return;
    sealed += sections;
    if (!IsWrappedId(id)) ciphered += sections;
    if (id == 8 && port == issuer_port) ++debits;
    if (id == 8 && port == acquirer_port) ++credits;
    if (id == 6 && port == issuer_port) ++record_updates;
  }
};

// The server's sender: the real UDP one without pauses, counting what leaves.
class CountingSender : public DatagramSender {
 public:
  CountingSender(UdpSenderOptions options, Tally& tally, const PortSettings& ports)
      : udp_(std::move(options)), tally_(tally), ports_(ports) {}
  void Send(const std::string& host, int port, const std::string& packet) override {
    tally_.Count(ReadMessageID(packet), port, ports_.issuer, ports_.acquirer);
    udp_.Send(host, port, packet);
  }

 private:
  UdpDatagramSender udp_;
  Tally& tally_;
  PortSettings ports_;
};

// A wallet or a shop: a bound socket that sends its own packets, without a pause.
class Party : public DatagramSender {
 public:
  Party(int port, Tally& tally, const PortSettings& ports)
      : socket_(UdpSocket::Bind("127.0.0.1", port)), tally_(tally), ports_(ports) {
    const TRsaKeyTexts pair = GenerateRsaKeyPair();
    public_key_ = pair.PublicKey;
    private_key_.assign(pair.PrivateKey.view());
  }
  void Send(const std::string& host, int port, const std::string& packet) override {
    const int id = ReadMessageID(packet);
    tally_.Count(id, port, ports_.issuer, ports_.acquirer, id == 79 ? 2 : 1);
    socket_.SendTo(host, port, packet);
  }
  // The next datagram with one of Ids (others are passed over); throws after five seconds.
  std::string Await(std::initializer_list<int> ids) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (auto data = AwaitDatagram(socket_, deadline)) {
        const int id = ReadMessageID(*data);
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) return std::move(*data);
        continue;
      }
      throw std::runtime_error("no answer from the server");
    }
  }
  // With its own keys decoded once, as the server keeps its keys.
  std::string Open(const std::string& packet, const std::string& session) {
    return OpenSealedPacket(packet, session, RsaKey(public_key_, public_slot_),
                            RsaKey(private_key_, private_slot_));
  }
  const std::string& PublicKey() const { return public_key_; }

 private:
  UdpSocket socket_;
  Tally& tally_;
  PortSettings ports_;
  std::string public_key_, private_key_;
  RsaKeySlot public_slot_, private_slot_;
};

// One server (the three roles of one process, as `ostrel --headless` runs them) with a
// customer and a merchant, its engine on a thread of its own, and the wallet and the shop.
class Bench {
 public:
  static Bench& Get() {
    static Bench bench;
    return bench;
  }

  ~Bench() {
    engine_->Stop();
    thread_.join();
    form_->FormDestroy();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The typical purchase; returns when both banks have ended their part of it.
  void Purchase(const std::string& amount) {
    const long issuer_before = issuer_ends_.load(), acquirer_before = acquirer_ends_.load();
    const std::string host = "127.0.0.1";
    const int gw = settings_.ports.gateway;
    SendPlainPacket(host, gw, wallet_->PublicKey(), 99, *wallet_);
    const std::string gateway_key = OpenPlainPacket(wallet_->Await({95}));
    const std::string customer_session(MakeSessionKey(24).view());
    SendWrappedPacket(customer_session, gateway_key, host, gw, 89, *wallet_);
    SendPlainPacket(host, gw, shop_->PublicKey(), 96, *shop_);
    const std::string gateway_key_m = OpenPlainPacket(shop_->Await({95}));
    const std::string merchant_session(MakeSessionKey(24).view());
    SendWrappedPacket(merchant_session, gateway_key_m, host, gw, 88, *shop_);
    const std::string first = MakeSealedPacket(customer_hash_, 79, gateway_key, customer_session).substr(2);
    const std::string second = MakeSealedPacket(merchant_hash_, 79, gateway_key_m, merchant_session).substr(2);
    SendDatagram(host, gw, "4F" + first + second, *shop_);
    SendSealedPacket(host, gw, amount, 3, gateway_key_m, merchant_session, *shop_);
    for (int seen = 0; seen < 2;) {  // 9, then 20
      const std::string in = shop_->Await({9, 20, 25});
      if (ReadMessageID(in) == 25) throw std::runtime_error("the purchase was refused");
      shop_->Open(in, merchant_session);
      ++seen;
    }
    for (int seen = 0; seen < 2;) {  // 10, then 20
      const std::string in = wallet_->Await({10, 20, 25});
      if (ReadMessageID(in) == 25) throw std::runtime_error("the purchase was refused");
      wallet_->Open(in, customer_session);
      ++seen;
    }
    WaitFor([&] { return issuer_ends_.load() > issuer_before && acquirer_ends_.load() > acquirer_before; });
  }

  // The customer's own session with the Issuer, for balance enquiries.
  void OpenIssuerSession() {
    SendPlainPacket("127.0.0.1", settings_.ports.issuer, wallet_->PublicKey(), 99, *wallet_);
    issuer_key_ = OpenPlainPacket(wallet_->Await({98}));
    issuer_key_slot_.Clear();
    issuer_session_.assign(MakeSessionKey(24).view());
    SendWrappedPacket(issuer_session_, issuer_key_, "127.0.0.1", settings_.ports.issuer, 89, *wallet_);
  }
  const std::string& IssuerSession() const { return issuer_session_; }
  std::string Balance() {
    SendSealedPacket("127.0.0.1", settings_.ports.issuer, customer_hash_, 1,
                     RsaKey(issuer_key_, issuer_key_slot_), issuer_session_, *wallet_);
    return wallet_->Open(wallet_->Await({2, 23}), issuer_session_);
  }

  Tally& Counts() { return tally_; }
  TGatewayRecords& Journal() { return form_->GatewayRecords(); }
  // CPU time the engine thread has used so far.
  double EngineSeconds() {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  const Settings& Config() const { return settings_; }

 private:
  Bench() : folder_(TempFolder("ostrel-bench-purchase")) {
    settings_.ports = FreePorts();
    settings_.before_send_ms = 0;
    settings_.after_session_key_ms = 0;
    settings_.listen_address = "127.0.0.1";
    settings_.gateway_address = settings_.issuer_address = settings_.acquirer_address = "127.0.0.1";
    KeySettings& k = settings_.keys;
    for (auto [pub, priv] : {std::pair{&k.IssuerPublicKey, &k.IssuerPrivateKey},
                             std::pair{&k.AcquirerPublicKey, &k.AcquirerPrivateKey},
                             std::pair{&k.GatewayPublicKey, &k.GatewayPrivateKey}}) {
      const TRsaKeyTexts pair = GenerateRsaKeyPair();
      *pub = pair.PublicKey;
      *priv = pair.PrivateKey;
    }
    UdpSenderOptions send;
    send.pause_ms = 0;
    send.local_port = settings_.ports.send;
    send.local_address = "127.0.0.1";
    send.keep_socket = KeepsSocketFor(send.local_port, settings_.ports.wallet, settings_.ports.shop);
    sender_ = std::make_unique<CountingSender>(send, tally_, settings_.ports);
    // The headless server notes its roles' messages to each other, so the clearing waits
    // for them, and queues its sends to their due times; so does this one.
    own_ = std::make_unique<OwnTraffic>(*sender_);
    schedule_ = std::make_unique<SendSchedule>(*own_, settings_.before_send_ms);
    form_ = std::make_unique<TForm1>(settings_, folder_, *schedule_);
    // OSTREL_BENCH_PANES=1 shows the panes on standard error, to see why a purchase fails.
    if (std::getenv("OSTREL_BENCH_PANES")) {
      for (LogPane* pane : {&form_->Memo1, &form_->Memo2, &form_->Memo3}) {
        pane->AddLineWatcher(
            [](const std::string& line) { std::fprintf(stderr, "%s\n", Cp1250ToUtf8(line).c_str()); });
      }
    }
    form_->Memo1.AddLineWatcher([this](const std::string& line) {
      if (IsEndLine(line)) CountEnd(issuer_ends_);
    });
    form_->Memo2.AddLineWatcher([this](const std::string& line) {
      if (IsEndLine(line)) CountEnd(acquirer_ends_);
    });
    engine_ = std::make_unique<Engine>(*form_, own_.get(), schedule_.get());
    engine_->Bind();
    form_->FormCreate();
    AddAccounts();
    wallet_ = std::make_unique<Party>(settings_.ports.wallet, tally_, settings_.ports);
    shop_ = std::make_unique<Party>(settings_.ports.shop, tally_, settings_.ports);
    thread_ = std::thread([this] { engine_->Run(); });
    pthread_setname_np(thread_.native_handle(), "ostrel-engine");  // for perf's --comm
  }

  void AddAccounts() {
    customer_hash_ = CustomerHashCode("Jan", Utf8ToCp1250("Novák"), "7001011234", "heslo");
    merchant_hash_ = MerchantHashCode(Utf8ToCp1250("Knihkupectví"), "12345678", "CZ12345678");
    TTable& customers = form_->Accounts().Customers();
    customers.Insert();
    customers.SetFieldAsString("Jmeno", "Jan");
    customers.SetFieldAsString("Prijmeni", "Novák");  // the table takes UTF-8
    customers.SetFieldAsString("RC", "7001011234");
    customers.SetFieldAsString("C_Konta", kCustomerAccount);
    customers.SetFieldAsInteger("Konto", kStartBalance);
    customers.SetFieldAsString("HASH", customer_hash_);
    customers.Post();
    TTable& merchants = form_->Accounts().Merchants();
    merchants.Insert();
    merchants.SetFieldAsString("Nazev", "Knihkupectví");
    merchants.SetFieldAsString("ICO", "12345678");
    merchants.SetFieldAsString("DIC", "CZ12345678");
    merchants.SetFieldAsString("C_Konta", kMerchantAccount);
    merchants.SetFieldAsInteger("Konto", 0);
    merchants.SetFieldAsString("HASH", merchant_hash_);
    merchants.Post();
    if (!form_->Accounts().FindMerchantByHash(merchant_hash_) || !form_->Accounts().FindCustomerByHash(customer_hash_)) {
      throw std::runtime_error("the bench accounts were not stored");
    }
  }

  // Sleeps until the engine has written an end line the purchase waits for (no spinning, so
  // the waiting takes no processor from the engine on a loaded machine).
  template <class Done>
  void WaitFor(Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::unique_lock<std::mutex> lock(ends_mutex_);
    if (!ends_changed_.wait_until(lock, deadline, done)) {
      throw std::runtime_error("the banks did not end the purchase");
    }
  }
  void CountEnd(std::atomic<long>& ends) {
    {
      std::lock_guard<std::mutex> lock(ends_mutex_);
      ++ends;
    }
    ends_changed_.notify_all();
  }

  std::string folder_;
  Settings settings_;
  Tally tally_;
  std::unique_ptr<CountingSender> sender_;
  std::unique_ptr<OwnTraffic> own_;
  std::unique_ptr<SendSchedule> schedule_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Party> wallet_, shop_;
  std::thread thread_;
  std::atomic<long> issuer_ends_{0}, acquirer_ends_{0};
  std::mutex ends_mutex_;
  std::condition_variable ends_changed_;
  std::string customer_hash_, merchant_hash_;
  std::string issuer_key_, issuer_session_;
  RsaKeySlot issuer_key_slot_;
};

template <class F>
double MedianSeconds(int count, F f) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    f();
    times.push_back(Seconds(Clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + count / 2, times.end());
  return times[static_cast<std::size_t>(count / 2)];
}

// The parts, each as the transport or the bank performs it: an RSA operation on a component
// whose keys are loaded (the transport keeps its components between messages, so decoding a
// key text is no part of an operation), and a commit on tables of their own in the same kind
// of folder as the server's.
struct Parts {
  double public_op, private_op, cipher, digest, debit, credit, record_update, journal_durable,
      journal_quick;
};

// Times the parts in rounds taken between the purchases, so that both see the same load of
// the machine (a loaded machine changes from second to second).
class PartsMeter {
 public:
  PartsMeter() : pair_(GenerateRsaKeyPair()), folder_(TempFolder("ostrel-bench-parts")) {
    hash_.SetAlgorithm("Message Digest 5");
    triple_des_.SetHashManager(&hash_);
    triple_des_.SetAlgorithm("DES Triple 24byte");
    rsa_.SetKeyBits(kb0512);
    rsa_.SetPublicKey(pair_.PublicKey);
    rsa_.SetPrivateKey(pair_.PrivateKey.view());
    session_.AddStandardAlias(kAliasName, folder_, kAliasDriver);
    accounts_ = std::make_unique<TAccounts>(session_, kAliasName);
    TTable& customers = accounts_->Customers();
    customers.Insert();
    customers.SetFieldAsString("C_Konta", kCustomerAccount);
    customers.SetFieldAsInteger("Konto", kStartBalance);
    customers.SetFieldAsString("HASH", std::string(40, 'C'));
    customers.Post();
    TTable& merchants = accounts_->Merchants();
    merchants.Insert();
    merchants.SetFieldAsString("C_Konta", kMerchantAccount);
    merchants.SetFieldAsInteger("Konto", 0);
    merchants.SetFieldAsString("HASH", std::string(40, 'M'));
    merchants.Post();
    journal_ = std::make_unique<TGatewayStore>(session_, kAliasName);
    row_.Stage = 1;
    row_.Amount = 1;
    row_.IssuerSessionKey = row_.AcquirerSessionKey = std::string(24, 'k');
    row_.IssuerPublicKey = row_.AcquirerPublicKey = pair_.PublicKey;
    row_.Id = journal_->SavePurchase(row_);
  }
  ~PartsMeter() {
    journal_.reset();
    accounts_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // One round: a few RSA operations of each kind, ciphers and digests of a sealed body of the
  // typical size, and one commit of each kind.
  void Round() {
    const std::string digest(16, '\x5A');
    for (int i = 0; i < 5; ++i) {
      public_.push_back(MedianSeconds(1, [&] { wrapped_ = rsa_.PublicEncrypt(digest); }));
      private_.push_back(MedianSeconds(1, [&] { benchmark::DoNotOptimize(rsa_.PrivateDecrypt(wrapped_)); }));
    }
    CipherRound(std::string(40, 'C'), std::string(24, 'k'));
    std::int64_t payment = 0;
    // Each money packet is remembered by its bank in the same transaction, as the roles do.
    const std::string key(24, 'k'), packet = "08" + std::to_string(++round_);
    const TTransferMemo memo{key, packet};
    debit_.push_back(MedianSeconds(1, [&] {
      payment = accounts_->Debit(kCustomerAccount, 1, std::string(40, 'C'), LocalDateTime::Now(), &memo).PaymentId;
    }));
    credit_.push_back(MedianSeconds(1, [&] { accounts_->Credit(kMerchantAccount, 1, &memo); }));
    record_.push_back(MedianSeconds(1, [&] { accounts_->SetPaymentMerchantAccount(payment, kMerchantAccount); }));
    // A row saved as it stands changes no page and commits nothing: each save changes it.
    journal_durable_.push_back(MedianSeconds(1, [&] {
      ++row_.UpdatedAt;
      journal_->SavePurchase(row_, true, true);
    }));
    journal_quick_.push_back(MedianSeconds(1, [&] {
      ++row_.UpdatedAt;
      journal_->SavePurchase(row_, true, false);
    }));
  }

  Parts Medians() {
    return {Median(public_),  Median(private_), Median(cipher_),          Median(digest_),
            Median(debit_),   Median(credit_),  Median(record_),          Median(journal_durable_),
            Median(journal_quick_)};
  }

  // One round of what a balance enquiry performs: the wallet seals the customer's HASH code
  // (its digest, the public operation, the triple DES of the body under the session key); the
  // Issuer opens it (triple DES, private operation, digest), looks the customer up and seals
  // the balance back, which the wallet opens: two RSA operations of each kind, four ciphers
  // (each keyed with the session key, as each message is) and four digests, one lookup.
  void EnquiryRound(const std::string& session_key) {
    const std::string hash(40, 'C'), balance = "2000000000";
    for (const std::string* text : {&hash, &balance}) {
      public_.push_back(MedianSeconds(1, [&] { wrapped_ = rsa_.PublicEncrypt(std::string(16, '\x5A')); }));
      private_.push_back(MedianSeconds(1, [&] { benchmark::DoNotOptimize(rsa_.PrivateDecrypt(wrapped_)); }));
      CipherRound(*text, session_key);
    }
    lookup_.push_back(MedianSeconds(1, [&] { benchmark::DoNotOptimize(accounts_->FindCustomerByHash(hash)); }));
  }

  // The triple DES of a sealed body holding Text, each way, and the digests of Text at both
  // ends, as the transport performs them: the cipher keyed with the session key for each body.
  void CipherRound(const std::string& text, const std::string& session_key) {
    {
      std::string body;
      AppendSection(body, text);
      AppendSection(body, std::string(172, 'A'));  // the wrapped digest's hex text
      std::string encrypted;
      cipher_.push_back(MedianSeconds(1, [&] {
        triple_des_.InitKey(session_key, nullptr);
        encrypted = triple_des_.EncryptText(body);
      }));
      cipher_.push_back(MedianSeconds(1, [&] {
        triple_des_.InitKey(session_key, nullptr);
        benchmark::DoNotOptimize(triple_des_.DecryptText(encrypted));
      }));
      for (int i = 0; i < 2; ++i) {
        digest_.push_back(MedianSeconds(1, [&] { hash_.HashText(text); }));
      }
    }
  }

  // The sum of one enquiry's parts, and the medians it is made of.
  struct EnquiryParts {
    double sum, public_op, private_op, cipher, digest, lookup;
  };
  EnquiryParts EnquiryMedians() {
    EnquiryParts p{0, Median(public_), Median(private_), Median(cipher_), Median(digest_), Median(lookup_)};
    p.sum = 2 * p.public_op + 2 * p.private_op + 4 * p.cipher + 4 * p.digest + p.lookup;
    return p;
  }

 private:
  static double Median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }

  TRsaKeyTexts pair_;
  std::string folder_;
  TRSA rsa_;
  THashManager hash_;
  TCipherManager triple_des_;
  std::string wrapped_;
  TSession session_{kSessionName};
  std::unique_ptr<TAccounts> accounts_;
  std::unique_ptr<TGatewayStore> journal_;
  TJournalPurchase row_;
  long round_ = 0;
  std::vector<double> public_, private_, debit_, credit_, record_, cipher_, digest_, lookup_;
  std::vector<double> journal_durable_, journal_quick_;
};

void WholePurchase(benchmark::State& state) {
  Bench& bench = Bench::Get();
  try {
    bench.Purchase("1");  // the first one warms the tables and sockets up
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  Tally& t = bench.Counts();
  const long sealed0 = t.sealed, ciphered0 = t.ciphered, debits0 = t.debits, credits0 = t.credits, updates0 = t.record_updates;
  const long durable0 = bench.Journal().DurableCommits(), quick0 = bench.Journal().QuickCommits();
  const double engine0 = bench.EngineSeconds();
  PartsMeter meter;
  double engine_in_parts = 0;
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    try {
      bench.Purchase("1");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    const double took = Seconds(Clock::now() - start).count();
    state.SetIterationTime(took);
    times.push_back(took);
    const double engine_before = bench.EngineSeconds();
    meter.Round();
    engine_in_parts += bench.EngineSeconds() - engine_before;  // an idle engine wakes now and then
  }
  const double n = static_cast<double>(times.size());
  const double engine_cpu = (bench.EngineSeconds() - engine0 - engine_in_parts) / n;
  const double rsa_ops = static_cast<double>(t.sealed - sealed0) / n;  // of each kind
  const double ciphered = static_cast<double>(t.ciphered - ciphered0) / n;  // sealed sections
  const double debits = static_cast<double>(t.debits - debits0) / n;
  const double credits = static_cast<double>(t.credits - credits0) / n;
  const double updates = static_cast<double>(t.record_updates - updates0) / n;
  const double durable = static_cast<double>(bench.Journal().DurableCommits() - durable0) / n;
  const double quick = static_cast<double>(bench.Journal().QuickCommits() - quick0) / n;

  const Parts parts = meter.Medians();
  const double sum = rsa_ops * (parts.public_op + parts.private_op) +
                     ciphered * 2 * (parts.cipher + parts.digest) + debits * parts.debit +
                     credits * parts.credit + updates * parts.record_update +
                     durable * parts.journal_durable + quick * parts.journal_quick;
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  const double median = times[times.size() / 2];

  state.counters["median_ms"] = median * 1e3;
  state.counters["parts_ms"] = sum * 1e3;
  state.counters["ratio"] = median / sum;
  state.counters["engine_cpu_ms"] = engine_cpu * 1e3;
  state.counters["rsa_pub+priv"] = rsa_ops;
  state.counters["sealed_sections"] = ciphered;
  state.counters["cipher_us"] = parts.cipher * 1e6;
  state.counters["commits"] = debits + credits + updates;
  state.counters["journal_durable"] = durable;
  state.counters["journal_quick"] = quick;
  state.counters["journal_durable_ms"] = parts.journal_durable * 1e3;
  state.counters["journal_quick_ms"] = parts.journal_quick * 1e3;
  state.counters["rsa_pub_us"] = parts.public_op * 1e6;
  state.counters["rsa_priv_us"] = parts.private_op * 1e6;
  state.counters["debit_ms"] = parts.debit * 1e3;
  state.counters["credit_ms"] = parts.credit * 1e3;
  state.counters["record_ms"] = parts.record_update * 1e3;
}
BENCHMARK(WholePurchase)
    ->Name("Purchase/loopback/ostrel")
    ->UseManualTime()
    ->Iterations(41)
    ->Unit(benchmark::kMillisecond);

// Balance enquiries one after another, each beside a round of its parts (as the purchase
// has them), so both sides of the ratio see the same load.
void BalanceEnquiry(benchmark::State& state) {
  Bench& bench = Bench::Get();
  std::vector<double> times;
  try {
    bench.OpenIssuerSession();
    PartsMeter meter;
    LoopbackEcho echo;
    std::vector<double> loopback;
    double engine_cpu = 0;
    for (auto _ : state) {
      const double engine_before = bench.EngineSeconds();
      const auto start = Clock::now();
      if (bench.Balance().compare(0, 3, "***") == 0) {
        state.SkipWithError("the balance enquiry was refused");
        return;
      }
      const double took = Seconds(Clock::now() - start).count();
      engine_cpu += bench.EngineSeconds() - engine_before;
      state.SetIterationTime(took);
      times.push_back(took);
      meter.EnquiryRound(bench.IssuerSession());
      loopback.push_back(echo.RoundTrip());
    }
    const PartsMeter::EnquiryParts parts = meter.EnquiryMedians();
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double median = times[times.size() / 2];
    state.counters["median_us"] = median * 1e6;
    state.counters["parts_us"] = parts.sum * 1e6;
    state.counters["ratio"] = median / parts.sum;
    state.counters["rsa_pub_us"] = parts.public_op * 1e6;
    state.counters["rsa_priv_us"] = parts.private_op * 1e6;
    state.counters["cipher_us"] = parts.cipher * 1e6;
    state.counters["digest_us"] = parts.digest * 1e6;
    state.counters["lookup_us"] = parts.lookup * 1e6;
    std::nth_element(loopback.begin(), loopback.begin() + loopback.size() / 2, loopback.end());
    // The datagrams' way there and back, with the waking of a server asleep in poll: no part
    // the server or the wallet performs, and no figure either can change; shown, and a ratio
    // against the parts with it.
    const double way = loopback[loopback.size() / 2];
    state.counters["loopback_rtt_us"] = way * 1e6;
    state.counters["ratio_with_way"] = median / (parts.sum + way);
    state.counters["own_us"] = (median - parts.sum - way) * 1e6;  // what is left: ours
    // The server's share: its processor time per enquiry (its parts are one RSA operation of
    // each kind, two ciphers, two digests and the lookup).
    state.counters["engine_cpu_us"] = engine_cpu / static_cast<double>(times.size()) * 1e6;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BalanceEnquiry)
    ->Name("BalanceEnquiry/loopback/ostrel")
    ->UseManualTime()
    ->Iterations(401)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel
