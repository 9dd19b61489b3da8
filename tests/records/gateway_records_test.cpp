// What the Payment gateway keeps (records/gateway_records.h) as both engines keep it: every
// case runs on the gateway's SQLite file and on a real PostgreSQL server. On PostgreSQL, what
// only a shared database has: two instances taking one digest at once, each instance's own
// open purchases, the private keys sealed in the table, and the kept figures.
#include "records/gateway_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pg_server.h"
#include "platform/cp1250.h"
#include "platform/pg_session.h"
#include "records/gateway_store.h"
#include "records/column_seal.h"
#include "records/pg_gateway_store.h"
#include "records/records_error.h"
#include "records_fixture.h"
#include "temp_folder.h"

namespace ostrel {
namespace {

constexpr char kInstance[] = "gateway-1";

class GatewayBench {
 public:
  virtual ~GatewayBench() = default;
  virtual TGatewayRecords& Store() = 0;
};

class SqliteGatewayBench : public GatewayBench {
 public:
  TGatewayRecords& Store() override { return store_; }

 private:
  testing::RecordsFixture tables_;
  TGatewayStore store_{tables_.Session(), kAliasName};
};

class PgGatewayBench : public GatewayBench {
 public:
  explicit PgGatewayBench(testing::PgServer& server)
      : database_(server.NewDatabase()),
        store_(database_, kInstance, TColumnSeal::OfFolder(folder_.Path())) {}
  TGatewayRecords& Store() override { return store_; }

 private:
  testing::TempFolder folder_;  // the data folder that holds the seal key
  std::string database_;
  TPgGatewayStore store_;
};

struct Engine {
  const char* name;
  bool postgres;
};

void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

class GatewayRecordsTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam().postgres) {
      OSTREL_PG_SERVER_OR_SKIP(server);
      bench_ = std::make_unique<PgGatewayBench>(*server);
    } else {
      bench_ = std::make_unique<SqliteGatewayBench>();
    }
  }
  TGatewayRecords& Store() { return bench_->Store(); }

 private:
  std::unique_ptr<GatewayBench> bench_;
};

// A purchase with every field set, each to a value of its own; bytes of code page 1250, NUL
// and 0xFF among them, and an amount past 32 bits.
TJournalPurchase FullPurchase(int n) {
  TJournalPurchase p;
  p.Stage = 5;
  p.Amount = 5'000'000'000 + n;
  p.Debit = -3;
  p.Steps = 0x2b;
  p.MerchantAccount = "9/0300 Čistírna"_cp;
  p.CustomerHash = Secret(std::string("\0\xff"
                                      "customer hash ",
                                      16) +
                          std::to_string(n));
  p.MerchantHash = Secret(std::string("merchant\0hash ", 14) + std::to_string(n));
  p.IssuerSessionKey = Secret(std::string("\x01\0\x9a issuer session key\xfe\0", 24));
  p.AcquirerSessionKey = Secret(std::string("acquirer session key\0\0\x80\x7f", 24));
  p.IssuerPublicKey = "issuer public key\r\n" + std::to_string(n);
  p.AcquirerPublicKey = std::string("acquirer\0public key", 19);
  p.OpenedAt = 1'767'225'600'000 + n;
  p.DebitSentAt = p.OpenedAt + 1;
  p.UpdatedAt = p.OpenedAt + 2;
  p.Outcome = "Nákup byl úspěšně proveden"_cp;
  return p;
}

// Every field of a row, to compare rows and to see that a refused take changed none.
std::string Describe(const TJournalPurchase& p) {
  std::ostringstream out;
  out << p.Id << '|' << p.Stage << '|' << p.Amount << '|' << p.Debit << '|' << p.Steps << '|'
      << p.MerchantAccount << '|' << p.CustomerHash.view() << '|' << p.MerchantHash.view() << '|'
      << p.IssuerSessionKey.view() << '|' << p.AcquirerSessionKey.view() << '|' << p.IssuerPublicKey
      << '|' << p.AcquirerPublicKey << '|' << p.OpenedAt << '|' << p.DebitSentAt << '|'
      << p.UpdatedAt << '|' << p.Outcome;
  return out.str();
}

std::string Describe(const std::vector<TJournalPurchase>& rows) {
  std::string out;
  for (const TJournalPurchase& p : rows) out += Describe(p) + '\n';
  return out;
}

const TJournalPurchase* Find(const std::vector<TJournalPurchase>& rows, std::int64_t id) {
  for (const TJournalPurchase& p : rows) {
    if (p.Id == id) return &p;
  }
  return nullptr;
}

std::vector<std::int64_t> Ids(const std::vector<TJournalPurchase>& rows) {
  std::vector<std::int64_t> out;
  for (const TJournalPurchase& p : rows) out.push_back(p.Id);
  return out;
}

