#pragma once
// The voice cipher: key schedule and block transform.
//
// One object per link thread (the transform writes scratch state in the object).

#include <cstdint>
#include <string_view>

class CVoiceCipher {
 public:
  // Builds the cipher state from the key bytes (code page 932) and the block length
  // n (>= 33). See the .cpp for the rule on keys of fewer than 3 bytes.
  CVoiceCipher(std::string_view keyText, int32_t blockLength);
  virtual ~CVoiceCipher();
  CVoiceCipher(const CVoiceCipher&) = delete;
  CVoiceCipher& operator=(const CVoiceCipher&) = delete;

  // In place on n bytes; rounds <= 0 leaves the block unchanged. Returns 0. No allocation.
  int Encipher(uint8_t* block, int32_t rounds);
  int Decipher(uint8_t* block, int32_t rounds);

  // (further members: the cipher helper's choice)
};

// The two ciphers, created by the main window before the first link starts.
extern CVoiceCipher* sendCipher;     // sending thread only
extern CVoiceCipher* receiveCipher;  // receiving thread only

// Enciphers blockSize bytes in place with sendCipher when encryption is on:
// 2 rounds with the default key, else cipherRounds. Nothing when encryption is off.
void EncipherBlock(uint8_t* block);
// The same with receiveCipher, deciphering.
void DecipherBlock(uint8_t* block);
