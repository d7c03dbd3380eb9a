// The extended settings file: what the start-up load takes from each kind of file
// and when it leaves a note, what a save keeps of the old file, a save that fails,
// and whatever else may stand at the file's name.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QtTest>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>

#include "TestSupport.h"
#include "settings/AllowList.h"
#include "ui/ExtSettingsFile.h"

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

const QString kNote = QString::fromUtf8(kExtSettingsIncompleteNote);

// What a save of the defaults writes: every key, in QSettings' order.
const QByteArray kDefaultFile("[calls]\nallow=\nanswer=all\nrecent=\n\n[devices]\ninput=\noutput=\n\n[echo]\nmode=off\n"
                              "noiseSuppression=false\n\n[playback]\nlowLatency=false\n\n[privacy]\nprivateCall=false\n\n[ui]\nlanguage=ja\n");

// The whole record in one line, so that a table row states every value at once.
QString Describe(const ExtSettings& v) {
  QString mode = "?";
  for (const auto& name : kEchoModeNames)
    if (name.value == v.echoMode) mode = name.text;
  QString answer = "?";
  for (const auto& name : kAnswerModeNames)
    if (name.value == v.answerMode) answer = name.text;
  return QString("lowLatency=%1 mode=%2 noiseSuppression=%3 input=[%4] output=[%5] recent=[%6] answer=%7 allow=[%8]"
                 " privateCall=%9 language=%10")
      .arg(v.lowLatency ? "true" : "false", mode, v.noiseSuppression ? "true" : "false",
           QString::fromStdString(v.inputDevice), QString::fromStdString(v.outputDevice),
           QString::fromStdString(v.recentCalls.Text()), answer, QString::fromStdString(AllowListText(v.allowList)),
           v.privateCall ? "true" : "false", v.language == UiLanguage::kEnglish ? "en" : "ja");
}
const QString kDefaults = Describe(ExtSettings{});