TEST_P(GatewayRecordsTest, APurchaseReadsBackWithEveryFieldAndASettledOneWithoutItsSecrets) {
  struct Case {
    const char* name;
    bool secrets, durable;
  };
  const Case cases[] = {
      {"open, durable", true, true},
      {"open, quick", true, false},
      {"settled, durable", false, true},
      {"settled, quick", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJournalPurchase p = FullPurchase(++n);
    const long durable = Store().DurableCommits(), quick = Store().QuickCommits();
    p.Id = Store().SavePurchase(p, c.secrets, c.durable);
    ASSERT_GT(p.Id, 0);
    EXPECT_EQ(Store().DurableCommits() - durable, c.durable ? 1 : 0);
    EXPECT_EQ(Store().QuickCommits() - quick, c.durable ? 0 : 1);
    TJournalPurchase want = FullPurchase(n);
    want.Id = p.Id;
    if (!c.secrets) {
      want.CustomerHash.clear();
      want.MerchantHash.clear();
      want.IssuerSessionKey.clear();
      want.AcquirerSessionKey.clear();
      want.IssuerPublicKey.clear();
      want.AcquirerPublicKey.clear();
    }
    const auto journal = Store().Purchases(false);
    const TJournalPurchase* got = Find(journal, p.Id);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Describe(*got), Describe(want));
    EXPECT_EQ(Find(Store().Purchases(true), p.Id) != nullptr, c.secrets) << "listed as open";
    EXPECT_EQ(Find(Store().OpenPurchasesOf(kInstance), p.Id) != nullptr, c.secrets)
        << "listed as the instance's";

    // The same row written again with other values: the row changes, no row is added.
    const std::size_t rows = Store().Purchases(false).size();
    TJournalPurchase changed = FullPurchase(n + 100);
    changed.Id = p.Id;
    changed.Stage = 6;
    EXPECT_EQ(Store().SavePurchase(changed, true, c.durable), p.Id);
    EXPECT_EQ(Store().Purchases(false).size(), rows);
    EXPECT_EQ(Describe(*Find(Store().Purchases(false), p.Id)), Describe(changed));
    // Settled: kept without its secrets.
    EXPECT_EQ(Store().SavePurchase(changed, false, c.durable), p.Id);
    EXPECT_EQ(Find(Store().Purchases(true), p.Id), nullptr);
    EXPECT_TRUE(Find(Store().Purchases(false), p.Id)->IssuerSessionKey.empty());
  }
  // Oldest first, and at most the limit.
  const auto all = Store().Purchases(false);
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].Id, all[i].Id);
  EXPECT_EQ(Ids(Store().Purchases(false, 2)), (std::vector<std::int64_t>{all[0].Id, all[1].Id}));
}

