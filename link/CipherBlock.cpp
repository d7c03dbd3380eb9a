/*
 * Enciphers or deciphers one block in place, reading the settings afresh on every call, so nothing
 * is cached between blocks.
 */
#include "link/CipherBlock.h"

#include "settings/Settings.h"

CVoiceCipher* sendCipher = nullptr;
CVoiceCipher* receiveCipher = nullptr;

int32_t EffectiveRounds() { return settings.useDefaultKey ? 2 : settings.cipherRounds; }

void EncipherBlock(uint8_t* block) {
  if (!settings.encryption) return;
  sendCipher->Encipher(block, EffectiveRounds());
}

void DecipherBlock(uint8_t* block) {
  // Leaves before the pointer is used, so receiveCipher may still be null while encryption is off.
  if (!settings.encryption) return;
  receiveCipher->Decipher(block, EffectiveRounds());
}
