// A stand-in for the voice cipher, built into the link tests only while the real
// one is not part of the tree (see CMakeLists.txt). It is keyless, but it changes
// every byte, is not its own inverse, and depends on the rounds, so a block that is
// enciphered twice, not at all, or with other rounds never deciphers to its plain form.

#include "cipher/CVoiceCipher.h"
#include "link/StreamFormat.h"
#include "settings/Settings.h"

CVoiceCipher* sendCipher = nullptr;
CVoiceCipher* receiveCipher = nullptr;

CVoiceCipher::CVoiceCipher(std::string_view, int32_t) {}
CVoiceCipher::~CVoiceCipher() = default;

int CVoiceCipher::Encipher(uint8_t* block, int32_t rounds) {
  if (rounds <= 0) return 0;
  for (int32_t i = 0; i < blockSize; ++i) block[i] = uint8_t(block[i] + 0x5B + i * 7 + rounds);
  return 0;
}

int CVoiceCipher::Decipher(uint8_t* block, int32_t rounds) {
  if (rounds <= 0) return 0;
  for (int32_t i = 0; i < blockSize; ++i) block[i] = uint8_t(block[i] - 0x5B - i * 7 - rounds);
  return 0;
}

void EncipherBlock(uint8_t* block) {
  if (settings.encryption != 0) sendCipher->Encipher(block, EffectiveRounds());
}

void DecipherBlock(uint8_t* block) {
  if (settings.encryption != 0) receiveCipher->Decipher(block, EffectiveRounds());
}