// A purchase's digests are taken with its row, at once: a take that meets a digest recorded
// before (by a take, or by MarkUsed) writes neither the row nor any of its digests.
TEST_P(GatewayRecordsTest, ADigestIsTakenOnceAndARefusedTakeWritesNothing) {
  auto D = [](const char* what) { return SingleUseDigest(what); };
  auto lower = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  TJournalPurchase saved = FullPurchase(1);
  saved.Stage = 2;
  saved.Id = Store().SavePurchase(saved);
  Store().MarkUsed(TSingleUse::AmountPacket, D("marked"), 1);
  struct Case {
    const char* name;
    bool new_row;  // a purchase not yet in the journal, else the saved one at its next stage
    std::vector<TSingleUseMark> digests;
    bool taken;
  };
  const Case cases[] = {
      {"a new purchase, one of its digests marked before",
       true,
       {{TSingleUse::CustomerSection, D("s1"), 1}, {TSingleUse::AmountPacket, D("marked"), 1}},
       false},
      {"the saved purchase, its second digest marked before",
       false,
       {{TSingleUse::CustomerSection, D("s2"), 1}, {TSingleUse::AmountPacket, D("marked"), 1}},
       false},
      {"the marked digest in small letters",
       false,
       {{TSingleUse::AmountPacket, lower(D("marked")), 2}},
       false},
      {"the saved purchase with fresh digests",
       false,
       {{TSingleUse::CustomerSection, D("s2"), 1}, {TSingleUse::AmountPacket, D("a2"), 2}},
       true},
      {"a new purchase naming one digest twice",
       true,
       {{TSingleUse::AmountPacket, D("twice"), 2}, {TSingleUse::AmountPacket, D("twice"), 2}},
       true},
      {"a new purchase, a digest the take before took",
       true,
       {{TSingleUse::CustomerSection, D("s3"), 2}, {TSingleUse::AmountPacket, D("a2"), 2}},
       false},
      {"a new purchase, a digest the saved purchase took",
       true,
       {{TSingleUse::CustomerSection, D("s2"), 2}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Describe(Store().Purchases(false));
    const TTotals totals = Store().JournalTotals();
    std::vector<bool> used;
    for (const TSingleUseMark& d : c.digests) used.push_back(Store().WasUsed(d.Digest));
    const std::size_t of_key_2 = Store().SingleUseOf(2);
    const long durable = Store().DurableCommits();

    TJournalPurchase p = c.new_row ? FullPurchase(50) : FullPurchase(1);
    if (!c.new_row) {
      p.Id = saved.Id;
      p.Stage = 3;
      p.DebitSentAt = 777;
    }
    const std::int64_t id = Store().SavePurchaseTaking(p, true, c.digests);
    if (!c.taken) {
      EXPECT_EQ(id, 0);
      EXPECT_EQ(Describe(Store().Purchases(false)), before) << "the journal changed";
      EXPECT_EQ(Store().JournalTotals(), totals);
      for (std::size_t i = 0; i < c.digests.size(); ++i)
        EXPECT_EQ(Store().WasUsed(c.digests[i].Digest), used[i]) << "digest " << i;
      EXPECT_EQ(Store().SingleUseOf(2), of_key_2);
      EXPECT_EQ(Store().DurableCommits(), durable);
      continue;
    }
    ASSERT_NE(id, 0);
    if (!c.new_row) EXPECT_EQ(id, saved.Id);
    p.Id = id;
    EXPECT_EQ(Describe(*Find(Store().Purchases(false), id)), Describe(p));
    for (const TSingleUseMark& d : c.digests) EXPECT_TRUE(Store().WasUsed(d.Digest));
    EXPECT_EQ(Store().DurableCommits(), durable + 1) << "the debit's row waits for the disk";
  }
  EXPECT_EQ(Store().SingleUseOf(1), 2u);  // "marked" and "s2"
  EXPECT_EQ(Store().SingleUseOf(2), 2u);  // "a2" and "twice" (once)
  EXPECT_FALSE(Store().WasUsed(D("s1")));
  EXPECT_FALSE(Store().WasUsed(D("s3")));
  // A digest is recorded with its bytes: marking it again, in any case of letters, adds none.
  Store().MarkUsed(TSingleUse::AmountPacket, lower(D("a2")), 2);
  EXPECT_EQ(Store().SingleUseOf(2), 2u);
}

TEST_P(GatewayRecordsTest, PruningDropsOnlySettledRowsOlderThanTheBoundInBatches) {
  constexpr std::int64_t kBound = 1'800'000'000'000;
  struct Row {
    std::int64_t updated_at;
    bool settled;
    int count;
    bool stays;
  };
  const Row rows[] = {
      {kBound - 10, true, 5, false},       // settled before the bound: they go
      {kBound, true, 1, true},             // settled at the bound itself
      {kBound + 10, true, 1, true},        // settled after it
      {kBound - 100'000, false, 3, true},  // open, however old
  };
  std::vector<std::int64_t> staying;
  for (const Row& r : rows) {
    for (int i = 0; i < r.count; ++i) {
      TJournalPurchase p = FullPurchase(i);
      p.UpdatedAt = r.updated_at;
      const std::int64_t id = Store().SavePurchase(p, !r.settled, false);
      if (r.stays) staying.push_back(id);
    }
  }
  std::sort(staying.begin(), staying.end());
  EXPECT_EQ(Store().JournalTotals(), (TTotals{10, 3, 0}));
  for (std::size_t expected : {2u, 2u, 1u, 0u})
    EXPECT_EQ(Store().DropSettledBefore(kBound, 2), expected);
  EXPECT_EQ(Ids(Store().Purchases(false)), staying);
  EXPECT_EQ(Store().Purchases(true).size(), 3u);
  EXPECT_EQ(Store().JournalTotals(), (TTotals{5, 3, 0}));
  // Without a bound on the batch, all that are due go at once.
  EXPECT_EQ(Store().DropSettledBefore(kBound + 11), 2u);
  EXPECT_EQ(Store().JournalTotals(), (TTotals{3, 3, 0}));
}

// While running, settled rows past the days kept leave a batch a call, the next at once while
// a batch was full, and then not before the hour is out.
TEST_P(GatewayRecordsTest, WhileRunningSettledRowsLeaveABatchACall) {
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  constexpr std::size_t kOld = TGatewayRecords::kDropBatch + 44;
  for (std::size_t i = 0; i < kOld; ++i) {
    TJournalPurchase p = FullPurchase(static_cast<int>(i));
    p.UpdatedAt = now_ms - 8 * 86'400'000LL;
    Store().SavePurchase(p, false, false);
  }
  TJournalPurchase young = FullPurchase(1);
  young.UpdatedAt = now_ms;
  Store().SavePurchase(young, false, false);
  auto rows = [&] { return Store().JournalTotals()[0]; };
  Store().DropSettledWhenDue(0);  // keeps them all
  EXPECT_EQ(rows(), static_cast<std::int64_t>(kOld + 1));
  Store().DropSettledWhenDue(7);
  EXPECT_EQ(rows(), static_cast<std::int64_t>(kOld + 1 - TGatewayRecords::kDropBatch));
  Store().DropSettledWhenDue(7);
  EXPECT_EQ(rows(), 1);
  // That batch was not full: one more old row waits for the next hour.
  TJournalPurchase late = FullPurchase(2);
  late.UpdatedAt = now_ms - 8 * 86'400'000LL;
  Store().SavePurchase(late, false, false);
  Store().DropSettledWhenDue(7);
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(Store().DropSettledBefore(now_ms - 7 * 86'400'000LL), 1u);
}

// Digests go with the retired peer key pairs they were opened under, a batch at a time; the
// kept pairs' digests still refuse.
TEST_P(GatewayRecordsTest, TheRetiredKeyPairsDigestsGoWithDropSingleUseBefore) {
  struct Mark {
    std::int64_t key_id;
    int count;
  };
  const Mark marks[] = {{0, 1}, {1, 3}, {2, 2}, {3, 2}, {4, 1}};
  for (const Mark& m : marks) {
    for (int i = 0; i < m.count; ++i)
      Store().MarkUsed(
          TSingleUse::AmountPacket,
          SingleUseDigest("key " + std::to_string(m.key_id) + " #" + std::to_string(i)), m.key_id);
  }
  for (const Mark& m : marks)
    EXPECT_EQ(Store().SingleUseOf(m.key_id), static_cast<std::size_t>(m.count)) << m.key_id;
  EXPECT_TRUE(Store().AnySingleUseBefore(3));
  EXPECT_TRUE(Store().AnySingleUseBefore(1));  // the digests of no pair (0)
  EXPECT_FALSE(Store().AnySingleUseBefore(0));
  // Pairs 0, 1 and 2 retire: six digests, four a batch.
  EXPECT_EQ(Store().DropSingleUseBefore(3, 4), 4u);
  EXPECT_TRUE(Store().AnySingleUseBefore(3));
  EXPECT_EQ(Store().DropSingleUseBefore(3, 4), 2u);
  EXPECT_EQ(Store().DropSingleUseBefore(3, 4), 0u);
  EXPECT_FALSE(Store().AnySingleUseBefore(3));
  for (std::int64_t key : {0, 1, 2}) EXPECT_EQ(Store().SingleUseOf(key), 0u) << key;
  EXPECT_EQ(Store().SingleUseOf(3), 2u);
  EXPECT_EQ(Store().SingleUseOf(4), 1u);
  EXPECT_FALSE(Store().WasUsed(SingleUseDigest("key 1 #0")));
  EXPECT_TRUE(Store().WasUsed(SingleUseDigest("key 3 #1")));
  EXPECT_TRUE(Store().WasUsed(SingleUseDigest("key 4 #0")));
}

// The status's figures (rows, open, held for the operator: stage 8 not settled) follow every
// change of the journal.
TEST_P(GatewayRecordsTest, StatusCountsFollowInsertsUpdatesAndDrops) {
  TJournalPurchase first = FullPurchase(1), held = FullPurchase(2);
  first.Stage = 1;
  first.UpdatedAt = 10;
  held.Stage = 8;
  held.UpdatedAt = 10;
  struct Step {
    const char* name;
    std::function<void()> change;
    TTotals figures;  // rows, open, held
  };
  const Step steps[] = {
      {"an empty journal", [] {}, {0, 0, 0}},
      {"an open purchase", [&] { first.Id = Store().SavePurchase(first); }, {1, 1, 0}},
      {"one held", [&] { held.Id = Store().SavePurchase(held, true, false); }, {2, 2, 1}},
      {"the open one at its next stage",
       [&] {
         first.Stage = 2;
         Store().SavePurchase(first, true, false);
       },
       {2, 2, 1}},
      {"the held one let go",
       [&] {
         held.Stage = 9;
         Store().SavePurchase(held);
       },
       {2, 2, 0}},
      {"held again",
       [&] {
         held.Stage = 8;
         Store().SavePurchase(held);
       },
       {2, 2, 1}},
      {"a refused take of a new one",
       [&] {
         Store().MarkUsed(TSingleUse::AmountPacket, SingleUseDigest("x"));
         EXPECT_EQ(
             Store().SavePurchaseTaking(FullPurchase(3), true,
                                        {{TSingleUse::AmountPacket, SingleUseDigest("x"), 0}}),
             0);
       },
       {2, 2, 1}},
      {"a take of a new one",
       [&] {
         Store().SavePurchaseTaking(FullPurchase(4), true,
                                    {{TSingleUse::AmountPacket, SingleUseDigest("y"), 0}});
       },
       {3, 3, 1}},
      {"the first settled", [&] { Store().SavePurchase(first, false); }, {3, 2, 1}},
      {"the held one settled at stage 8", [&] { Store().SavePurchase(held, false); }, {3, 1, 0}},
      {"the settled ones dropped",
       [&] { EXPECT_EQ(Store().DropSettledBefore(11), 2u); },
       {1, 1, 0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    EXPECT_EQ(Store().JournalTotals(), s.figures);
  }
}

TEST_P(GatewayRecordsTest, PeerKeyPairsComeBackNewestFirstWithTheirPrivateKeys) {
  const std::string private_a("private key A\0\xff\x01", 16), private_b(300, '\x9c');
  const std::int64_t a = Store().SavePeerKey("public A", Secret(private_a), 1000);
  const std::int64_t b = Store().SavePeerKey("public B", Secret(private_b), 2000);
  EXPECT_GT(b, a);
  auto keys = Store().PeerKeys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Id, b);
  EXPECT_EQ(keys[0].PublicKey, "public B");
  EXPECT_EQ(keys[0].PrivateKey.view(), private_b);
  EXPECT_EQ(keys[0].MadeAt, 2000);
  EXPECT_EQ(keys[1].Id, a);
  EXPECT_EQ(keys[1].PrivateKey.view(), private_a);
  Store().DropPeerKey(a);
  const std::int64_t c = Store().SavePeerKey("public C", Secret("c"), 3000);
  EXPECT_GT(c, b) << "an id is never given again";
  keys = Store().PeerKeys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Id, c);
  EXPECT_EQ(keys[1].Id, b);
}

INSTANTIATE_TEST_SUITE_P(Engines, GatewayRecordsTest,
                         ::testing::Values(Engine{"SQLite", false}, Engine{"PostgreSQL", true}),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param.name;
                         });

// Two gateway instances on one database, each with its own connection, and another program's.
class PgGatewayStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREL_PG_SERVER_OR_SKIP(server);
    database_ = server->NewDatabase();
    seal_.emplace(TColumnSeal::OfFolder(folder_.Path()));
    a_ = std::make_unique<TPgGatewayStore>(database_, "gateway-a", *seal_);
    b_ = std::make_unique<TPgGatewayStore>(database_, "gateway-b", *seal_);
    raw_ = std::make_unique<TPgConnection>(database_);
  }
  TPgGatewayStore& A() { return *a_; }
  TPgGatewayStore& B() { return *b_; }
  TPgConnection& Raw() { return *raw_; }
  std::int64_t Count(const std::string& sql) { return Raw().Exec(sql).Integer(0, 0); }

  testing::TempFolder folder_;
  std::string database_;
  std::optional<TColumnSeal> seal_;
  std::unique_ptr<TPgGatewayStore> a_, b_;
  std::unique_ptr<TPgConnection> raw_;
};

