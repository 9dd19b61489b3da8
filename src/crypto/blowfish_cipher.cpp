/*
 * Plugs the Blowfish functions into the TCipher framework, with the base class's key schedule area
 * serving as the BlowfishKey.
 */
#include "crypto/blowfish_cipher.h"

namespace ostrel {
namespace {

constexpr TCipherClassInfo kBlowfishInfo = MakeCipherClassInfo<TCipher_Blowfish>(
    "TCipher_Blowfish", 8, kBlowfishMaxKeyBytes, static_cast<int>(sizeof(BlowfishKey)));

}  // namespace

TCipherClass TCipher_Blowfish::Class() { return &kBlowfishInfo; }

void TCipher_Blowfish::Init(const void* key, int size, const void* init_vector) {
  // BeginInit goes first because it wipes the schedule and clamps size; FinishInit goes last
  // because it may encrypt the start vector with the new subkeys.
  BeginInit(size);
  BlowfishSetKey(State(), static_cast<const std::uint8_t*>(key), size);
  FinishInit(init_vector);
}

void TCipher_Blowfish::EncryptBlock(void* block) {
  BlowfishEncryptBlock(State(), static_cast<std::uint8_t*>(block));
}

void TCipher_Blowfish::DecryptBlock(void* block) {
  BlowfishDecryptBlock(State(), static_cast<std::uint8_t*>(block));
}

}  // namespace ostrel
