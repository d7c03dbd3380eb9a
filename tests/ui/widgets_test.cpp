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
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

class WidgetsTest : public QObject {
  Q_OBJECT

 private:
  // The paints of `widget` within `ms`, after a short settling time.
  static int PaintsWithin(QWidget* widget, int ms) {
    QTest::qWait(150);
    PaintCounter counter(widget);
    QTest::qWait(ms);
    return counter.count;
  }

  // Shows `widget` as the active window with the focus in it; false if it never
  // became active.
  static bool ShowFocused(QWidget& widget) {
    widget.show();
    QApplication::setActiveWindow(&widget);
    if (!QTest::qWaitForWindowActive(&widget)) return false;
    widget.setFocus();
    return true;
  }

  // Types `keys` into whichever field has the focus, one key at a time.
  static void Type(const QString& keys) {
    for (QChar c : keys) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
  }

  // Types `keys` into `window` the way the platform delivers them: each key goes to
  // the widget that has the focus when it arrives.
  static void TypeInto(QWidget& window, const QString& keys) {
    for (QChar c : keys) QTest::keyClick(window.windowHandle(), c.toLatin1());
  }

  // The four fields as shown, joined by dots.
  static QString Shown(const IpAddressEdit& edit) {
    QStringList parts;
    for (int i = 0; i < 4; ++i) parts << edit.Editor(i)->text();
    return parts.join('.');
  }

  // A dotted address packed as the field packs it.
  static uint Packed(const QString& dotted) {
    uint packed = 0;
    for (const QString& part : dotted.split('.')) packed = (packed << 8) | uint(part.toInt());
    return packed;
  }

  // A window laid out as the call window's top: a widget before the address field in
  // the focus chain (the call window's last button, reached again by Tab), then the
  // field.
  struct AddressWindow {
    QWidget window;
    QLineEdit* before = new QLineEdit(&window);
    IpAddressEdit* edit = new IpAddressEdit(&window);
    AddressWindow() {
      window.resize(197, 66);
      before->setGeometry(10, 5, 177, 23);
      edit->setGeometry(10, 35, 177, 23);
    }
  };

 private slots:
  void addressTyping_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<uint>("packed");
    QTest::newRow("dotted") << "192.168.1.20" << QStringList{"192", "168", "1", "20"} << 0xC0A80114u;
    QTest::newRow("three digits move on") << "10020030040" << QStringList{"100", "200", "255", "40"}
                                          << 0x64C8FF28u;
    QTest::newRow("over 255 becomes 255") << "999.1.2.3" << QStringList{"255", "1", "2", "3"} << 0xFF010203u;
    QTest::newRow("blank fields read 0") << "10" << QStringList{"10", "", "", ""} << 0x0A000000u;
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

