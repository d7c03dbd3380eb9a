#pragma once
// The link threads' entry points to the voice cipher: which rounds the settings ask
// for, and the two cipher objects the threads use.

#include <cstdint>

#include "cipher/CVoiceCipher.h"

// The two ciphers, created by the main window before the first link starts.
extern CVoiceCipher* sendCipher;     // sending thread only
extern CVoiceCipher* receiveCipher;  // receiving thread only

// The rounds both ciphers apply: 2 with the default key, else cipherRounds.
int32_t EffectiveRounds();

// Enciphers blockSize bytes in place with sendCipher when encryption is on:
// 2 rounds with the default key, else cipherRounds. Nothing when encryption is off.
// With encryption on, the caller guarantees sendCipher exists and was built for blockSize.
void EncipherBlock(uint8_t* block);
// The same with receiveCipher, deciphering.
void DecipherBlock(uint8_t* block);