// Many rounds of both instances taking a shared digest at the same moment, each with one of
// its own beside it: in every round exactly one wins, and of the loser nothing is written.
TEST_F(PgGatewayStoreTest, TwoInstancesTakingTheSameDigestAtOnceExactlyOneWins) {
  constexpr int kRounds = 40;
  std::barrier start(2);
  std::vector<std::int64_t> won[2];
  std::string failure[2];
  auto take = [&](int side) {
    TPgGatewayStore& store = side == 0 ? A() : B();
    for (int round = 0; round < kRounds; ++round) {
      start.arrive_and_wait();
      TJournalPurchase p = FullPurchase(round);
      p.Stage = 3 + side;
      try {
        won[side].push_back(store.SavePurchaseTaking(
            p, true,
            {{TSingleUse::CustomerSection,
              SingleUseDigest("own " + std::to_string(side) + " " + std::to_string(round)), 1},
             {TSingleUse::AmountPacket, SingleUseDigest("shared " + std::to_string(round)), 1}}));
      } catch (const std::exception& e) {
        failure[side] = e.what();
        won[side].push_back(-1);
      }
    }
  };
  std::thread other(take, 1);
  take(0);
  other.join();
  EXPECT_EQ(failure[0], "");
  EXPECT_EQ(failure[1], "");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(won[0].size(), static_cast<std::size_t>(kRounds));
    ASSERT_EQ(won[1].size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ((won[0][round] > 0) + (won[1][round] > 0), 1)
        << won[0][round] << " and " << won[1][round];
    const int winner = won[0][round] > 0 ? 0 : 1;
    EXPECT_TRUE(A().WasUsed(
        SingleUseDigest("own " + std::to_string(winner) + " " + std::to_string(round))));
    EXPECT_FALSE(A().WasUsed(
        SingleUseDigest("own " + std::to_string(1 - winner) + " " + std::to_string(round))));
  }
  EXPECT_EQ(Count("SELECT count(*) FROM ostrel_purchase"), kRounds);
  EXPECT_EQ(Count("SELECT count(*) FROM ostrel_single_use"), 2 * kRounds);
  EXPECT_EQ(A().JournalTotals(), (TTotals{kRounds, kRounds, 0}));
  EXPECT_EQ(A().OpenPurchasesOf("gateway-a").size() + B().OpenPurchasesOf("gateway-b").size(),
            static_cast<std::size_t>(kRounds));
}

