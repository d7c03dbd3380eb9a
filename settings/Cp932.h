#pragma once
// Conversion between the Unicode text a user types (UTF-8) and the code page 932
// bytes in which keys are stored and fed to the cipher.

#include <optional>
#include <string>
#include <string_view>

// The CP932 bytes of `utf8`, or nullopt when the text is not valid UTF-8 or holds a
// character CP932 cannot represent. Never substitutes or drops characters.
std::optional<std::string> Utf8ToCp932(std::string_view utf8);

// The UTF-8 text of CP932 bytes, or nullopt when the bytes are not valid CP932.
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);