  // The field starts with the remembered address; the user selects its first part
  // one way or another and types a whole dotted address over it. A third digit moves
  // on by itself, so the "." typed next must not move on once more.
  void addressTypedOverRemembered_data() {
    QTest::addColumn<QString>("remembered");  // "": no call memory, the field blank
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    const QString mixed = "10.7.0.1";
    QTest::newRow("3-3-1-2 over 2-1-1-1, select all") << mixed << "select all" << "192.168.1.20" << "192.168.1.20";
    QTest::newRow("3-3-1-2 over 2-1-1-1, click and Ctrl+A") << mixed << "click, Ctrl+A" << "192.168.1.20"
                                                             << "192.168.1.20";
    QTest::newRow("3-3-1-2 over 2-1-1-1, double-click") << mixed << "double-click" << "192.168.1.20"
                                                         << "192.168.1.20";
    QTest::newRow("3-3-1-2 over 2-1-1-1, Tab into the field") << mixed << "tab in" << "192.168.1.20"
                                                               << "192.168.1.20";
    QTest::newRow("2-2-1-1 over 3-3-3-3") << "192.168.100.200" << "select all" << "10.80.0.5" << "10.80.0.5";
    QTest::newRow("3-3-3-3 over 1-2-3-1") << "1.22.133.4" << "click, Ctrl+A" << "172.216.254.100"
                                          << "172.216.254.100";
    QTest::newRow("1-1-1-1 over 3-3-3-1") << "255.255.255.0" << "tab in" << "1.2.3.4" << "1.2.3.4";
    QTest::newRow("3-2-3-3 over an empty file's 0.0.0.0") << "0.0.0.0" << "double-click" << "192.16.254.100"
                                                          << "192.16.254.100";
    QTest::newRow("over 255 becomes 255, then the dot") << mixed << "select all" << "300.256.2.999"
                                                        << "255.255.2.255";
    QTest::newRow("blanks between the parts") << mixed << "select all" << "192 168 1 20" << "192.168.1.20";
    QTest::newRow("no dots at all") << mixed << "select all" << "192168100200" << "192.168.100.200";
    QTest::newRow("a second dot moves on, keeping the part") << mixed << "select all" << "192..1.20"
                                                             << "192.7.1.20";
    QTest::newRow("blank field, click") << "" << "click" << "192.168.1.20" << "192.168.1.20";
    QTest::newRow("blank field, click, two-digit parts") << "" << "click" << "10.80.0.5" << "10.80.0.5";
  }
  void addressTypedOverRemembered() {
    QFETCH(QString, remembered);
    QFETCH(QString, start);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    AddressWindow w;
    if (!remembered.isEmpty()) w.edit->SetAddress(Packed(remembered));
    QVERIFY(ShowFocused(w.window));
    QLineEdit* first = w.edit->Editor(0);
    const QPoint middle = first->rect().center();
    if (start == "select all") {
      // As the call window opens: the focus in the first part, nothing selected.
      w.edit->setFocus(Qt::OtherFocusReason);
      QCOMPARE(first->selectedText(), QString());
      QTest::keySequence(w.window.windowHandle(), QKeySequence::SelectAll);
    } else {
      w.before->setFocus(Qt::OtherFocusReason);
      if (start == "click" || start == "click, Ctrl+A") {
        QTest::mouseClick(first, Qt::LeftButton, {}, middle);
        if (start == "click, Ctrl+A") QTest::keyClick(w.window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
      } else if (start == "double-click") {
        QTest::mouseClick(first, Qt::LeftButton, {}, middle);
        QTest::mouseDClick(first, Qt::LeftButton, {}, middle);
        QTest::mouseRelease(first, Qt::LeftButton, {}, middle);
      } else {
        QCOMPARE(start, QString("tab in"));
        QTest::keyClick(w.window.windowHandle(), Qt::Key_Tab);
      }
    }
    QCOMPARE(QApplication::focusWidget(), first);
    QCOMPARE(first->selectedText(), remembered.section('.', 0, 0));
    TypeInto(w.window, keys);
    QCOMPARE(Shown(*w.edit), shown);
    QCOMPARE(w.edit->Address(), Packed(shown));
  }

  // Only the "." right after the field moved on by itself is swallowed: once the user
  // has moved, by a click or a key, a "." in a part that is not empty moves on again.
  void addressDotMovesOnOnceTheUserHasMoved_data() {
    QTest::addColumn<QString>("between");
    QTest::newRow("click in the next part") << "click";
    QTest::newRow("End in the next part") << "End";
    QTest::newRow("back and forth with Backspace") << "Backspace, Right";
  }
  void addressDotMovesOnOnceTheUserHasMoved() {
    QFETCH(QString, between);
    AddressWindow w;
    w.edit->SetAddress(Packed("10.7.0.1"));
    QVERIFY(ShowFocused(w.window));
    w.edit->setFocus(Qt::OtherFocusReason);
    QTest::keySequence(w.window.windowHandle(), QKeySequence::SelectAll);
    TypeInto(w.window, "192");
    QCOMPARE(QApplication::focusWidget(), w.edit->Editor(1));
    QWindow* window = w.window.windowHandle();
    if (between == "click") {
      QTest::mouseClick(w.edit->Editor(1), Qt::LeftButton, {}, w.edit->Editor(1)->rect().center());
    } else if (between == "End") {
      QTest::keyClick(window, Qt::Key_End);
    } else {
      QTest::keyClick(window, Qt::Key_Left);  // the selection goes; the caret at the start
      QTest::keyClick(window, Qt::Key_Backspace);
      QCOMPARE(QApplication::focusWidget(), w.edit->Editor(0));
      QTest::keyClick(window, Qt::Key_Right);
    }
    QCOMPARE(QApplication::focusWidget(), w.edit->Editor(1));
    TypeInto(w.window, ".5");
    QCOMPARE(Shown(*w.edit), QString("192.7.5.1"));
  }

  // Keys that only change what the next key means (Shift for a "." on some
  // layouts) leave the swallowing of that "." as it is.
  void addressDotAfterMovingOnWithShift() {
    AddressWindow w;
    w.edit->SetAddress(Packed("10.7.0.1"));
    QVERIFY(ShowFocused(w.window));
    w.edit->setFocus(Qt::OtherFocusReason);
    QTest::keySequence(w.window.windowHandle(), QKeySequence::SelectAll);
    QWindow* window = w.window.windowHandle();
    TypeInto(w.window, "192");
    QTest::keyPress(window, Qt::Key_Shift);
    QTest::keyClick(window, Qt::Key_Period, Qt::ShiftModifier);
    QTest::keyRelease(window, Qt::Key_Shift);
    TypeInto(w.window, "168.1.20");
    QCOMPARE(Shown(*w.edit), QString("192.168.1.20"));
  }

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
    QTest::newRow("undo after a cursor move") << QStringList{"9", "Home", "End", "5", "Undo", "Undo", "Redo", "5"}
                                              << "255";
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
      QVERIFY(edit.Editor(0)->cursorPosition() <= edit.Editor(0)->text().size());
    }
    QCOMPARE(edit.Editor(0)->text(), field);
    QCOMPARE(edit.Address(), uint32_t(field.toInt()) << 24);
  }

  void addressPaste_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<uint>("packed");
    QTest::newRow("dotted") << " 192.168.1.20\n" << 0xC0A80114u;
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
    button.setDown(false);
    button.setEnabled(false);
    QCOMPARE(button.CurrentImage().toImage() != up, ownDisabledPicture);
  }

  void caretStopsBlinkingWhenLeftAlone() {
    const int desktop = QGuiApplication::styleHints()->cursorFlashTime();
    QVERIFY(desktop >= 400);  // the platform's caret blinks to begin with
    QLineEdit edit;
    QVERIFY(ShowFocused(edit));
    {
      CaretBlink blink(2500);  // longer than each look below
      // Blinking: the caret is drawn anew every half period.
      QVERIFY(blink.Blinking());
      QVERIFY(PaintsWithin(&edit, desktop + 300) >= 2);
      // Left alone: it stops, and the edit is not painted again.
      QTRY_VERIFY(!blink.Blinking());
      QCOMPARE(PaintsWithin(&edit, desktop + 200), 0);
      // A key press starts it again, for the same time.
      QTest::keyClick(&edit, Qt::Key_End);
      QVERIFY(blink.Blinking());
      QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), desktop);
      QVERIFY(PaintsWithin(&edit, desktop + 300) >= 2);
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
    QTest::newRow("main window") << 7 << 12 << QRect(0, 0, 115, 189) << QRect(0, 0, 201, 284);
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
    QCOMPARE(QFontInfo(DialogFont()).family(), QString("IPAPGothic"));
    QCOMPARE(du.baseX(), 7);
    QCOMPARE(du.baseY(), 12);
  }
};

QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