// The meeting itself, one step at a time: another connection has recorded the digest and not
// committed. The instance's take waits on that key; once the other commits it is refused and
// writes nothing, and once the other rolls back instead it takes the digest.
TEST_F(PgGatewayStoreTest, ATakeWaitsForAnUncommittedDigestAndFollowsItsOutcome) {
  for (bool commits : {true, false}) {
    SCOPED_TRACE(commits ? "the other commits" : "the other rolls back");
    const std::string digest = SingleUseDigest(commits ? "first" : "second");
    Raw().Begin(TPgIsolation::ReadCommitted);
    Raw().Exec("INSERT INTO ostrel_single_use (\"Digest\", \"KeyId\", \"Kind\") VALUES ($1, 9, 2)",
               {TPgValue::Bytes(SingleUseBytes(digest))});
    std::atomic<std::int64_t> taken{-1};
    std::thread take([&] {
      try {
        taken =
            A().SavePurchaseTaking(FullPurchase(1), true, {{TSingleUse::AmountPacket, digest, 1}});
      } catch (const std::exception&) {
        taken = -2;
      }
    });
    TPgConnection watch(database_);
    bool waiting = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !waiting && std::chrono::steady_clock::now() < until;) {
      waiting =
          watch
              .Exec(
                  "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                  "wait_event_type = 'Lock' AND query LIKE 'INSERT INTO ostrel_single_use%'")
              .Integer(0, 0) > 0;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(waiting) << "the take did not wait on the other's digest";
    EXPECT_EQ(taken.load(), -1) << "the take ended before the other's outcome";
    const std::int64_t rows = watch.Exec("SELECT count(*) FROM ostrel_purchase").Integer(0, 0);
    if (commits) {
      Raw().Commit();
    } else {
      Raw().Rollback();
    }
    take.join();
    if (commits) {
      EXPECT_EQ(taken.load(), 0);
      EXPECT_EQ(Count("SELECT count(*) FROM ostrel_purchase"), rows);
      EXPECT_EQ(A().SingleUseOf(9), 1u) << "the other's digest stays as it recorded it";
    } else {
      EXPECT_GT(taken.load(), 0);
      EXPECT_EQ(Count("SELECT count(*) FROM ostrel_purchase"), rows + 1);
      EXPECT_EQ(A().SingleUseOf(1), 1u);
    }
  }
}

TEST_F(PgGatewayStoreTest, ThePrivateKeyColumnHoldsNoKeyInTheClear) {
  std::string private_key;
  for (int i = 0; i < 20; ++i) private_key += "PRIVATE-" + std::to_string(i * 7919) + ";";
  const std::int64_t first = A().SavePeerKey("public one", Secret(private_key), 1);
  const std::int64_t second = B().SavePeerKey("public two", Secret(private_key), 2);
  // Every row as the server would show it, as text and as its bytes: no piece of the key.
  TPgRows rows = Raw().Exec(
      "SELECT t::text, \"PrivateKey\", encode(\"PrivateKey\", 'escape'), encode(\"PrivateKey\", "
      "'hex') "
      "FROM ostrel_peer_key t ORDER BY \"Id\"");
  ASSERT_EQ(rows.Count(), 2);
  std::string hex_key;
  for (unsigned char ch : private_key) {
    static const char digits[] = "0123456789abcdef";
    hex_key += digits[ch >> 4];
    hex_key += digits[ch & 15];
  }
  for (int row = 0; row < rows.Count(); ++row) {
    for (int column = 0; column < 4; ++column) {
      const std::string shown = rows.Bytes(row, column);
      for (std::size_t at = 0; at + 8 <= private_key.size(); at += 4)
        EXPECT_EQ(shown.find(private_key.substr(at, 8)), std::string::npos)
            << row << "/" << column << " at " << at;
      EXPECT_EQ(shown.find(hex_key.substr(0, 32)), std::string::npos) << row << "/" << column;
    }
  }
  EXPECT_NE(rows.Bytes(0, 1), rows.Bytes(1, 1)) << "the same key sealed twice alike";
  // Both instances read it back.
  for (TPgGatewayStore* store : {&A(), &B()}) {
    auto keys = store->PeerKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].PrivateKey.view(), private_key);
    EXPECT_EQ(keys[1].PrivateKey.view(), private_key);
  }

  // A sealed key moved to the other pair's row does not open there.
  Raw().Exec(
      "UPDATE ostrel_peer_key SET \"PrivateKey\" = (SELECT \"PrivateKey\" FROM ostrel_peer_key "
      "WHERE \"Id\" = $1) "
      "WHERE \"Id\" = $2",
      {first, second});
  EXPECT_THROW(A().PeerKeys(), ERecordsError);

  // A store with another seal key is refused before it reads or writes a key.
  testing::TempFolder other_folder;
  try {
    TPgGatewayStore stranger(database_, "gateway-c", TColumnSeal::OfFolder(other_folder.Path()));
    ADD_FAILURE() << "a store with another seal key was made";
  } catch (const ERecordsError& e) {
    EXPECT_NE(e.Message().find(kSealKeyFile), std::string::npos) << e.Message();
  }
}

