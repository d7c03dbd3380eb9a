#include "ui/ExtSettingsFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "settings/AllowList.h"
#include "settings/FileReplace.h"
#include "settings/OwnFile.h"

Note extSettingsNote;

namespace {

// Far more than any set of options will need; a larger file is not read.
constexpr qsizetype kMaxFileBytes = qsizetype(1) << 20;

enum class Found { kMissing, kRead, kUnusable };

// Reads the file `name` whole into `bytes` (left empty unless kRead). kUnusable: it
// is there but reached by another user's link, not a regular file, unreadable or too
// large, each said on stderr.
Found ReadBytes(const char* name, QByteArray& bytes) {
  bytes.clear();
  const int fd = OpenFileForReading(name, /*ownLinksOnly=*/true);
  if (fd < 0) {
    // Only no file at all is the classic state: the open has said on stderr why
    // anything else was not read.
    std::string path;
    struct stat st {};
    if (ResolveOwnLinks(name, path) && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Found::kMissing;
    return Found::kUnusable;
  }
  char chunk[4096];
  for (;;) {
    const std::size_t n = ReadUpTo(fd, chunk, sizeof chunk);
    bytes.append(chunk, qsizetype(n));
    if (n < sizeof chunk || bytes.size() > kMaxFileBytes) break;
  }
  ::close(fd);
  if (bytes.size() > kMaxFileBytes) {
    std::fprintf(stderr, "fyx: %s: larger than 1 MiB; taken as missing\n", name);
    bytes.clear();
    return Found::kUnusable;
  }
  return Found::kRead;
}

bool WriteText(const QString& path, const QByteArray& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool written = file.write(text) == text.size() && file.flush();
  file.close();
  return written;
}

bool ReadText(const QString& path, QByteArray& text) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  text = file.readAll();
  return file.error() == QFileDevice::NoError;
}

// An on/off value as the reader takes it (see kExtSettingKeys); nullopt when invalid.
std::optional<bool> ParseSwitch(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = value.toString();
  if (text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
  if (text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
  return std::nullopt;
}

// A value of a named kind by its name in `names`, in any case of letters; nullopt when
// invalid.
template <class Value, std::size_t N>
std::optional<Value> ParseName(const QVariant& value, const ValueName<Value> (&names)[N]) {
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = value.toString();
  for (const ValueName<Value>& name : names) {
    if (text.compare(QLatin1String(name.text), Qt::CaseInsensitive) == 0) return name.value;
  }
  return std::nullopt;
}

// The name of `value` in `names` (the first name for a value not there).
template <class Value, std::size_t N>
QString NameOf(Value value, const ValueName<Value> (&names)[N]) {
  for (const ValueName<Value>& name : names) {
    if (name.value == value) return QLatin1String(name.text);
  }
  return QLatin1String(names[0].text);
}

// The allow list, from one text (quoted, or a single address) or the list QSettings
// makes of unquoted commas; nullopt when any item is not an address.
std::optional<std::vector<uint32_t>> ParseAddresses(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) return ParseAllowList(value.toString().toStdString());
  if (value.typeId() == QMetaType::QStringList)
    return ParseAllowList(value.toStringList().join(QLatin1Char(',')).toStdString());
  return std::nullopt;
}

// The allow list as written: unquoted, comma-separated (QSettings writes a list of
// two or more so); one address or none as a plain text.
QVariant AddressesValue(const std::vector<uint32_t>& addresses) {
  if (addresses.size() < 2) return QString::fromStdString(AllowListText(addresses));
  QStringList texts;
  for (const uint32_t a : addresses) texts.append(QString::fromStdString(NetworkAddressText(a)));
  return texts;
}

// A text value; nullopt for what INI text cannot have meant as one (a value QSettings
// made into another type, such as @ByteArray(...)).
std::optional<std::string> ParseText(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) return value.toString().toStdString();
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(',')).toStdString();
  return std::nullopt;
}

// An address list; also on damage the addresses that could be read (see kExtSettingKeys).
struct ParsedCalls {
  RecentCalls calls;
  bool whole = false;
};
std::optional<ParsedCalls> ParseCalls(const QVariant& value) {
  const std::optional<std::string> text = ParseText(value);
  if (!text) return std::nullopt;
  ParsedCalls parsed;
  parsed.whole = ParseRecentCalls(*text, parsed.calls);
  return parsed;
}

