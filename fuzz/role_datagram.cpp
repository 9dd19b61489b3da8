// Any datagram to any of the three roles, handled as the engine handles it: whatever the
// processors raise is caught at the top, as in the engine's loop; nothing else may happen
// (no crash, no sanitizer report, no hang). The first byte picks the role and whether the
// rest is sent as it is or as the sealed body of a message whose ID is the second byte,
// under the session key every conversation of the role state holds.
#include <chrono>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "app/form.h"
#include "open_keys.h"

namespace {

class DroppingSender : public ostrel::DatagramSender {
 public:
  void Send(const std::string&, int, const std::string&) override {}
};

struct Server {
  Server() {
    using namespace ostrel;
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-fuzz-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    Settings s;
    for (const KeyName& key : kKeyNames) {
      key.Set(s.keys, key.IsPrivate() ? std::string(fuzz::kPrivateKey) : std::string(fuzz::kPublicKey));
    }
    s.before_send_ms = 0;
    s.after_session_key_ms = 0;
    s.gateway_address = s.issuer_address = s.acquirer_address = "127.0.0.1";
    form = std::make_unique<TForm1>(s, folder, sender);
    form->FormCreate();
    Rekey();
  }
  ~Server() {
    form.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  // Every conversation with the fuzzer's address, every purchase's bank keys and the banks'
  // conversations with the gateway, under the fuzzer's session key: sealed bodies get past the
  // digest.
  void Rekey() {
    ostrel::RoleState& r = form->State();
    const auto now = std::chrono::steady_clock::now();
    for (ostrel::ConversationTable* table : {&form->IssuerWallets(), &form->AcquirerShops(),
                                             &form->GatewayWallets(), &form->GatewayShops()}) {
      ostrel::PeerConversation& peer = table->Heard("127.0.0.1", now);
      peer.session_key = std::string(ostrel::fuzz::kSessionKey);
      peer.public_key = std::string(ostrel::fuzz::kPublicKey);
    }
    for (ostrel::GatewayPurchase& p : form->Purchases()) {
      p.issuer_session_key = std::string(ostrel::fuzz::kSessionKey);
      p.acquirer_session_key = std::string(ostrel::fuzz::kSessionKey);
    }
    for (ostrel::BankKeyring* ring : {&r.IssuerKeyring, &r.AcquirerKeyring}) {
      ring->AddLive(ostrel::Secret(std::string_view(ostrel::fuzz::kSessionKey)));
    }
  }
  std::string folder;
  DroppingSender sender;
  std::unique_ptr<ostrel::TForm1> form;
  int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  static Server server;
  if (size < 2) return 0;
  Role role = static_cast<Role>(data[0] % 3);
  std::string rest = fuzz::Text(data + 2, size - 2);
  std::string packet = (data[0] & 4) ? FormatHexField(data[1], 2) + fuzz::SealedSectionOfBody(rest, fuzz::kSessionKey)
                                     : fuzz::Text(data + 1, size - 1);
  try {
    server.form->DataReceived(role, packet, static_cast<int>(packet.size()), "127.0.0.1");
  } catch (const std::exception&) {
  }
  server.form->CarryOutClearing();
  server.Rekey();
  if (++server.runs % 1000 == 0) server.form->ClearMemos1Click();
  return 0;
}