TEST_F(PgGatewayStoreTest, AnInstanceListsAndChangesOnlyItsOwnOpenPurchases) {
  auto open = [](TPgGatewayStore& store, int n, bool settled) {
    TJournalPurchase p = FullPurchase(n);
    p.Id = store.SavePurchase(p, !settled);
    return p;
  };
  const TJournalPurchase a1 = open(A(), 1, false), b1 = open(B(), 2, false),
                         a2 = open(A(), 3, false);
  open(A(), 4, true);
  open(B(), 5, true);
  EXPECT_EQ(Ids(A().OpenPurchasesOf(A().Instance())), (std::vector<std::int64_t>{a1.Id, a2.Id}));
  EXPECT_EQ(Ids(B().OpenPurchasesOf(B().Instance())), (std::vector<std::int64_t>{b1.Id}));
  EXPECT_EQ(Ids(A().OpenPurchasesOf("gateway-c")), std::vector<std::int64_t>{});
  EXPECT_EQ(Ids(A().OpenPurchasesOf(A().Instance(), 1)), (std::vector<std::int64_t>{a1.Id}));
  // The listings of the journal are every instance's.
  EXPECT_EQ(Ids(B().Purchases(true)), (std::vector<std::int64_t>{a1.Id, b1.Id, a2.Id}));
  EXPECT_EQ(B().Purchases(false).size(), 5u);
  EXPECT_EQ(B().JournalTotals(), (TTotals{5, 3, 0}));
  EXPECT_EQ(Count("SELECT count(*) FROM ostrel_purchase_totals"), 2)
      << "a row of figures per instance";

  // B may not write over A's purchase, by a save or by a take.
  TJournalPurchase taken_over = a1;
  taken_over.Stage = 9;
  EXPECT_THROW(B().SavePurchase(taken_over, false), ERecordsError);
  EXPECT_THROW(B().SavePurchaseTaking(taken_over, true,
                                      {{TSingleUse::AmountPacket, SingleUseDigest("b's"), 1}}),
               ERecordsError);
  EXPECT_FALSE(A().WasUsed(SingleUseDigest("b's"))) << "the digest went in without its row";
  EXPECT_EQ(Describe(*Find(A().Purchases(false), a1.Id)), Describe(a1));
  EXPECT_EQ(Ids(A().OpenPurchasesOf(A().Instance())), (std::vector<std::int64_t>{a1.Id, a2.Id}));
}