// The start of a picture, NUL bytes and all.
constexpr char kGarbage[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe";

void WriteFile(const char* name, const QByteArray& bytes) {
  QFile file(QString::fromUtf8(name));
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

// What the process writes on stderr while the object lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(2)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() { Restore(); std::fclose(file_); }
  QString Text() {
    Restore();
    std::rewind(file_);
    QByteArray text;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text.append(chunk, qsizetype(n));
    return QString::fromUtf8(text);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// The start-up load on a thread of its own, so that a load stuck in an open of a FIFO
// fails the test instead of hanging it: false when it has not ended within 20 s (the
// FIFO is then opened for writing to free it).
bool LoadsWithoutBlocking(bool& complete) {
  auto done = std::async(std::launch::async, [] { return LoadExtSettings(); });
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    complete = done.get();
    return true;
  }
  const int w = ::open(kExtSettingsFileName, O_WRONLY | O_NONBLOCK);
  if (w >= 0) ::close(w);
  done.wait();
  return false;
}

}  // namespace

class ExtSettingsFileTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchDir> scratch_;

 private slots:
  void init() {
    scratch_ = std::make_unique<ScratchDir>();
    extSettings = ExtSettings{};
    extSettingsNote.Take();
  }
  void cleanup() {
    extSettingsNote.Take();
    extSettings = ExtSettings{};
    scratch_.reset();
  }

  // The file as it stands (null: no file); the value loaded, whether the load was
  // complete (no note) or not (the note, once).
  void load_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("lowLatency");
    QTest::addColumn<bool>("complete");
    QTest::newRow("no file") << QByteArray() << false << true;
    QTest::newRow("empty file") << QByteArray("") << false << true;
    QTest::newRow("true") << QByteArray("[playback]\nlowLatency=true\n") << true << true;
    QTest::newRow("false") << QByteArray("[playback]\nlowLatency=false\n") << false << true;
    QTest::newRow("TRUE") << QByteArray("[playback]\nlowLatency=TRUE\n") << true << true;
    QTest::newRow("False") << QByteArray("[playback]\nlowLatency=False\n") << false << true;
    QTest::newRow("1") << QByteArray("[playback]\nlowLatency=1\n") << true << true;
    QTest::newRow("0") << QByteArray("[playback]\nlowLatency=0\n") << false << true;
    QTest::newRow("quoted, spaced, CR LF, comments")
        << QByteArray("; mine\r\n[playback]\r\nlowLatency = \"true\" ; on\r\n") << true << true;
    QTest::newRow("other sections and keys only")
        << QByteArray("[call]\nretry=3\n[playback]\nfuture=7\n") << false << true;
    QTest::newRow("the key in another case: not ours") << QByteArray("[playback]\nLowLatency=true\n") << false << true;
    QTest::newRow("maybe") << QByteArray("[playback]\nlowLatency=maybe\n") << false << false;
    QTest::newRow("yes") << QByteArray("[playback]\nlowLatency=yes\n") << false << false;
    QTest::newRow("2") << QByteArray("[playback]\nlowLatency=2\n") << false << false;
    QTest::newRow("empty value") << QByteArray("[playback]\nlowLatency=\n") << false << false;
    QTest::newRow("a list") << QByteArray("[playback]\nlowLatency=true, false\n") << false << false;
    QTest::newRow("garbage bytes") << QByteArray(kGarbage, sizeof kGarbage - 1) << false << false;
    QTest::newRow("a line without = elsewhere: the rest is kept")
        << QByteArray("[playback]\nlowLatency=true\n[later]\nno equals sign\n") << true << false;
    QTest::newRow("an unclosed section") << QByteArray("[playback\n") << false << false;
  }
  void load() {
    QFETCH(QByteArray, file);
    QFETCH(bool, lowLatency);
    QFETCH(bool, complete);
    if (!file.isNull()) WriteFile(kExtSettingsFileName, file);
    extSettings.lowLatency = !lowLatency;  // what the load finds replaces whatever was there
    QCOMPARE(LoadExtSettings(), complete);
    QCOMPARE(extSettings.lowLatency, lowLatency);
    QCOMPARE(QString::fromUtf8(extSettingsNote.Take()), complete ? QString() : kNote);
    QVERIFY(extSettingsNote.Empty());
  }

  // The keys beyond the first: each kind of value, what is valid for it, and that an
  // invalid value leaves that key alone at its default (the rest is read).
  void loadEveryKind_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("loaded");  // Describe() of the record
    QTest::addColumn<bool>("complete");
    const auto with = [](auto change) {
      ExtSettings v;
      change(v);
      return Describe(v);
    };
    QTest::newRow("every key")
        << QByteArray("[playback]\nlowLatency=true\n[echo]\nmode=builtin\nnoiseSuppression=true\n"
                      "[devices]\ninput=alsa_input.usb-Mic-00.mono-fallback\noutput=alsa_output.pci-0000_00_1f.3.analog-stereo\n")
        << with([](ExtSettings& v) {
             v.lowLatency = true;
             v.echoMode = EchoMode::kBuiltin;
             v.noiseSuppression = true;
             v.inputDevice = "alsa_input.usb-Mic-00.mono-fallback";
             v.outputDevice = "alsa_output.pci-0000_00_1f.3.analog-stereo";
           })
        << true;
    QTest::newRow("mode=off") << QByteArray("[echo]\nmode=off\n") << kDefaults << true;
    QTest::newRow("privateCall=true") << QByteArray("[privacy]\nprivateCall=true\n")
                                      << with([](ExtSettings& v) { v.privateCall = true; }) << true;
    QTest::newRow("privateCall=yes: damaged") << QByteArray("[privacy]\nprivateCall=yes\n") << kDefaults << false;
    QTest::newRow("mode=server") << QByteArray("[echo]\nmode=server\n")
                                 << with([](ExtSettings& v) { v.echoMode = EchoMode::kServer; }) << true;
    QTest::newRow("mode=Server") << QByteArray("[echo]\nmode=Server\n")
                                 << with([](ExtSettings& v) { v.echoMode = EchoMode::kServer; }) << true;
    QTest::newRow("mode=BUILTIN") << QByteArray("[echo]\nmode=BUILTIN\n")
                                  << with([](ExtSettings& v) { v.echoMode = EchoMode::kBuiltin; }) << true;
    QTest::newRow("mode quoted") << QByteArray("[echo]\nmode=\"server\"\n")
                                 << with([](ExtSettings& v) { v.echoMode = EchoMode::kServer; }) << true;
    // The windows' language: ja or en in any case of letters; anything else is damage,
    // and the windows stay in Japanese.
    QTest::newRow("language=en") << QByteArray("[ui]\nlanguage=en\n")
                                 << with([](ExtSettings& v) { v.language = UiLanguage::kEnglish; }) << true;
    QTest::newRow("language=EN") << QByteArray("[ui]\nlanguage=EN\n")
                                 << with([](ExtSettings& v) { v.language = UiLanguage::kEnglish; }) << true;
    QTest::newRow("language=ja") << QByteArray("[ui]\nlanguage=ja\n") << kDefaults << true;
    for (const char* bad : {"english", "en_US", "jp", "", "en, ja", "1"}) {
      QTest::newRow(qPrintable(QString("language=%1: damaged").arg(bad)))
          << (QByteArray("[ui]\nlanguage=") + bad + "\n") << kDefaults << false;
    }
    for (const char* bad : {"on", "1", "true", "none", "built-in", "", "server, builtin", "server builtin"}) {
      QTest::newRow(qPrintable(QString("mode=%1: damaged").arg(bad)))
          << (QByteArray("[echo]\nmode=") + bad + "\nnoiseSuppression=true\n")
          << with([](ExtSettings& v) { v.noiseSuppression = true; }) << false;
    }
    QTest::newRow("noiseSuppression=1") << QByteArray("[echo]\nnoiseSuppression=1\n")
                                        << with([](ExtSettings& v) { v.noiseSuppression = true; }) << true;
    QTest::newRow("noiseSuppression=maybe: damaged")
        << QByteArray("[echo]\nmode=server\nnoiseSuppression=maybe\n")
        << with([](ExtSettings& v) { v.echoMode = EchoMode::kServer; }) << false;
    QTest::newRow("empty device names: the defaults") << QByteArray("[devices]\ninput=\noutput=\n") << kDefaults
                                                      << true;
    QTest::newRow("device names of any text")
        << QByteArray("[devices]\ninput=\"  Mic; #2 = \\\"left\\\"  \"\noutput=\xe3\x82\xb9\xe3\x83\x94\xe3\x83\xbc\xe3\x82\xab\n")
        << with([](ExtSettings& v) {
             v.inputDevice = "  Mic; #2 = \"left\"  ";
             v.outputDevice = "\xe3\x82\xb9\xe3\x83\x94\xe3\x83\xbc\xe3\x82\xab";  // スピーカ
           })
        << true;
    QTest::newRow("unquoted commas: the text with its commas")
        << QByteArray("[devices]\ninput=a,b , c\n")
        << with([](ExtSettings& v) { v.inputDevice = "a,b,c"; }) << true;
    QTest::newRow("not text: damaged") << QByteArray("[devices]\ninput=@ByteArray(mic)\noutput=speaker\n")
                                       << with([](ExtSettings& v) { v.outputDevice = "speaker"; }) << false;
    // The recent calls: addresses as the call window keeps them, and what a damaged
    // list keeps (the valid addresses, in their order).
    const auto calls = [&with](std::initializer_list<uint32_t> list) {
      return with([list](ExtSettings& v) { v.recentCalls.addresses = list; });
    };
    QTest::newRow("recent: empty") << QByteArray("[calls]\nrecent=\n") << kDefaults << true;
    QTest::newRow("recent: one") << QByteArray("[calls]\nrecent=10.0.0.2\n") << calls({0x0A000002}) << true;
    QTest::newRow("recent: as written, blanks around commas")
        << QByteArray("[calls]\nrecent=10.0.0.2, 192.168.1.20 ,172.16.0.1\n")
        << calls({0x0A000002, 0xC0A80114, 0xAC100001}) << true;
    QTest::newRow("recent: quoted") << QByteArray("[calls]\nrecent=\"10.0.0.2,10.0.0.3\"\n")
                                    << calls({0x0A000002, 0x0A000003}) << true;
    QTest::newRow("recent: ten") << QByteArray("[calls]\nrecent=1.0.0.1,1.0.0.2,1.0.0.3,1.0.0.4,1.0.0.5,1.0.0.6,"
                                               "1.0.0.7,1.0.0.8,1.0.0.9,1.0.0.10\n")
                                 << calls({0x01000001, 0x01000002, 0x01000003, 0x01000004, 0x01000005, 0x01000006,
                                           0x01000007, 0x01000008, 0x01000009, 0x0100000A})
                                 << true;
    QTest::newRow("recent: eleven, damaged: the first ten kept")
        << QByteArray("[calls]\nrecent=1.0.0.1,1.0.0.2,1.0.0.3,1.0.0.4,1.0.0.5,1.0.0.6,"
                      "1.0.0.7,1.0.0.8,1.0.0.9,1.0.0.10,1.0.0.11\n")
        << calls({0x01000001, 0x01000002, 0x01000003, 0x01000004, 0x01000005, 0x01000006, 0x01000007,
                  0x01000008, 0x01000009, 0x0100000A})
        << false;
    const struct {
      const char* what;
      const char* value;
    } damaged[] = {
        {"a host name", "10.0.0.2,fyx.example,10.0.0.3"},
        {"an octet above 255", "10.0.0.2,10.0.0.256,10.0.0.3"},
        {"three octets", "10.0.0.2,10.0.3,10.0.0.3"},
        {"a leading zero", "10.0.0.2,10.0.0.03,10.0.0.3"},
        {"0.0.0.0", "10.0.0.2,0.0.0.0,10.0.0.3"},
        {"a repeat", "10.0.0.2,10.0.0.3,10.0.0.2"},
        {"an empty entry", "10.0.0.2,,10.0.0.3"},
        {"IPv6", "10.0.0.2,::1,10.0.0.3"},
    };
    for (const auto& d : damaged) {
      QTest::newRow(qPrintable(QString("recent: %1, damaged").arg(d.what)))
          << (QByteArray("[calls]\nrecent=") + d.value + "\n") << calls({0x0A000002, 0x0A000003}) << false;
    }
    // [calls]: the answer mode by name, the allow list comma-separated in any of the
    // forms a person or QSettings writes; one bad address damages the whole list.
    const auto list = [](const char* text) { return *ParseAllowList(text); };
    QTest::newRow("answer=ring, one address")
        << QByteArray("[calls]\nanswer=ring\nallow=10.0.0.3\n")
        << with([&](ExtSettings& v) {
             v.answerMode = AnswerMode::kRing;
             v.allowList = list("10.0.0.3");
           })
        << true;
    QTest::newRow("answer=AllowList, unquoted commas")
        << QByteArray("[calls]\nanswer=AllowList\nallow=10.0.0.3,192.168.1.20 , 10.0.0.4\n")
        << with([&](ExtSettings& v) {
             v.answerMode = AnswerMode::kAllowList;
             v.allowList = list("10.0.0.3, 192.168.1.20, 10.0.0.4");
           })
        << true;
    QTest::newRow("allow quoted, an address twice kept once")
        << QByteArray("[calls]\nallow=\"10.0.0.3, 10.0.0.4,10.0.0.3\"\n")
        << with([&](ExtSettings& v) { v.allowList = list("10.0.0.3, 10.0.0.4"); }) << true;
    QTest::newRow("allow empty") << QByteArray("[calls]\nanswer=all\nallow=\n") << kDefaults << true;
    // Someone wrote it to choose who may call: it rings rather than answering everyone.
    for (const char* bad : {"never", "ring all", "", "1", "alow-list"}) {
      QTest::newRow(qPrintable(QString("answer=%1: damaged, rings").arg(bad)))
          << (QByteArray("[calls]\nanswer=") + bad + "\nallow=10.0.0.3\n")
          << with([&](ExtSettings& v) {
               v.allowList = list("10.0.0.3");
               v.answerMode = AnswerMode::kRing;
             })
          << false;
    }
    for (const char* bad : {"10.0.0", "10.0.0.256", "010.0.0.1", "10.0.0.3,,10.0.0.4", "10.0.0.3,", "host.example",
                            "::1", "10.0.0.3 10.0.0.4", "0x0a.0.0.1", "@ByteArray(10.0.0.3)"}) {
      QTest::newRow(qPrintable(QString("allow=%1: damaged").arg(bad)))
          << (QByteArray("[calls]\nanswer=ring\nallow=") + bad + "\n")
          << with([](ExtSettings& v) { v.answerMode = AnswerMode::kRing; }) << false;
    }
  }
  void loadEveryKind() {
    QFETCH(QByteArray, file);
    QFETCH(QString, loaded);
    QFETCH(bool, complete);
    WriteFile(kExtSettingsFileName, file);
    extSettings.echoMode = EchoMode::kBuiltin;  // what the load finds replaces whatever was there
    extSettings.inputDevice = "left over";
    QCOMPARE(LoadExtSettings(), complete);
    QCOMPARE(Describe(extSettings), loaded);
    QCOMPARE(QString::fromUtf8(extSettingsNote.Take()), complete ? QString() : kNote);
  }

  // Every echo mode and any device name is written so that it loads back exactly,
  // whatever characters the INI format gives a meaning of its own.
  void saveLoadsBackEveryValue_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("device");
    QTest::newRow("off, empty") << int(EchoMode::kOff) << "";
    QTest::newRow("server, a server's name") << int(EchoMode::kServer) << "alsa_input.pci-0000_00_1f.3.analog-stereo";
    QTest::newRow("builtin, blanks at the ends") << int(EchoMode::kBuiltin) << "  two  words  ";
    QTest::newRow("commas") << int(EchoMode::kOff) << "a, b,c";
    QTest::newRow("INI's own characters") << int(EchoMode::kOff) << "; # = [x] \"q\" \\ 'a'";
    QTest::newRow("QSettings' own escape") << int(EchoMode::kOff) << "@ByteArray(mic)";
    QTest::newRow("line ends and tabs") << int(EchoMode::kOff) << "a\tb\r\nc";
    QTest::newRow("Japanese") << int(EchoMode::kOff) << QString::fromUtf8("内蔵マイク（前面）");
  }
  void saveLoadsBackEveryValue() {
    QFETCH(int, mode);
    QFETCH(QString, device);
    ExtSettings values;
    values.echoMode = EchoMode(mode);
    values.noiseSuppression = true;
    values.inputDevice = device.toStdString();
    values.outputDevice = (device + "!").toStdString();
    values.privateCall = true;
    values.language = UiLanguage::kEnglish;
    QVERIFY(WriteExtSettingsFile(values));
    QVERIFY(ReadWholeFile(scratch_->File(kExtSettingsFileName)).endsWith("[ui]\nlanguage=en\n"));
    const ExtSettingsRead read = ReadExtSettingsFile();
    QVERIFY(read.complete);
    QCOMPARE(Describe(read.values), Describe(values));
  }

  // The allow list is written as a person would write it, and every answer mode with
  // lists of 0, 1 and 3 addresses loads back exactly.
  void callsSaveAndLoadBack_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("allow");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("all, none") << int(AnswerMode::kAll) << "" << QByteArray("[calls]\nallow=\nanswer=all\n");
    QTest::newRow("ring, one") << int(AnswerMode::kRing) << "10.0.0.3"
                               << QByteArray("[calls]\nallow=10.0.0.3\nanswer=ring\n");
    QTest::newRow("allowlist, three") << int(AnswerMode::kAllowList) << "10.0.0.3, 172.16.0.1, 10.0.0.2"
                                      << QByteArray("[calls]\nallow=10.0.0.3, 172.16.0.1, 10.0.0.2\nanswer=allowlist\n");
  }
  void callsSaveAndLoadBack() {
    QFETCH(int, mode);
    QFETCH(QString, allow);
    QFETCH(QByteArray, written);
    ExtSettings values;
    values.answerMode = AnswerMode(mode);
    values.allowList = *ParseAllowList(allow.toStdString());
    QVERIFY(WriteExtSettingsFile(values));
    QVERIFY(ReadWholeFile(scratch_->File(kExtSettingsFileName)).startsWith(written));
    const ExtSettingsRead read = ReadExtSettingsFile();
    QVERIFY(read.complete);
    QCOMPARE(Describe(read.values), Describe(values));
  }

  // A save writes both values so that they load back, as true and false.
  void saveLoadsBack() {
    for (bool on : {true, false}) {
      ExtSettings values;
      values.lowLatency = on;
      QVERIFY(WriteExtSettingsFile(values));
      QByteArray expected = kDefaultFile;
      if (on) expected.replace("lowLatency=false", "lowLatency=true");
      QCOMPARE(ReadWholeFile(scratch_->File(kExtSettingsFileName)), expected);
      const ExtSettingsRead read = ReadExtSettingsFile();
      QVERIFY(read.complete);
      QCOMPARE(read.values.lowLatency, on);
    }
    QVERIFY(!QFile::exists(scratch_->File(kExtSettingsFileName) + ".new"));
  }

  // The recent calls are written as one line of addresses, unquoted, and load back.
  void saveWritesTheRecentCalls_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("none") << 0 << QByteArray("recent=\n");
    QTest::newRow("one") << 1 << QByteArray("recent=10.0.0.1\n");
    QTest::newRow("two") << 2 << QByteArray("recent=10.0.0.2, 10.0.0.1\n");
    QTest::newRow("ten") << 10
                         << QByteArray("recent=10.0.0.10, 10.0.0.9, 10.0.0.8, 10.0.0.7, 10.0.0.6, 10.0.0.5, "
                                       "10.0.0.4, 10.0.0.3, 10.0.0.2, 10.0.0.1\n");
  }
  void saveWritesTheRecentCalls() {
    QFETCH(int, count);
    QFETCH(QByteArray, line);
    ExtSettings values;
    for (int i = 1; i <= count; ++i) values.recentCalls.Add(0x0A000000u + uint32_t(i));
    QVERIFY(WriteExtSettingsFile(values));
    // [calls] also holds answer= and allow=, which QSettings writes first.
    QVERIFY(ReadWholeFile(scratch_->File(kExtSettingsFileName)).startsWith("[calls]\nallow=\nanswer=all\n" + line + "\n"));
    const ExtSettingsRead read = ReadExtSettingsFile();
    QVERIFY(read.complete);
    QCOMPARE(Describe(read.values), Describe(values));
  }

  // What FYX saves by itself (the recent calls, a host put on the allow list) changes
  // its own key only: every other line stays as the user wrote it, also one FYX could
  // not read, which a default would otherwise replace for good.
  void saveOfOneKeyKeepsTheRest_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("recent calls") << QByteArray("calls/recent") << QByteArray("recent=10.0.0.9\n");
    QTest::newRow("allow list") << QByteArray("calls/allow") << QByteArray("allow=10.0.0.9\n");
  }
  void saveOfOneKeyKeepsTheRest() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, line);
    const QByteArray old("[calls]\nallow=10.0.0.3, 10.0.0.999\nanswer=alow-list\n\n[playback]\nlowLatency=maybe\n");
    WriteFile(kExtSettingsFileName, old);
    ExtSettingsRead read = ReadExtSettingsFile();
    QVERIFY(!read.complete);
    QCOMPARE(int(read.values.answerMode), int(AnswerMode::kRing));
    read.values.recentCalls.Add(0x0A000009u);
    read.values.allowList = *ParseAllowList("10.0.0.9");
    QVERIFY(WriteExtSettingKey(read.values, key.constData()));
    const QByteArray now = ReadWholeFile(scratch_->File(kExtSettingsFileName));
    QVERIFY2(now.contains(line), now.constData());
    QVERIFY2(now.contains("answer=alow-list\n"), now.constData());
    QVERIFY2(now.contains("lowLatency=maybe\n"), now.constData());
    if (key != "calls/allow") QVERIFY2(now.contains("allow=10.0.0.3, 10.0.0.999\n"), now.constData());
    // Nothing else of ours was written with its default.
    QVERIFY2(!now.contains("echo") && !now.contains("devices"), now.constData());
  }

  // A save keeps every section and key of the old file that it does not know, also of
  // a damaged file, and replaces only ours; afterwards the file loads in full.
  void saveKeepsWhatItDoesNotKnow_data() {
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QStringList>("kept");  // key=value as QSettings reads them
    QTest::newRow("other sections and keys")
        << QByteArray("; a comment\n[call]\nretry=3\nname=\"a, b\"\n[playback]\nlowLatency=false\nfuture=7\n")
        << QStringList{"call/name=a, b", "call/retry=3", "playback/future=7"};
    QTest::newRow("keys outside any section") << QByteArray("top=1\n[playback]\nlowLatency=true\n")
                                              << QStringList{"top=1"};
    QTest::newRow("an invalid value of ours") << QByteArray("[playback]\nlowLatency=maybe\n[x]\ny=1\n")
                                              << QStringList{"x/y=1"};
    QTest::newRow("a line without =") << QByteArray("[x]\ny=1\nbroken\n[playback]\nlowLatency=0\n")
                                      << QStringList{"x/y=1"};
    QTest::newRow("an invalid echo mode beside a key of the future")
        << QByteArray("[echo]\nmode=loud\nfuture=1\n[devices]\ninput=@ByteArray(x)\n")
        << QStringList{"echo/future=1"};
  }
  void saveKeepsWhatItDoesNotKnow() {
    QFETCH(QByteArray, old);
    QFETCH(QStringList, kept);
    WriteFile(kExtSettingsFileName, old);
    ExtSettings values;
    values.lowLatency = true;
    QVERIFY(WriteExtSettingsFile(values));
    const ExtSettingsRead read = ReadExtSettingsFile();
    QVERIFY(read.complete);
    QCOMPARE(read.values.lowLatency, true);
    QSettings ini(scratch_->File(kExtSettingsFileName), QSettings::IniFormat);
    QStringList found;
    QStringList ours;
    for (const ExtSettingKey& key : kExtSettingKeys) ours << key.name;
    for (const QString& key : ini.allKeys()) {
      if (!ours.contains(key)) found << key + "=" + ini.value(key).toString();
    }
    found.sort();
    QCOMPARE(found, kept);
  }

  // A save that cannot be written whole (the size limit, as on a full disk) fails with
  // the reason and leaves the old file as it was, and nothing beside it.
  void failedSaveKeepsTheOldFile() {
    const QByteArray old("[call]\nretry=3\n[playback]\nlowLatency=false\n");
    WriteFile(kExtSettingsFileName, old);
    struct rlimit was {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 16;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ExtSettings values;
    values.lowLatency = true;
    errno = 0;
    const bool saved = WriteExtSettingsFile(values);
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldSignal);
    QVERIFY(!saved);
    QVERIFY(error != 0);
    QCOMPARE(ReadWholeFile(scratch_->File(kExtSettingsFileName)), old);
    QCOMPARE(QDir(QDir::currentPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{kExtSettingsFileName});
  }

  // What stands at the name, how the load takes it, and where a save lands or why it
  // is refused: as for the binary files.
  void whateverStandsAtTheName_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("needsRoot");
    QTest::addColumn<bool>("loaded");       // the load read "lowLatency=true" from the target
    QTest::addColumn<bool>("complete");     // no note
    QTest::addColumn<QString>("said");      // on stderr by the load
    QTest::addColumn<int>("saveError");     // 0: the save succeeds
    QTest::addColumn<QString>("savedTo");   // where a successful save's bytes land
    QTest::newRow("the user's own link") << "own link" << false << true << true << "" << 0 << "target";
    QTest::newRow("the user's own link to nothing") << "own link to nothing" << false << false << true << "" << 0
                                                    << "target";
    QTest::newRow("another user's link") << "other's link" << true << false << false
                                         << "a link of another user, not followed" << EACCES << "";
    QTest::newRow("a FIFO") << "fifo" << false << false << false << "a FIFO, not a regular file" << EEXIST << "";
    QTest::newRow("a directory") << "directory" << false << false << false << "a directory, not a regular file"
                                 << EISDIR << "";
  }
  void whateverStandsAtTheName() {
    QFETCH(QString, place);
    QFETCH(bool, needsRoot);
    QFETCH(bool, loaded);
    QFETCH(bool, complete);
    QFETCH(QString, said);
    QFETCH(int, saveError);
    QFETCH(QString, savedTo);
    if (needsRoot && ::geteuid() != 0) QSKIP("needs root to give a link to another user");
    const QByteArray target("[playback]\nlowLatency=true\n");
    const char* name = kExtSettingsFileName;
    if (place.contains("link")) {
      if (place != "own link to nothing") WriteFile("target", target);
      QCOMPARE(::symlink("target", name), 0);
      if (place == "other's link") QCOMPARE(::lchown(name, kOtherUser, kOtherUser), 0);
    } else if (place == "fifo") {
      QCOMPARE(::mkfifo(name, 0600), 0);
    } else if (place == "directory") {
      QCOMPARE(::mkdir(name, 0700), 0);
    }
    struct stat before {};
    QCOMPARE(::lstat(name, &before), 0);

    bool wasComplete = false;
    StderrCapture capture;
    QVERIFY2(LoadsWithoutBlocking(wasComplete), "the load blocked");
    const QString stderrText = capture.Text();
    QCOMPARE(extSettings.lowLatency, loaded);
    QCOMPARE(wasComplete, complete);
    QCOMPARE(QString::fromUtf8(extSettingsNote.Take()), complete ? QString() : kNote);
    if (said.isEmpty()) {
      QCOMPARE(stderrText, QString());
    } else {
      QVERIFY2(stderrText.contains(QString("fyx: %1: %2").arg(name, said)), qPrintable(stderrText));
    }

    ExtSettings values;
    values.lowLatency = false;
    errno = 0;
    const bool saved = WriteExtSettingsFile(values);
    const int error = errno;
    if (saveError == 0) {
      QVERIFY2(saved, std::strerror(error));
      QCOMPARE(ReadWholeFile(scratch_->File(savedTo.toUtf8().constData())), kDefaultFile);
      QVERIFY(QFileInfo(scratch_->File(name)).isSymLink());
    } else {
      QVERIFY(!saved);
      QCOMPARE(error, saveError);
      struct stat after {};
      QCOMPARE(::lstat(name, &after), 0);
      QCOMPARE(after.st_ino, before.st_ino);
      QCOMPARE(after.st_mode, before.st_mode);
      if (QFile::exists("target")) QCOMPARE(ReadWholeFile(scratch_->File("target")), target);
    }
    QVERIFY(!QFile::exists(QString(name) + ".new"));
  }
};

QTEST_MAIN(ExtSettingsFileTest)
#include "ext_settings_file_test.moc"
