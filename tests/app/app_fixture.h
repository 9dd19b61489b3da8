/*
 * Gives the app tests their settings, keys, folder and a recording sender. TestSettings fills in
 * three of the four key pairs from AppKeys, leaving the last for tests to play the other party
 * with. Nothing here opens a socket.
 */
#pragma once
// A TForm1 on real tables in a temporary folder, with real key pairs and a sender that keeps
// what it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/form.h"
#include "crypto/string_format.h"
#include "platform/cp1250.h"
#include "rsa/keygen.h"
#include "transport/transport.h"

namespace ostrel::testing {

class KeepingSender : public DatagramSender {
 public:
  struct Sent {
    std::string host;
    int port;
    std::string packet;
  };
  // Records the datagram in call order and sends nothing, so tests can inspect it afterwards.
  void Send(const std::string& host, int port, const std::string& packet) override {
    sent.push_back({host, port, packet});
  }
  std::vector<Sent> sent;
};

// 0 Issuer, 1 Acquirer, 2 gateway, 3 wallet; made once per test program.
inline const TRsaKeyTexts& AppKeys(int index) {
  // Generating RSA pairs is slow, so the static holds one set that every caller shares; keys
  // therefore match across fixtures.
  static const std::vector<TRsaKeyTexts> keys = [] {
    std::vector<TRsaKeyTexts> k;
    for (int i = 0; i < 4; ++i) k.push_back(GenerateRsaKeyPair());
    return k;
  }();
  return keys.at(static_cast<std::size_t>(index));
}

inline Settings TestSettings() {
  Settings s;
  s.keys.IssuerPublicKey = AppKeys(0).PublicKey;
  s.keys.IssuerPrivateKey = AppKeys(0).PrivateKey;
  s.keys.AcquirerPublicKey = AppKeys(1).PublicKey;
  s.keys.AcquirerPrivateKey = AppKeys(1).PrivateKey;
  s.keys.GatewayPublicKey = AppKeys(2).PublicKey;
  s.keys.GatewayPrivateKey = AppKeys(2).PrivateKey;
  // No pauses around sends, so tests don't wait on them.
  s.before_send_ms = 0;
  s.after_session_key_ms = 0;
  s.gateway_address = "127.0.0.1";
  s.issuer_address = "127.0.0.1";
  s.acquirer_address = "127.0.0.1";
  return s;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-app-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so it needs the mutable buffer.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Starts at index from: with 5 lines, 3 gives the last two, and 5 or more gives none.
inline std::vector<std::string> Utf8Lines(const LogPane& pane, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < pane.Lines().size(); ++i) out.push_back(Cp1250ToUtf8(pane.Lines()[i]));
  return out;
}

}  // namespace ostrel::testing