// Rows of many transactions' worth leave in chunks; the figures, kept by the triggers of any
// program's writes, follow; and figures whose triggers went are counted again at the start.
TEST_F(PgGatewayStoreTest, PruningGoesInChunksAndTheFiguresAreKeptForAnyWriter) {
  constexpr int kRows = 2 * static_cast<int>(TPgGatewayStore::kDropChunk) + 500;
  Raw().Exec(
      "INSERT INTO ostrel_purchase (\"Instance\", \"Stage\", \"Amount\", \"Debit\", \"Steps\", "
      "\"OpenedAt\", "
      "\"DebitSentAt\", \"UpdatedAt\", \"Outcome\", \"Settled\") "
      "SELECT 'gateway-a'::bytea, 7, i, 0, 0, 0, 0, 5, 'done'::bytea, true FROM generate_series(1, "
      "$1) AS i",
      {std::int64_t{kRows}});
  TJournalPurchase held = FullPurchase(1);
  held.Stage = 8;
  held.UpdatedAt = 5;
  B().SavePurchase(held);
  EXPECT_EQ(A().JournalTotals(), (TTotals{kRows + 1, 1, 1}));
  const long quick = A().QuickCommits();
  EXPECT_EQ(A().DropSettledBefore(6), static_cast<std::size_t>(kRows));
  EXPECT_EQ(A().QuickCommits() - quick, 3) << "chunks of " << TPgGatewayStore::kDropChunk;
  EXPECT_EQ(A().JournalTotals(), (TTotals{1, 1, 1}));

  // The triggers dropped by hand and rows written meanwhile: the next store counts again.
  Raw().Exec("DROP TRIGGER ostrel_purchase_totals_insert ON ostrel_purchase");
  Raw().Exec(
      "INSERT INTO ostrel_purchase (\"Instance\", \"Stage\", \"Amount\", \"Debit\", \"Steps\", "
      "\"OpenedAt\", "
      "\"DebitSentAt\", \"UpdatedAt\", \"Outcome\", \"Settled\") "
      "SELECT 'gateway-c'::bytea, 8, i, 0, 0, 0, 0, 5, ''::bytea, false FROM generate_series(1, 4) "
      "AS i");
  TPgGatewayStore again(database_, "gateway-a", *seal_);
  EXPECT_EQ(again.JournalTotals(), (TTotals{5, 5, 5}));
  EXPECT_EQ(Count("SELECT count(*) FROM pg_trigger WHERE tgname LIKE 'ostrel_purchase_totals_%'"),
            3);
}

// An instance runs once on a database: a second store that asks for a name held is refused,
// naming it, while another name runs beside it; the name is free again once its holder's
// connection ends.
TEST_F(PgGatewayStoreTest, AnInstanceIsHeldByOneStoreAtATime) {
  A().HoldInstance();
  B().HoldInstance();
  {
    TPgGatewayStore second(database_, "gateway-a", *seal_);
    try {
      second.HoldInstance();
      ADD_FAILURE() << "a second store took the instance gateway-a";
    } catch (const ERecordsError& e) {
      EXPECT_NE(e.Message().find("gateway-a"), std::string::npos) << e.Message();
    }
  }
  a_.reset();
  TPgGatewayStore after(database_, "gateway-a", *seal_);
  EXPECT_NO_THROW(after.HoldInstance());
}

