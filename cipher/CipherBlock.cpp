// The link threads' entry points to the voice cipher, and the two cipher objects.

#include "cipher/CVoiceCipher.h"
#include "settings/Settings.h"

CVoiceCipher* sendCipher = nullptr;
CVoiceCipher* receiveCipher = nullptr;

void EncipherBlock(uint8_t* block) {
  if (!settings.encryption) return;
  sendCipher->Encipher(block, EffectiveRounds());
}

void DecipherBlock(uint8_t* block) {
  if (!settings.encryption) return;
  receiveCipher->Decipher(block, EffectiveRounds());
}
