// The status monitor with its tick driven by hand: the lines of a call, the
// disconnect stamp, the notes, the playout line, the 500-line clear and the
// automatic clearing rule.

#include <arpa/inet.h>

#include <QtTest>
#include <cstdlib>

#include "TestSupport.h"
#include "ui/StatusBox.h"
#include "link/PrivateCallKey.h"
#include "ui/StatusMonitor.h"

namespace {

void SetLevels(int capture, int send, int receive, int play) {
  captureIndex.store(capture);
  sendIndex.store(send);
  receiveIndex.store(receive);
  playIndex.store(play);
}

}  // namespace

class StatusMonitorTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<StatusBox> box_;
  std::unique_ptr<StatusMonitor> monitor_;

 private slots:
  void initTestCase() {
    // The disconnect stamp is local time: pin the zone.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void init() {
    ResetProcessState();
    box_ = std::make_unique<StatusBox>();
    monitor_ = std::make_unique<StatusMonitor>(*box_);
    monitor_->linkConnected = [] { return fake::linkConnected; };
    monitor_->linkPeer = [] { return fake::linkPeer; };
    monitor_->clock = [] { return std::time_t(1073311407); };  // Mon Jan 05 14:03:27 2004 UTC
  }
  void cleanup() {
    monitor_.reset();
    box_.reset();
  }

  // Start of a call, two running ticks, the end of the call, then silence.
  void callLines() {
    SetLevels(2, 0, 1, 4);  // 6 slots: send level 2, receive level 1 - 4 + 6 = 3
    audioRunning.store(1);
    killedNote.Set(kKilledNoteText);
    killedNote.Set(kKilledNoteText);  // set twice, shown once
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("TCP Connected.\nSendingBuffer 2\nReceivingBuffer 3\n"
                                   ">>>some voice block killed!\n"));
    lostNote.Set(kLostNoteText);
    SetLevels(0, 0, 0, 0);
    monitor_->Tick();
    QCOMPARE(box_->Text().mid(box_->Text().indexOf("killed!\n") + 8),
             QString("SendingBuffer 0\nReceivingBuffer 0\n>>>received some block lost!\n"));
    QVERIFY(killedNote.Empty() && lostNote.Empty());

    box_->ClearAll();
    audioRunning.store(0);
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("Mon Jan 05 14:03:27 2004\nTCP Disconnected.\n\nSystem Restarting...\n"
                                   "TCPPort9090/9091 Listening.\n"));
    box_->ClearAll();
    monitor_->Tick();
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString());
  }

  // A dial runs the sound before the far side answers: no "TCP Connected." and no
  // levels until the link is connected, and the notes of the dial are not carried into
  // the call; a dial that fails still ends with the restart lines.
  void dialShowsNothingUntilConnected() {
    fake::linkConnected = false;
    audioRunning.store(1);
    SetLevels(5, 0, 0, 0);
    killedNote.Set(kKilledNoteText);
    monitor_->Tick();
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString());
    fake::linkConnected = true;
    SetLevels(1, 0, 0, 0);
    monitor_->Tick();
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("TCP Connected.\nSendingBuffer 1\nReceivingBuffer 0\n"
                                   "SendingBuffer 1\nReceivingBuffer 0\n"));

    box_->ClearAll();
    audioRunning.store(0);
    monitor_->Tick();
    fake::linkConnected = false;
    audioRunning.store(1);
    monitor_->Tick();
    audioRunning.store(0);
    monitor_->Tick();
    const QString end = QString("Mon Jan 05 14:03:27 2004\nTCP Disconnected.\n\nSystem Restarting...\n"
                                "TCPPort9090/9091 Listening.\n");
    QCOMPARE(box_->Text(), end + end);
  }

  // The course of a call in lines of its own, added to the classic ones: the dial,
  // whom the call is with (once, right after "TCP Connected.", the host also told to
  // the window), and what ended it, before the tick's restart lines.
  void callCourseLines_data() {
    QTest::addColumn<int>("why");
    QTest::addColumn<bool>("connected");  // the call came about (the host is known)
    QTest::addColumn<QString>("line");
    QTest::newRow("refused") << int(LinkEnd::kRefused) << false
                             << "Call refused by 10.0.0.2 (nothing listens there).\n";
    QTest::newRow("no answer") << int(LinkEnd::kNoAnswer) << false << "No answer from 10.0.0.2.\n";
    QTest::newRow("other dial failure") << int(LinkEnd::kDialFailed) << false << "Call to 10.0.0.2 failed.\n";
    QTest::newRow("hung up") << int(LinkEnd::kHungUp) << true << "10.0.0.7 hung up.\n";
    QTest::newRow("receive limit") << int(LinkEnd::kReceiveLimit) << true
                                   << "Call ended: nothing received for 20 seconds.\n";
    QTest::newRow("a classic peer") << int(LinkEnd::kNotPrivatePeer) << false
                                    << "Call ended: the other side is not making private calls.\n";
    QTest::newRow("another version") << int(LinkEnd::kOtherVersion) << false
                                     << "Call ended: the other side has another version of private calls.\n";
    QTest::newRow("another key") << int(LinkEnd::kKeyMismatch) << false
                                 << "Call ended: the other side does not share this private key.\n";
    QTest::newRow("tampered with") << int(LinkEnd::kTampered) << true << "Call ended: the call was tampered with.\n";
    QTest::newRow("silent peer") << int(LinkEnd::kPrivateTimeout) << false
                                 << "Call ended: the other side did not begin a private call within 2 seconds.\n";
    QTest::newRow("no key here") << int(LinkEnd::kNoPrivateKey) << false << "Call ended: this side has no private key.\n";
    QTest::newRow("cut on the way") << int(LinkEnd::kCut) << true << "Call ended: the call was cut on the way.\n";
    QTest::newRow("a stranger's connection closed: nothing") << int(LinkEnd::kHungUp) << false << "";
    QTest::newRow("DISCONNECT here: nothing") << int(LinkEnd::kNone) << true << "";
  }
  void callCourseLines() {
    QFETCH(int, why);
    QFETCH(bool, connected);
    QFETCH(QString, line);
    std::vector<uint32_t> told;
    monitor_->connectedWith = [&told](uint32_t peer) { told.push_back(peer); };
    const uint32_t peer = inet_addr("10.0.0.7");  // answering: the caller; calling: the host dialled
    monitor_->Calling("10.0.0.2");
    QCOMPARE(box_->Text(), QString("Calling 10.0.0.2...\n"));
    audioRunning.store(1);
    fake::linkConnected = connected;
    fake::linkPeer = connected ? peer : 0;
    monitor_->Tick();
    monitor_->Tick();
    QString expected = "Calling 10.0.0.2...\n";
    if (connected) {
      expected += "TCP Connected.\nConnected with 10.0.0.7.\nSendingBuffer 0\nReceivingBuffer 0\n"
                  "SendingBuffer 0\nReceivingBuffer 0\n";
      QCOMPARE(told, std::vector<uint32_t>{peer});
    } else {
      QVERIFY(told.empty());
    }
    QCOMPARE(box_->Text(), expected);
    audioRunning.store(0);
    monitor_->LinkEnded(LinkEnd(why), fake::linkPeer, "10.0.0.2");
    monitor_->Tick();
    QCOMPARE(box_->Text(), expected + line +
                               "Mon Jan 05 14:03:27 2004\nTCP Disconnected.\n\nSystem Restarting...\n"
                               "TCPPort9090/9091 Listening.\n");
  }

  // A private call says so right after whom it is with; the private key's note comes
  // once, whenever it is set, in a call or between calls.
  void privateCallLines() {
    bool isPrivate = true;
    monitor_->linkPrivate = [&isPrivate] { return isPrivate; };
    privateKeyNote.Set("Private key derived in 0.29 s.\r\n");
    monitor_->Tick();
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("Private key derived in 0.29 s.\n"));
    box_->ClearAll();
    audioRunning.store(1);
    fake::linkPeer = inet_addr("10.0.0.7");
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("TCP Connected.\nConnected with 10.0.0.7.\nPrivate call with 10.0.0.7.\n"
                                   "SendingBuffer 0\nReceivingBuffer 0\n"));
    box_->ClearAll();
    audioRunning.store(0);
    monitor_->Tick();
    isPrivate = false;
    audioRunning.store(1);
    monitor_->Tick();
    QVERIFY(!box_->Text().contains("Private call"));
  }

  // A dial refused at once ends before any tick saw the sound run: its two lines are
  // all the box gains.
  void refusedAtOnceStillSaysSo() {
    monitor_->Calling("192.168.1.20");
    monitor_->LinkEnded(LinkEnd::kRefused, 0, "192.168.1.20");
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("Calling 192.168.1.20...\nCall refused by 192.168.1.20 (nothing listens there).\n"));
  }

  // The sound server's echo note of a call, set as its sound starts (for a dial, before
  // the far side answers): shown once, when the call is connected, right after "TCP
  // Connected."; a dial that never connected drops it.
  void serverEchoNoteOnceAtTheStartOfTheCall() {
    fake::linkConnected = false;
    audioRunning.store(1);
    serverEchoNote.Set(kServerEchoNoteText);
    killedNote.Set(kKilledNoteText);
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString());
    fake::linkConnected = true;
    monitor_->Tick();
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("TCP Connected.\n>>>the sound server gave no echo canceller (echo mode: server)\n"
                                   "SendingBuffer 0\nReceivingBuffer 0\nSendingBuffer 0\nReceivingBuffer 0\n"));

    // A dial that fails: its note is not shown at the next call's start.
    box_->ClearAll();
    audioRunning.store(0);
    monitor_->Tick();
    fake::linkConnected = false;
    audioRunning.store(1);
    serverEchoNote.Set(kServerEchoNoteText);
    monitor_->Tick();
    audioRunning.store(0);
    monitor_->Tick();
    QVERIFY(serverEchoNote.Empty());
    box_->ClearAll();
    fake::linkConnected = true;
    audioRunning.store(1);
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("TCP Connected.\nSendingBuffer 0\nReceivingBuffer 0\n"));
  }

  // The device notes: one set as the sound starts waits for the call and follows the
  // echo note; one set during the call (its device went away) comes at the next tick,
  // before the levels, once; a dial that never connected drops them.
  void deviceNotesWhenTheCallIsUpAndWhenADeviceGoes() {
    const char* output = ">>>the chosen output device is gone; using the default (fyx_speaker)\r\n";
    const char* input = ">>>the chosen input device is gone; using the default (fyx_mic)\r\n";
    fake::linkConnected = false;
    audioRunning.store(1);
    serverEchoNote.Set(kServerEchoNoteText);
    inputDeviceNote.Set(input);
    outputDeviceNote.Set(output);
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString());
    fake::linkConnected = true;
    monitor_->Tick();
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("TCP Connected.\n>>>the sound server gave no echo canceller (echo mode: server)\n"
                                   ">>>the chosen output device is gone; using the default (fyx_speaker)\n"
                                   ">>>the chosen input device is gone; using the default (fyx_mic)\n"
                                   "SendingBuffer 0\nReceivingBuffer 0\nSendingBuffer 0\nReceivingBuffer 0\n"));
    box_->ClearAll();
    outputDeviceNote.Set(output);
    monitor_->Tick();
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString(">>>the chosen output device is gone; using the default (fyx_speaker)\n"
                                   "SendingBuffer 0\nReceivingBuffer 0\nSendingBuffer 0\nReceivingBuffer 0\n"));

    // A dial that fails takes its notes with it.
    audioRunning.store(0);
    monitor_->Tick();
    fake::linkConnected = false;
    audioRunning.store(1);
    outputDeviceNote.Set(output);
    inputDeviceNote.Set(input);
    monitor_->Tick();
    audioRunning.store(0);
    monitor_->Tick();
    QVERIFY(outputDeviceNote.Empty());
    QVERIFY(inputDeviceNote.Empty());
  }

  void bothNotesInOrder() {
    audioRunning.store(1);
    monitor_->Tick();
    box_->ClearAll();
    lostNote.Set(kLostNoteText);
    killedNote.Set(kKilledNoteText);
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("SendingBuffer 0\nReceivingBuffer 0\n>>>some voice block killed!\n"
                                   ">>>received some block lost!\n"));
  }

  // Playout on arrival: its line comes right after the levels and before the notes;
  // without it the lines are the classic ones, whatever the figures hold.
  void playoutLine_data() {
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("lateBlocks");
    QTest::addColumn<bool>("notes");
    QTest::addColumn<QString>("expected");
    const QString levels = "SendingBuffer 2\nReceivingBuffer 3\n";
    const QString notes = ">>>some voice block killed!\n>>>received some block lost!\n";
    QTest::newRow("inactive") << 0 << 43 << 2 << true << levels + notes;
    QTest::newRow("inactive, no notes") << 0 << 43 << 2 << false << levels;
    QTest::newRow("active") << 1 << 43 << 2 << true << levels + "PlayoutDelay 43ms LateBlocks 2\n" + notes;
    QTest::newRow("active, nothing late") << 1 << 0 << 0 << false << levels + "PlayoutDelay 0ms LateBlocks 0\n";
    QTest::newRow("active, large figures") << 1 << 123456 << 2147483647 << false
                                           << levels + "PlayoutDelay 123456ms LateBlocks 2147483647\n";
  }
  void playoutLine() {
    QFETCH(int, active);
    QFETCH(int, delayMs);
    QFETCH(int, lateBlocks);
    QFETCH(bool, notes);
    QFETCH(QString, expected);
    audioRunning.store(1);
    monitor_->Tick();
    box_->ClearAll();
    SetLevels(2, 0, 1, 4);
    playoutFigures.active.store(active);
    playoutFigures.delayMs.store(delayMs);
    playoutFigures.lateBlocks.store(lateBlocks);
    if (notes) {
      killedNote.Set(kKilledNoteText);
      lostNote.Set(kLostNoteText);
    }
    monitor_->Tick();
    QCOMPARE(box_->Text(), expected);
  }

  // The figures are taken at every tick; the line goes with the call's other lines.
  void playoutLineFollowsTheFigures() {
    playoutFigures.active.store(1);
    playoutFigures.delayMs.store(60);
    fake::linkConnected = false;
    audioRunning.store(1);
    monitor_->Tick();  // dialling: nothing yet
    QCOMPARE(box_->Text(), QString());
    fake::linkConnected = true;
    monitor_->Tick();
    playoutFigures.delayMs.store(35);
    playoutFigures.lateBlocks.store(1);
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("TCP Connected.\nSendingBuffer 0\nReceivingBuffer 0\nPlayoutDelay 60ms LateBlocks 0\n"
                                   "SendingBuffer 0\nReceivingBuffer 0\nPlayoutDelay 35ms LateBlocks 1\n"));
    box_->ClearAll();
    audioRunning.store(0);
    monitor_->Tick();
    QVERIFY(!box_->Text().contains("Playout"));
  }

  void bindFailureIsShownWhileListening() {
    static const char kNote[] = "TCPPort9091 cannot be opened.";
    bindNote.Set(kNote);
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("TCPPort9091 cannot be opened.\n"));
    monitor_->Tick();
    QCOMPARE(box_->Text(), QString("TCPPort9091 cannot be opened.\n"));
  }

  void overLongBoxIsEmptied_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("500 lines kept") << 500 << false;
    QTest::newRow("501 lines emptied") << 501 << true;
    QTest::newRow("600 lines emptied") << 600 << true;
  }
  void overLongBoxIsEmptied() {
    QFETCH(int, lines);
    QFETCH(bool, emptied);
    audioRunning.store(1);
    monitor_->Tick();
    box_->ClearAll();
    box_->Append(std::string(size_t(lines - 1), '\n'));
    QCOMPARE(box_->LineCount(), lines);
    monitor_->Tick();
    const QString tick = "SendingBuffer 0\nReceivingBuffer 0\n";
    QCOMPARE(box_->Text(), emptied ? tick : QString(lines - 1, '\n') + tick);
  }

  // The clearing rule, one tick per level: the counter after each tick and the
  // ticks at which a clear was requested.
  void clearingRule_data() {
    QTest::addColumn<QList<int>>("levels");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QList<int>>("counters");
    QTest::addColumn<QList<int>>("requests");  // 1-based ticks
    QTest::newRow("eight at threshold") << QList<int>{3, 3, 3, 3, 3, 3, 3, 3} << 3 << 6
                                        << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << QList<int>{7, 8};
    QTest::newRow("dip resets") << QList<int>{5, 5, 2, 5} << 3 << 6 << QList<int>{1, 2, 0, 1} << QList<int>{};
    QTest::newRow("below never counts") << QList<int>{2, 2, 2} << 3 << 6 << QList<int>{0, 0, 0} << QList<int>{};
    QTest::newRow("short delay") << QList<int>{4, 4, 4, 1, 4, 4, 4} << 2 << 1
                                 << QList<int>{1, 2, 3, 0, 1, 2, 3} << QList<int>{2, 3, 6, 7};
    QTest::newRow("highest threshold") << QList<int>{11, 12, 12, 12, 12, 12, 12} << 12 << 5
                                       << QList<int>{0, 1, 2, 3, 4, 5, 6} << QList<int>{7};
  }
  void clearingRule() {
    QFETCH(QList<int>, levels);
    QFETCH(int, threshold);
    QFETCH(int, delay);
    QFETCH(QList<int>, counters);
    QFETCH(QList<int>, requests);
    settings.clearThreshold = threshold;
    settings.clearDelay = delay;
    QList<int> counted, requested;
    for (int i = 0; i < levels.size(); ++i) {
      clearRequest.store(0);
      monitor_->UpdateAutoClear(levels[i]);
      counted.append(monitor_->overLevelSeconds());
      if (clearRequest.load() != 0) requested.append(i + 1);
    }
    QCOMPARE(counted, counters);
    QCOMPARE(requested, requests);
  }

  void clearingRuleOff() {
    monitor_->UpdateAutoClear(5);
    monitor_->UpdateAutoClear(5);
    settings.autoClear = 0;
    for (int i = 0; i < 10; ++i) monitor_->UpdateAutoClear(i % 2 ? 12 : 0);
    QCOMPARE(monitor_->overLevelSeconds(), 2);
    QCOMPARE(clearRequest.load(), 0);
  }

  // The tick feeds the rule with the receive level, between calls as well.
  void tickRunsTheRuleBetweenCalls() {
    SetLevels(0, 0, 1, 4);  // receive level 3
    for (int i = 0; i < 6; ++i) monitor_->Tick();
    QCOMPARE(clearRequest.load(), 0);
    monitor_->Tick();
    QCOMPARE(clearRequest.load(), 1);
    QCOMPARE(box_->Text(), QString());
  }

  void clearRequestRaisesTheFlag() {
    RequestBufferClear();
    QCOMPARE(clearRequest.load(), 1);
  }
};

QTEST_MAIN(StatusMonitorTest)
#include "sound/SoundState.h"
#include "status_monitor_test.moc"