// A held instance's connection that the server ended takes the lock again before its next
// statement, so a store started with the name meanwhile does not run beside it; and a store
// whose name was taken meanwhile refuses to go on instead of taking it back.
TEST_F(PgGatewayStoreTest, AConnectionMadeAgainTakesItsInstanceLockFirst) {
  A().HoldInstance();
  auto terminate = [&] {
    Raw().Exec("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = current_database() "
               "AND pid <> pg_backend_pid()");
  };
  b_.reset();
  terminate();
  TJournalPurchase p = FullPurchase(1);
  p.Id = A().SavePurchase(p);
  EXPECT_EQ(A().Connection().Reconnects(), 1);
  TPgGatewayStore second(database_, "gateway-a", *seal_);
  EXPECT_THROW(second.HoldInstance(), ERecordsError) << "the lock was not taken again";

  // Gone again, and this time another store takes the name before it comes back.
  terminate();
  TPgGatewayStore third(database_, "gateway-a", *seal_);
  third.HoldInstance();
  EXPECT_THROW(A().SavePurchase(FullPurchase(2)), ERecordsError);
  EXPECT_EQ(Ids(third.OpenPurchasesOf("gateway-a")), (std::vector<std::int64_t>{p.Id}));
}

// A take-over makes another instance's open purchases this one's (its settled ones stay as they
// are), and is refused while that instance runs, or for this instance's own name.
TEST_F(PgGatewayStoreTest, ATakeOverMovesTheOpenPurchasesOfAnInstanceThatIsNotRunning) {
  A().HoldInstance();
  B().HoldInstance();
  TJournalPurchase b1 = FullPurchase(1), b2 = FullPurchase(2), settled = FullPurchase(3);
  b1.Id = B().SavePurchase(b1);
  b2.Id = B().SavePurchase(b2);
  settled.Id = B().SavePurchase(settled, false);
  const TJournalPurchase a1 = [&] {
    TJournalPurchase p = FullPurchase(4);
    p.Id = A().SavePurchase(p);
    return p;
  }();
  EXPECT_THROW(A().TakeOver("gateway-b"), ERecordsError) << "taken from an instance that runs";
  EXPECT_THROW(A().TakeOver("gateway-a"), ERecordsError);
  b_.reset();  // gateway-b's server ends (its connection too)
  EXPECT_EQ(A().TakeOver("gateway-b"), 2u);
  EXPECT_EQ(Ids(A().OpenPurchasesOf("gateway-a")), (std::vector<std::int64_t>{b1.Id, b2.Id, a1.Id}));
  EXPECT_EQ(Ids(A().OpenPurchasesOf("gateway-b")), std::vector<std::int64_t>{});
  // Now A's to change, and the figures moved with them.
  TJournalPurchase moved = b1;
  moved.Stage = 9;
  EXPECT_NO_THROW(A().SavePurchase(moved, false));
  EXPECT_EQ(Count("SELECT \"Open\" FROM ostrel_purchase_totals WHERE \"Instance\" = 'gateway-a'"), 2);
  EXPECT_EQ(Count("SELECT \"Open\" FROM ostrel_purchase_totals WHERE \"Instance\" = 'gateway-b'"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM ostrel_purchase WHERE \"Instance\" = 'gateway-b'"), 1)
      << "the settled purchase stays its instance's";
  // The instance taken over may start again: its lock was let go.
  TPgGatewayStore again(database_, "gateway-b", *seal_);
  EXPECT_NO_THROW(again.HoldInstance());
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The HASH codes and session keys of an open purchase are sealed in their columns: the server
// keeps none of their bytes, any instance of the same key opens them, and a sealed value moved
// into another column does not open there.
TEST_F(PgGatewayStoreTest, TheJournalsSecretsAreSealedInTheirColumns) {
  const TJournalPurchase p = FullPurchase(1);
  const std::int64_t id = A().SavePurchase(p);
  const std::pair<const char*, const Secret*> columns[] = {{"CustomerHash", &p.CustomerHash},
                                                           {"MerchantHash", &p.MerchantHash},
                                                           {"IssuerSessionKey", &p.IssuerSessionKey},
                                                           {"AcquirerSessionKey", &p.AcquirerSessionKey}};
  for (const auto& [column, secret] : columns) {
    EXPECT_EQ(Raw()
                  .Exec(std::string("SELECT count(*) FROM ostrel_purchase WHERE position($1 IN \"") + column + "\") > 0",
                        {TPgValue::Bytes(secret->view())})
                  .Integer(0, 0),
              0)
        << column;
  }
  const std::vector<TJournalPurchase> read = B().Purchases(true);
  ASSERT_EQ(read.size(), 1u);
  TJournalPurchase want = FullPurchase(1);
  want.Id = id;
  EXPECT_EQ(Describe(read[0]), Describe(want));

  Raw().Exec("UPDATE ostrel_purchase SET \"MerchantHash\" = \"CustomerHash\"");
  try {
    A().Purchases(true);
    ADD_FAILURE() << "a sealed value opened in another column";
  } catch (const ERecordsError& e) {
    EXPECT_NE(e.Message().find("purchase " + std::to_string(id)), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace ostrel
