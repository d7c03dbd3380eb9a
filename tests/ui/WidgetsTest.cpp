// The small widgets of the windows: the address field, the picture buttons, the
// dialog-unit layout measure and the caret that stops blinking when left alone.

#include <QClipboard>
#include <QLineEdit>
#include <QStyleHints>
#include <QtTest>

#include "ui/BitmapButton.h"
#include "ui/CaretBlink.h"
#include "ui/DialogUnits.h"
#include "ui/IpAddressEdit.h"

// Counts the paint events of one widget.
class PaintCounter : public QObject {
 public:
  // The counter does not own the widget; Qt drops the filter when the counter is destroyed.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // False passes the event on, so counting does not stop the widget from painting.
    return false;
  }
};

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. Tests that need a widget make their own, so no text or focus carries over
// from row to row.
class WidgetsTest : public QObject {
  Q_OBJECT

 private:
  // The paints of `widget` within `ms`, after a short settling time.
  static int PaintsWithin(QWidget* widget, int ms) {
    // Lets the paints caused by showing and focusing pass before counting begins; qWait keeps the
    // event loop running meanwhile.
    QTest::qWait(150);
    PaintCounter counter(widget);
    QTest::qWait(ms);
    return counter.count;
  }

  // Shows `widget` as the active window with the focus in it; false if it never
  // became active.
  static bool ShowFocused(QWidget& widget) {
    widget.show();
    // QApplication::focusWidget() is null without an active window, and the tests send their keys
    // to whatever it returns.
    QApplication::setActiveWindow(&widget);
    if (!QTest::qWaitForWindowActive(&widget)) return false;
    widget.setFocus();
    return true;
  }

  // Types `keys` into whichever field has the focus, one key at a time.
  static void Type(const QString& keys) {
    // The focus is looked up again for each key, because a dot or a third digit can move it to the
    // next field.
    for (QChar c : keys) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
  }