// One address as it is, more of them as a list: QSettings writes them unquoted, with
// ", " between (an empty list would be "@Invalid()").
QVariant CallsValue(const RecentCalls& calls) {
  QStringList list;
  for (const uint32_t a : calls.addresses) list << QString::fromStdString(AddressText(a));
  if (list.size() < 2) return QVariant(list.value(0));
  return QVariant(list);
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Sets the member `option` of `values` from `value`; false, leaving it, when the
// value is invalid for its kind (a damaged address list keeps what it could read and
// is false as well).
bool ReadOption(const QVariant& value, const ExtSettingOption& option, ExtSettings& values) {
  const auto take = [&values](auto member, const auto& parsed) {
    if (parsed) values.*member = *parsed;
    return parsed.has_value();
  };
  return std::visit(Overloaded{
                        [&](bool ExtSettings::*m) { return take(m, ParseSwitch(value)); },
                        [&](EchoMode ExtSettings::*m) { return take(m, ParseName(value, kEchoModeNames)); },
                        [&](std::string ExtSettings::*m) { return take(m, ParseText(value)); },
                        [&](RecentCalls ExtSettings::*m) {
                          const std::optional<ParsedCalls> parsed = ParseCalls(value);
                          if (parsed) values.*m = parsed->calls;
                          return parsed && parsed->whole;
                        },
                        [&](AnswerMode ExtSettings::*m) {
                          const std::optional<AnswerMode> parsed = ParseName(value, kAnswerModeNames);
                          values.*m = parsed.value_or(AnswerMode::kRing);
                          return parsed.has_value();
                        },
                        [&](std::vector<uint32_t> ExtSettings::*m) { return take(m, ParseAddresses(value)); },
                        [&](UiLanguage ExtSettings::*m) { return take(m, ParseName(value, kUiLanguageNames)); },
                    },
                    option);
}

// The member `option` of `values` as the file holds it.
QVariant WrittenOption(const ExtSettings& values, const ExtSettingOption& option) {
  return std::visit(Overloaded{
                        [&](bool ExtSettings::*m) { return QVariant(values.*m); },
                        [&](EchoMode ExtSettings::*m) { return QVariant(NameOf(values.*m, kEchoModeNames)); },
                        [&](std::string ExtSettings::*m) { return QVariant(QString::fromStdString(values.*m)); },
                        [&](RecentCalls ExtSettings::*m) { return CallsValue(values.*m); },
                        [&](AnswerMode ExtSettings::*m) { return QVariant(NameOf(values.*m, kAnswerModeNames)); },
                        [&](std::vector<uint32_t> ExtSettings::*m) { return AddressesValue(values.*m); },
                        [&](UiLanguage ExtSettings::*m) { return QVariant(NameOf(values.*m, kUiLanguageNames)); },
                    },
                    option);
}

}  // namespace

ExtSettingsRead ReadExtSettingsFile(const char* name) {
  ExtSettingsRead read;
  QByteArray bytes;
  switch (ReadBytes(name, bytes)) {
    case Found::kMissing:
      return read;
    case Found::kUnusable:
      read.complete = false;
      return read;
    case Found::kRead:
      break;
  }
  // QSettings reads only files: the bytes already read go into a private one.
  const QTemporaryDir scratch;
  const QString path = scratch.filePath(QStringLiteral("read.ini"));
  if (!scratch.isValid() || !WriteText(path, bytes)) {
    read.complete = false;
    return read;
  }
  const QSettings ini(path, QSettings::IniFormat);
  // Sections are parsed when first used: asking for every key parses them all, so
  // that a malformed line anywhere shows in the status.
  (void)ini.allKeys();
  read.complete = ini.status() == QSettings::NoError;
  for (const ExtSettingKey& key : kExtSettingKeys) {
    const QString keyName = QString::fromLatin1(key.name);
    if (!ini.contains(keyName)) continue;
    if (!ReadOption(ini.value(keyName), key.option, read.values)) read.complete = false;
  }
  return read;
}

namespace {

// Writes the file `name` anew: the old file's keys, then of ours those `ours` takes.
template <class Ours>
bool WriteKeys(const ExtSettings& values, const char* name, Ours ours) {
  // Refused before anything is read, as the replacement would refuse it: another
  // user's link, or anything but a regular file at the end of the user's own links.
  std::string target;
  if (!Replaceable(name, target)) return false;
  // What can be read of the old file is kept.
  QByteArray old;
  ReadBytes(name, old);
  QByteArray text;
  {
    const QTemporaryDir scratch;
    const QString oldPath = scratch.filePath(QStringLiteral("old.ini"));
    const QString newPath = scratch.filePath(QStringLiteral("new.ini"));
    if (!scratch.isValid() || !WriteText(oldPath, old)) {
      errno = EIO;
      return false;
    }
    const QSettings kept(oldPath, QSettings::IniFormat);
    // A fresh file, so that its status tells of this write alone, not of what was
    // wrong with the old one.
    QSettings fresh(newPath, QSettings::IniFormat);
    for (const QString& key : kept.allKeys()) fresh.setValue(key, kept.value(key));
    for (const ExtSettingKey& key : kExtSettingKeys)
      if (ours(key)) fresh.setValue(QString::fromLatin1(key.name), WrittenOption(values, key.option));
    fresh.sync();
    if (fresh.status() != QSettings::NoError || !ReadText(newPath, text)) {
      errno = EIO;
      return false;
    }
  }
  return ReplaceFile(name, std::string_view(text.constData(), std::size_t(text.size())), 0644);
}

}  // namespace

bool WriteExtSettingsFile(const ExtSettings& values, const char* name) {
  return WriteKeys(values, name, [](const ExtSettingKey&) { return true; });
}

bool WriteExtSettingKey(const ExtSettings& values, const char* key, const char* name) {
  return WriteKeys(values, name, [key](const ExtSettingKey& k) { return std::strcmp(k.name, key) == 0; });
}

bool LoadExtSettings() {
  const ExtSettingsRead read = ReadExtSettingsFile();
  extSettings = read.values;
  if (!read.complete) extSettingsNote.Set(kExtSettingsIncompleteNote);
  return read.complete;
}
