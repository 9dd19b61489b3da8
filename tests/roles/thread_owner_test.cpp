// The role state is the engine thread's: in the sanitizer builds a read or write of one of its
// items, or a role handler entered, from a thread other than the one holding it aborts the
// process with both threads named. Taking it over is explicit (ThreadOwnerScope).
#include "core/thread_owner.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "role_fixture.h"

namespace ostrel::testing {
namespace {

#if defined(OSTREL_THREAD_CHECKS)
constexpr bool kThreadChecks = true;
#else
constexpr bool kThreadChecks = false;
#endif

constexpr char kAbort[] = "ostrel: the role state touched from thread .*, held by thread ";

void OnAnotherThread(const std::function<void()>& touch) { std::thread(touch).join(); }

class RoleStateThreads : public RoleFixture {
 protected:
  void SetUp() override {
    if (!kThreadChecks) GTEST_SKIP() << "the check is compiled in the sanitizer builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

struct Touch {
  const char* what;
  std::function<void()> touch;
};

TEST_F(RoleStateThreads, ATouchFromAnotherThreadAborts) {
  // The fixture has written the keys on this thread, which holds the state now.
  const Touch touches[] = {
      {"a write", [this] { s.CustomerAccountNumber = std::string("AB12"); }},
      {"a read", [this] { (void)s.IssuerPrivateKey.Get(); }},
      {"a read as its value", [this] { (void)std::string(s.GatewayPublicKey); }},
      {"a comparison", [this] { (void)(s.IssuerAddress == std::string("x")); }},
      {"the write count", [this] { (void)s.CustomerAccountNumber.Writes(); }},
      {"the key for the transport", [this] { (void)RsaKey(s.IssuerPublicKey); }},
      {"a role handler", [this] { Issuer(MakePlainPacket(WalletKeys().pub, 99), kWalletIp); }},
  };
  for (const Touch& t : touches) {
    SCOPED_TRACE(t.what);
    EXPECT_DEATH(OnAnotherThread(t.touch), kAbort);
  }
}

TEST_F(RoleStateThreads, TheHolderTouchesItAndAHandOverIsExplicit) {
  // The holder itself: a whole handling, no abort.
  Issuer(MakePlainPacket(WalletKeys().pub, 99), kWalletIp);
  ASSERT_FALSE(sender.sent.empty());
  // Another thread takes it for a while, as the engine loop does, then lets it go; the state
  // built after this one on the same thread has an owner of its own, untouched by the hand-over.
  RoleState other;
  other.CustomerAccountNumber = std::string("CD34");
  OnAnotherThread([&] {
    ThreadOwnerScope engine_thread(s.Owner());
    s.CustomerAccountNumber = std::string("AB12");
    Issuer(MakePlainPacket(WalletKeys().pub, 99), kWalletIp);
  });
  EXPECT_EQ(s.CustomerAccountNumber.Get(), "AB12");
  EXPECT_EQ(other.CustomerAccountNumber.Get(), "CD34");
  // While another thread holds it, this one may not touch it.
  EXPECT_DEATH(
      {
        std::thread holder([&] {
          s.Owner().Bind();
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        while (true) (void)s.CustomerAccountNumber.Get();  // aborts once the holder has it
      },
      kAbort);
}

TEST(TrackedThreads, AnItemOutsideTheRoleStateChecksNothing) {
  Tracked<std::string> key;
  key = std::string("one thread");
  std::thread([&] { key = std::string("another"); }).join();
  EXPECT_EQ(key.Get(), "another");
}

}  // namespace
}  // namespace ostrel::testing