 private slots:
  void addressTyping_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<uint>("packed");
    QTest::newRow("dotted") << "192.168.1.20" << QStringList{"192", "168", "1", "20"} << 0xC0A80114u;
    // No dots are typed: 100 and 200 each fill a field, 300 is cut to 255, and 40 ends in the last
    // one, giving the bytes 64 C8 FF 28.
    QTest::newRow("three digits move on") << "10020030040" << QStringList{"100", "200", "255", "40"}
                                          << 0x64C8FF28u;
    QTest::newRow("over 255 becomes 255") << "999.1.2.3" << QStringList{"255", "1", "2", "3"} << 0xFF010203u;
    QTest::newRow("blank fields read 0") << "10" << QStringList{"10", "", "", ""} << 0x0A000000u;
    // The dot does not skip the empty first field, so the 7 lands there and becomes the top byte.
    QTest::newRow("dot in a blank field stays") << ".7" << QStringList{"7", "", "", ""} << 0x07000000u;
    QTest::newRow("letters ignored") << "1a2.b3" << QStringList{"12", "3", "", ""} << 0x0C030000u;
  }
  void addressTyping() {
    QFETCH(QString, keys);
    QFETCH(QStringList, fields);
    QFETCH(uint, packed);
    IpAddressEdit edit;
    edit.resize(177, 23);
    QVERIFY(ShowFocused(edit));
    QCOMPARE(QApplication::focusWidget(), edit.Editor(0));
    Type(keys);
    for (int i = 0; i < 4; ++i) QCOMPARE(edit.Editor(i)->text(), fields[i]);
    QCOMPARE(edit.Address(), packed);
  }

  // After "1.2." the focus is in the empty third field. The first Backspace goes back to the field
  // holding the 2, and after the second that field is empty.
  void addressBackspaceGoesBack() {
    IpAddressEdit edit;
    QVERIFY(ShowFocused(edit));
    Type("1.2.");
    QCOMPARE(QApplication::focusWidget(), edit.Editor(2));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QCOMPARE(QApplication::focusWidget(), edit.Editor(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QCOMPARE(edit.Editor(1)->text(), QString());
  }

  // Undo and redo do nothing in the address fields (Qt's own undo there could leave
  // a blank inside a field: "9", Home, End, "5", undo, undo, redo, "5" gave "9 ").
  void addressHasNoUndo_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("field");
    // With undo and redo inert, the keys amount to 9, 5, 5: 955 is over the limit and becomes 255.
    QTest::newRow("undo after a cursor move") << QStringList{"9", "Home", "End", "5", "Undo", "Undo", "Redo", "5"}
                                              << "255";
    // Typing 0 in front of "12" makes "012", which is already three digits, so the final 7 is
    // dropped.
    QTest::newRow("undo after an insert at the start")
        << QStringList{"1", "2", "Home", "0", "Undo", "Undo", "Redo", "7"} << "012";
    QTest::newRow("redo alone") << QStringList{"4", "Redo", "2"} << "42";
  }
  void addressHasNoUndo() {
    QFETCH(QStringList, steps);
    QFETCH(QString, field);
    IpAddressEdit edit;
    QVERIFY(ShowFocused(edit));
    for (const QString& step : steps) {
      QWidget* focus = QApplication::focusWidget();
      if (step == "Undo") {
        QTest::keySequence(focus, QKeySequence::Undo);
      } else if (step == "Redo") {
        QTest::keySequence(focus, QKeySequence::Redo);
      } else if (step == "Home") {
        QTest::keyClick(focus, Qt::Key_Home);
      } else if (step == "End") {
        QTest::keyClick(focus, Qt::Key_End);
      } else {
        QTest::keyClick(focus, step[0].toLatin1());
      }
      // Checked after every step, so a cursor left beyond the end of the text shows at the key
      // that caused it.
      QVERIFY(edit.Editor(0)->cursorPosition() <= edit.Editor(0)->text().size());
    }
    QCOMPARE(edit.Editor(0)->text(), field);
    // toInt reads "012" as decimal 12, so 0x0C000000 is expected. The comparison also fails if a
    // key strayed into one of the other three fields.
    QCOMPARE(edit.Address(), uint32_t(field.toInt()) << 24);
  }

  void addressPaste_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<uint>("packed");
    QTest::newRow("dotted") << " 192.168.1.20\n" << 0xC0A80114u;
    // Pasted numbers are capped as typed ones are: 300 becomes 255, the FF in the second byte.
    QTest::newRow("over 255") << "10.300.0.1" << 0x0AFF0001u;
    QTest::newRow("one number") << "42" << 0x2A000000u;
    QTest::newRow("not an address") << "fyx.example" << 0u;
  }
  void addressPaste() {
    QFETCH(QString, clipboard);
    QFETCH(uint, packed);
    IpAddressEdit edit;
    QVERIFY(ShowFocused(edit));
    QGuiApplication::clipboard()->setText(clipboard);
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Paste);
    QCOMPARE(edit.Address(), packed);
  }

  void addressRoundTrip_data() {
    QTest::addColumn<uint>("packed");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("zero") << 0u << QStringList{"0", "0", "0", "0"};
    QTest::newRow("private") << 0xC0A80114u << QStringList{"192", "168", "1", "20"};
    QTest::newRow("all ones") << 0xFFFFFFFFu << QStringList{"255", "255", "255", "255"};
    QTest::newRow("loopback") << 0x7F000001u << QStringList{"127", "0", "0", "1"};
  }
  void addressRoundTrip() {
    QFETCH(uint, packed);
    QFETCH(QStringList, fields);
    IpAddressEdit edit;
    QVERIFY(edit.IsBlank());
    QCOMPARE(edit.Address(), 0u);
    edit.SetAddress(packed);
    for (int i = 0; i < 4; ++i) QCOMPARE(edit.Editor(i)->text(), fields[i]);
    QCOMPARE(edit.Address(), packed);
    edit.Clear();
    QVERIFY(edit.IsBlank());
  }

  void buttonsTakeTheirPictures_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("ownDisabledPicture");
    // The last column says whether disabling the button changes its picture; where it is false,
    // the disabled button looks the same as the raised one.
    QTest::newRow("CONNECT") << "CONNECT" << QSize(85, 21) << true;
    QTest::newRow("DISCONNECT") << "DISCONNECT" << QSize(85, 21) << true;
    QTest::newRow("A") << "A" << QSize(21, 21) << false;
    QTest::newRow("BC") << "BC" << QSize(177, 12) << false;
  }
  void buttonsTakeTheirPictures() {
    QFETCH(QString, caption);
    QFETCH(QSize, size);
    QFETCH(bool, ownDisabledPicture);
    BitmapButton button(caption);
    QCOMPARE(button.size(), size);
    const QImage up = button.CurrentImage().toImage();
    QCOMPARE(up.size(), size);
    button.setDown(true);
    const QImage down = button.CurrentImage().toImage();
    QVERIFY(down != up);
    // Raised again before disabling, so that the comparison with the first picture shows the
    // effect of disabling alone.
    button.setDown(false);
    button.setEnabled(false);
    QCOMPARE(button.CurrentImage().toImage() != up, ownDisabledPicture);
  }

  void caretStopsBlinkingWhenLeftAlone() {
    // Read before CaretBlink exists, since that object changes this application-wide value.
    const int desktop = QGuiApplication::styleHints()->cursorFlashTime();
    QVERIFY(desktop >= 400);  // the platform's caret blinks to begin with
    QLineEdit edit;
    QVERIFY(ShowFocused(edit));
    {
      CaretBlink blink(2500);  // longer than each look below
      // Blinking: the caret is drawn anew every half period.
      QVERIFY(blink.Blinking());
      // With a flash time of 1000 ms, a half period is 500 ms, so a look of 1300 ms has room for
      // two repaints. Together with the settling time it takes 1450 ms, well inside the 2500.
      QVERIFY(PaintsWithin(&edit, desktop + 300) >= 2);
      // Left alone: it stops, and the edit is not painted again.
      QTRY_VERIFY(!blink.Blinking());
      QCOMPARE(PaintsWithin(&edit, desktop + 200), 0);
      // A key press starts it again, for the same time.
      QTest::keyClick(&edit, Qt::Key_End);
      QVERIFY(blink.Blinking());
      QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), desktop);
      QVERIFY(PaintsWithin(&edit, desktop + 300) >= 2);
      // QTRY_VERIFY polls for up to five seconds by default, long enough for the 2500 ms to run
      // out.
      QTRY_VERIFY(!blink.Blinking());
      // A click does too.
      QTest::mouseClick(&edit, Qt::LeftButton);
      QVERIFY(blink.Blinking());
      QTRY_VERIFY(!blink.Blinking());
      QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    }
    // Gone: the desktop's blinking is back.
    QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), desktop);
  }

  void dialogUnits_data() {
    QTest::addColumn<int>("baseX");
    QTest::addColumn<int>("baseY");
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QRect>("pixels");
    // Horizontal units are multiplied by baseX / 4 and vertical ones by baseY / 8, rounded to
    // nearest with halves going up: 115 * 7 / 4 = 201.25 gives 201, and 189 * 12 / 8 = 283.5 gives
    // 284.
    QTest::newRow("main window") << 7 << 12 << QRect(0, 0, 115, 189) << QRect(0, 0, 201, 284);
    // Width and height are rounded by themselves, not taken from rounded edges: 15 * 12 / 8 = 22.5
    // gives 23, whereas edges at 11 and 33 would give 22.
    QTest::newRow("address field") << 7 << 12 << QRect(7, 7, 101, 15) << QRect(12, 11, 177, 23);
    QTest::newRow("smaller font") << 6 << 13 << QRect(7, 7, 101, 15) << QRect(11, 11, 152, 24);
  }
  void dialogUnits() {
    QFETCH(int, baseX);
    QFETCH(int, baseY);
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    const DialogUnits du(baseX, baseY);
    QCOMPARE(du.Rect(units.x(), units.y(), units.width(), units.height()), pixels);
  }

  void dialogFontMeasures() {
    const DialogUnits du(DialogFont());
    // QFontInfo reports the font actually matched, so a machine without IPAPGothic fails here
    // first, before the base units measured from a substitute can mislead.
    QCOMPARE(QFontInfo(DialogFont()).family(), QString("IPAPGothic"));
    QCOMPARE(du.baseX(), 7);
    QCOMPARE(du.baseY(), 12);
  }
};

// Supplies main() with the QApplication that widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(WidgetsTest)
#include "WidgetsTest.moc"
