/*
 * Edits the stored settings and the receive volume in one modeless window. Opening copies the
 * global settings into the dialog's members, and OnInitDialog puts those into the controls; saving
 * runs the other way, from controls to members to a Settings value handed to SaveSettings.
 * Controls are looked up by number in controls_, which the constructor fills. The volume takes its
 * own path: moving the slider stores the gain at once, whether or not the user saves. The current
 * dialog is kept in settingsDialog, which opening replaces and closing deletes.
 */
#include "ui/CAdvancedSettingDlg.h"

#include <QCoreApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <cerrno>
#include <cstring>
#include <optional>

#include "settings/CallMemory.h"
#include "settings/Cp932.h"
#include "settings/Settings.h"
#include "sound/ReceiveGain.h"
#include "ui/DialogUnits.h"
#include "ui/Resources.h"

// The latest dialog, or null before the first opening and after CloseAdvancedSettingDialog. Saving
// and cancelling only hide the dialog, so a non-null pointer does not mean that it is visible.
CAdvancedSettingDlg* settingsDialog = nullptr;

// Only marked for translation here; OnOK looks the translation up. The text is the lookup key, so
// its line break has to stay as written and is converted after the lookup.
const char* const kRestartNoticeText =
    QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "設定を有効にするには、このアプリケーションを再起動する必要があります。\r\n"
    "　　　　　（注：受信音量の変更は、再起動の必要はありません。）");

const char* const kSaveFailedText = QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "設定を保存できませんでした。");

namespace {

// Control ids of the template.
enum : int {
  // The keys of controls_. 0 is not among them: the constructor's helpers take it to mean that
  // nothing will look the control up.
  kSave = 1,
  kCancel = 2,
  kKeyLabel = 103,
  kRestoreDefaults = 1001,
  kPort1 = 1003,
  kPort2 = 1004,
  kBufferCount = 1010,
  kSampleRate = 1011,
  kBits8 = 1012,
  kBits16 = 1013,
  kSingleCpu = 1014,
  kHighPriority = 1015,
  kEncryption = 1016,
  kDefaultKey = 1017,
  kUserKey = 1018,
  kClearDelay = 1019,
  kAutoClear = 1020,
  kClearThreshold = 1021,
  kThresholdLabel = 1022,
  kDelayLabel = 1023,
  kSecondsLabel = 1024,
  kCipherRounds = 1025,
  kRoundsLabel = 1026,
  kVolumeSlider = 1027,
  kVolumeLabel = 1028,
};

// Counts characters, not bytes: 600 full-width characters fit the box but make 1200 bytes, so
// ReadKey still has to check the converted length.
constexpr int kKeyBoxCharacters = 1024;

// One of the dialog's texts in the language of the windows (the text itself in
// Japanese).
QString Utf8(const char* text) { return QCoreApplication::translate("CAdvancedSettingDlg", text); }

// Narrows the font of a label or box whose text is wider than its place, down to
// four fifths of its width, so the text fits the layout instead of being cut.
void FitText(QWidget* w, int width) {
  // Tries 95, 90, 85 and 80 percent in turn, measuring again after each step because the size hint
  // follows the font. A text still too wide at 80 stays too wide; the label helper then widens the
  // label.
  for (int stretch = 95; w->sizeHint().width() > width && stretch >= 80; stretch -= 5) {
    QFont narrow = w->font();
    narrow.setStretch(stretch);
    w->setFont(narrow);
  }
}

// One sink for the whole process, created on first use. While it is empty, ShowMessage opens real
// message boxes.
CAdvancedSettingDlg::MessageSink& Sink() {
  static CAdvancedSettingDlg::MessageSink sink;
  return sink;
}

// Decimal text of an unsigned integer with optional blanks around it. nullopt when
// the text is anything else; values beyond 32 bits come back as 2^32 (out of every range).
std::optional<uint64_t> ParseUnsigned(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  uint64_t value = 0;
  for (QChar c : trimmed) {
    // Only ASCII digits pass, so "-1", "1.5" and full-width digits give nullopt and get the "whole
    // number" message instead of the range one.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + uint64_t(c.unicode() - '0');
    // The cap holds however many digits follow: 2^32 times ten plus a digit still fits 64 bits and
    // is capped again, so a long number cannot wrap round into the valid range.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

// A display text for key bytes that are not valid code page 932: each byte as
// its Latin-1 character. Such a key is kept as it is unless the user edits it.
QString KeyText(const std::string& bytes) {
  if (auto utf8 = Cp932ToUtf8(bytes)) return QString::fromStdString(*utf8);
  return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

}  // namespace

void CAdvancedSettingDlg::SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

// Without a sink this blocks until the box is answered, while events go on being handled. Callers
// must expect other code to have run by the time it returns.
void CAdvancedSettingDlg::ShowMessage(QWidget* parent, const QString& text) {
  if (Sink()) {
    Sink()(parent, text);
    return;
  }
  QMessageBox box(QMessageBox::Warning, QStringLiteral("FYX"), text, QMessageBox::Ok, parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

// Only creates and places the controls. Their values come later: the members have to be filled
// first, then OnInitDialog shows them.
CAdvancedSettingDlg::CAdvancedSettingDlg()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  InitUiResources();
  setFont(DialogFont());
  setWindowIcon(AppIcon());
  setWindowTitle(Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "Advanced Setting (必ず相手側と同じ設定にしてください)")));
  const DialogUnits du(font());
  setFixedSize(du.X(195), du.Y(283));

  // Frames are created among the other controls and would cover the siblings made before them, so
  // they are collected here and lowered once all exist.
  QList<QGroupBox*> frames;
  auto place = [&](QWidget* w, int id, int x, int y, int width, int height) {
    w->setGeometry(du.Rect(x, y, width, height));
    if (id != 0) controls_[id] = w;
    return w;
  };
  auto button = [&](int id, const char* text, int x, int y, int width, int height) {
    auto* b = new QPushButton(Utf8(text), this);
    place(b, id, x, y, width, height);
    return b;
  };
  // Does the work of place itself, because the final rectangle depends on the font's line height
  // and on the width left after FitText.
  auto label = [&](int id, const char* text, int x, int y, int width, int height) {
    auto* l = new QLabel(Utf8(text), this);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The font's line is taller than the 8-unit label: keep the centre, not the box.
    QRect r = du.Rect(x, y, width, height);
    const int line = l->fontMetrics().height();
    if (r.height() < line) r.adjust(0, -(line - r.height()) / 2, 0, (line - r.height() + 1) / 2);
    FitText(l, r.width());
    r.setWidth(qMax(r.width(), l->sizeHint().width()));  // never cut a label short
    l->setGeometry(r);
    if (id != 0) controls_[id] = l;
    return l;
  };
  auto edit = [&](int id, int x, int y, int width, int height, bool rightAligned = true) {
    auto* e = new QLineEdit(this);
    if (rightAligned) e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    e->setTextMargins(1, 0, 1, 0);
    place(e, id, x, y, width, height);
    return e;
  };
  auto group = [&](const char* text, int x, int y, int width, int height) {
    auto* g = new QGroupBox(Utf8(text), this);
    place(g, 0, x, y, width, height);
    frames.append(g);
    return g;
  };
  // The box is placed before FitText, which needs the width in pixels that the placing gives.
  auto check = [&](int id, const char* text, int x, int y, int width, int height) {
    auto* c = new QCheckBox(Utf8(text), this);
    place(c, id, x, y, width, height);
    FitText(c, c->width());
    return c;
  };

  // In template order, which is also the tab order.
  QPushButton* save = button(kSave, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "設定保存"), 83, 262, 50, 14);
  // Enter in one of the edit boxes therefore saves.
  save->setDefault(true);
  button(kCancel, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "中止"), 138, 262, 50, 14);
  button(kRestoreDefaults, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "デフォルトに戻す"), 7, 262, 59, 14);
  label(0, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "ポート１"), 20, 22, 23, 8);
  edit(kPort1, 51, 20, 40, 12);
  label(0, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "ポート２"), 105, 22, 23, 8);
  edit(kPort2, 135, 20, 40, 12);
  group(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "ネットワーク設定(待ち受けポー1ト 1-65535)"), 7, 7, 181, 32);
  label(0, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "緩衝帯バッファ数（3-16）"), 19, 189, 72, 8);
  edit(kBufferCount, 95, 187, 14, 12);
  group(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "全般設定(相手側と異なる設定も可能)"), 7, 159, 181, 94);
  label(0, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "サンプリング周波数(2000-16000)"), 19, 57, 96, 8);
  edit(kSampleRate, 119, 55, 40, 12);
  label(0, "Hz", 162, 58, 8, 8);
  group(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "サウンド設定"), 7, 41, 181, 59);
  group(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "サンプリングデータビット"), 7, 71, 181, 29);
  bits8_ = new QRadioButton(QStringLiteral("8bit"), this);
  place(bits8_, kBits8, 59, 84, 27, 10);
  bits16_ = new QRadioButton(QStringLiteral("16bit"), this);
  place(bits16_, kBits16, 105, 84, 30, 10);
  // Tab passes over the two radio buttons; a click still focuses them.
  for (QRadioButton* r : {bits8_, bits16_}) r->setFocusPolicy(Qt::ClickFocus);
  // DoDataExchange reaches this group through bits8_->group(), so both buttons have to stay in it.
  auto* bits = new QButtonGroup(this);
  bits->addButton(bits8_, 0);
  bits->addButton(bits16_, 1);
  check(kSingleCpu, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "Windows2k以降(SMP)"), 18, 172, 79, 10);
  check(kHighPriority, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "プロセス優先度を上げる"), 97, 172, 86, 10);
  group("", 7, 103, 181, 54);
  QCheckBox* encryptionBox = check(kEncryption, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "暗号化を有効"), 13, 103, 56, 10);
  QCheckBox* defaultKeyBox = check(kDefaultKey, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "デフォルトの共通鍵を使用"), 18, 116, 93, 10);
  keyEdit_ = edit(kUserKey, 15, 138, 143, 14, false);
  // Masks only the display: text() still returns the real characters, which ReadKey compares and
  // converts.
  keyEdit_->setEchoMode(QLineEdit::Password);
  label(kKeyLabel, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "ユーザー定義共通鍵(デフォルトがOFFの時有効)"), 16, 129, 144, 8);
  group("", 7, 220, 181, 33);
  QCheckBox* autoClearBox = check(kAutoClear, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "自動バッファ消去を有効"), 13, 219, 86, 10);
  label(kDelayLabel, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "検出時間間隔"), 97, 237, 42, 8);
  label(kThresholdLabel, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "バッファ上限"), 23, 237, 38, 8);
  edit(kClearDelay, 145, 234, 14, 12);
  edit(kClearThreshold, 65, 234, 14, 12);
  label(kSecondsLabel, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "秒"), 162, 237, 8, 8);
  edit(kCipherRounds, 160, 138, 15, 14);
  label(kRoundsLabel, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "段"), 176, 141, 8, 8);
  volumeSlider_ = new QSlider(Qt::Horizontal, this);
  volumeSlider_->setTickPosition(QSlider::NoTicks);
  place(volumeSlider_, kVolumeSlider, 46, 203, 127, 13);
  label(0, QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "受信音量"), 19, 205, 28, 8);
  label(kVolumeLabel, "0", 174, 205, 12, 8);

  // Frames sit behind the controls they hold; the two checkboxes on the top edge of
  // the text-less frames cover the frame line behind their text.
  for (QGroupBox* g : frames) g->lower();
  for (QCheckBox* c : {encryptionBox, autoClearBox}) {
    c->setAutoFillBackground(true);
    // Cut to the width of the text, so that the filled background hides no more of the frame line
    // than it must.
    c->resize(c->sizeHint().width(), c->height());
  }

  connect(static_cast<QPushButton*>(controls_[kSave]), &QPushButton::clicked, this,
          &CAdvancedSettingDlg::OnOK);
  connect(static_cast<QPushButton*>(controls_[kCancel]), &QPushButton::clicked, this,
          &CAdvancedSettingDlg::OnCancel);
  connect(static_cast<QPushButton*>(controls_[kRestoreDefaults]), &QPushButton::clicked, this,
          &CAdvancedSettingDlg::OnRestoreDefaults);
  // These three use clicked, which setChecked does not emit. Filling the boxes from code therefore
  // leaves the enabled states alone, and OnInitDialog and OnRestoreDefaults call the handlers
  // themselves.
  connect(encryptionBox, &QCheckBox::clicked, this, &CAdvancedSettingDlg::OnEncryptionClicked);
  connect(defaultKeyBox, &QCheckBox::clicked, this, &CAdvancedSettingDlg::OnDefaultKeyClicked);
  connect(autoClearBox, &QCheckBox::clicked, this, &CAdvancedSettingDlg::OnAutoClearClicked);
  // Unlike clicked, valueChanged also fires when code moves the thumb, hence the signal blockers
  // around setValue.
  connect(volumeSlider_, &QSlider::valueChanged, this, &CAdvancedSettingDlg::OnHScroll);
}

// Gives null for an id that was never placed. The callers use the result unchecked, so each id
// they pass must be registered in the constructor.
QWidget* CAdvancedSettingDlg::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// The cast is not checked: the id must belong to a line edit, as it must to a checkbox in Check
// below.
QLineEdit* CAdvancedSettingDlg::Edit(int id) const { return static_cast<QLineEdit*>(Control(id)); }

QCheckBox* CAdvancedSettingDlg::Check(int id) const { return static_cast<QCheckBox*>(Control(id)); }

// A disabled box cannot take the focus: it goes to the checkbox that enables the
// box, so the user can reach the value that blocks saving.
void CAdvancedSettingDlg::Fail(int id, const QString& message) {
  ShowMessage(this, message);
  QWidget* control = Control(id);
  if (!control->isEnabled()) {
    if (id == kUserKey || id == kCipherRounds) {
      // With the cipher rounds out of range and the default key ticked, the focus goes to the
      // default key box, since unticking it enables the rounds. With encryption off that box is
      // disabled too, so the encryption box gets the focus.
      control = Check(kEncryption)->isChecked() ? Control(kDefaultKey) : Control(kEncryption);
    } else if (id == kClearDelay || id == kClearThreshold) {
      control = Control(kAutoClear);
    }
  }
  control->setFocus(Qt::OtherFocusReason);
  // The cast gives null when the focus went to a checkbox instead, and then there is no text to
  // select.
  if (auto* e = qobject_cast<QLineEdit*>(control)) e->selectAll();
}

// Writes the member only when the text is a number within the range; otherwise Fail has shown the
// message and the member keeps its old value.
bool CAdvancedSettingDlg::ReadNumber(int id, uint32_t& member, const SettingRange& range,
                                     const QString& name) {
  const std::optional<uint64_t> value = ParseUnsigned(Edit(id)->text());
  if (!value) {
    Fail(id, name + Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "には、0 以上の整数を半角数字で入力してください。")));
    return false;
  }
  // The parsed value is at most 2^32, so the signed cast cannot turn it negative: "99999999999"
  // arrives as 4294967296 and is refused by a range that ends lower.
  if (!range.Holds(int64_t(*value))) {
    Fail(id, name + Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "には、%1 から %2 までの整数を入力してください。")).arg(range.low).arg(range.high));
    return false;
  }
  member = uint32_t(*value);
  return true;
}

bool CAdvancedSettingDlg::ReadKey() {
  const QString text = keyEdit_->text();
  if (text == shownKeyText_) return true;  // untouched: the stored bytes stay as they are
  const std::optional<std::string> bytes = Utf8ToCp932(text.toStdString());
  if (!bytes) {
    Fail(kUserKey, Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "ユーザー定義共通鍵に、共通鍵に使えない文字（Shift_JIS で表せない文字）が"
                        "含まれています。")));
    return false;
  }
  // Measured after the conversion, since the limit is in bytes: at two bytes each, 512 full-width
  // characters make 1024 bytes and 513 make 1026.
  if (bytes->size() > kMaxUserKeyBytes) {
    Fail(kUserKey, Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "ユーザー定義共通鍵が長すぎます。1024 バイト（全角文字は 1 文字 2 バイト）"
                        "以内で入力してください。")));
    return false;
  }
  userKey = *bytes;
  return true;
}

// With false, fills the controls from the members and always succeeds. With true, reads the
// controls into the members and returns false at the first bad value; the members read before it
// have then already changed.
bool CAdvancedSettingDlg::DoDataExchange(bool save) {
  if (!save) {
    Edit(kPort1)->setText(QString::number(port1));
    Edit(kPort2)->setText(QString::number(port2));
    Edit(kBufferCount)->setText(QString::number(bufferCount));
    Edit(kSampleRate)->setText(QString::number(sampleRate));
    {
      // No button checked for an index outside the group.
      auto* group = bits8_->group();
      // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
      // while both are set. Index -1 then really leaves both clear.
      group->setExclusive(false);
      bits8_->setChecked(sampleBitsIndex == 0);
      bits16_->setChecked(sampleBitsIndex == 1);
      group->setExclusive(true);
    }
    Check(kSingleCpu)->setChecked(singleCpu != 0);
    Check(kHighPriority)->setChecked(highPriority != 0);
    Check(kEncryption)->setChecked(encryption != 0);
    Check(kDefaultKey)->setChecked(useDefaultKey != 0);
    keyEdit_->setMaxLength(kKeyBoxCharacters);
    // Has to be renewed together with the box: ReadKey takes a text equal to shownKeyText_ as
    // meaning that userKey is still right.
    shownKeyText_ = KeyText(userKey);
    keyEdit_->setText(shownKeyText_);
    Check(kAutoClear)->setChecked(autoClear != 0);
    Edit(kClearDelay)->setText(QString::number(clearDelay));
    Edit(kClearThreshold)->setText(QString::number(clearThreshold));
    Edit(kCipherRounds)->setText(QString::number(cipherRounds));
    return true;
  }
  // The exchange table's order: the first failure stops the exchange.
  if (!ReadNumber(kPort1, port1, kPortRange, Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "ポート１")))) return false;
  if (!ReadNumber(kPort2, port2, kPortRange, Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "ポート２")))) return false;
  if (!ReadNumber(kBufferCount, bufferCount, kBufferCountRange, Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "緩衝帯バッファ数")))) return false;
  if (!ReadNumber(kSampleRate, sampleRate, kSampleRateRange, Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "サンプリング周波数")))) return false;
  // The same index as in the filling above: 0 for 8 bit, 1 for 16 bit, -1 for neither.
  sampleBitsIndex = bits8_->isChecked() ? 0 : bits16_->isChecked() ? 1 : -1;
  singleCpu = Check(kSingleCpu)->isChecked() ? 1 : 0;
  highPriority = Check(kHighPriority)->isChecked() ? 1 : 0;
  encryption = Check(kEncryption)->isChecked() ? 1 : 0;
  useDefaultKey = Check(kDefaultKey)->isChecked() ? 1 : 0;
  if (!ReadKey()) return false;
  autoClear = Check(kAutoClear)->isChecked() ? 1 : 0;
  // Disabled boxes are read as well, so a bad value here blocks saving even with automatic
  // clearing off. This is why Fail may have to send the focus to the checkbox.
  if (!ReadNumber(kClearDelay, clearDelay, kClearDelayRange, Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "検出時間間隔")))) return false;
  if (!ReadNumber(kClearThreshold, clearThreshold, kClearThresholdRange, Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "バッファ上限")))) return false;
  if (!ReadNumber(kCipherRounds, cipherRounds, kCipherRoundsRange, Utf8(QT_TRANSLATE_NOOP("CAdvancedSettingDlg", "暗号の段数")))) return false;
  return true;
}

// Expects the members to be filled already. The exchange comes first because the two click
// handlers read the checkboxes to decide what is enabled.
void CAdvancedSettingDlg::OnInitDialog() {
  DoDataExchange(false);
  OnEncryptionClicked();
  OnAutoClearClicked();
  {
    // Placing the thumb is not a move of the user: the stored gain stays as it is.
    const QSignalBlocker quiet(volumeSlider_);
    // The range goes first: setValue clamps to the range in force, which for a new slider is 0 to
    // 99.
    volumeSlider_->setRange(kMinVolumeStep, kMaxVolumeStep);
    volumeSlider_->setValue(volumeStep);
  }
  // Needed because the blocked signal did not reach OnHScroll, which otherwise renews the label.
  UpdateVolumeLabel();
}

// The notice comes before the values are read, so it also appears when one of them is then
// refused. The dialog closes only after SaveSettings has succeeded.
void CAdvancedSettingDlg::OnOK() {
  ShowMessage(this, Utf8(kRestartNoticeText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  if (!DoDataExchange(true)) return;
  // Filled only after the whole exchange has passed, so a refused value does not reach
  // SaveSettings. The volume step is not copied, as the slider has already applied it.
  Settings values;
  values.bufferCount = int32_t(bufferCount);
  // Turns the button index back into bits: 0 gives 8 and 1 gives 16, the reverse of sampleBits / 8
  // - 1 used when opening.
  values.sampleBits = 8 * (sampleBitsIndex + 1);
  values.port1 = int32_t(port1);
  values.port2 = int32_t(port2);
  values.sampleRate = int32_t(sampleRate);
  values.singleCpu = singleCpu;
  values.highPriority = highPriority;
  values.encryption = encryption;
  values.useDefaultKey = useDefaultKey;
  values.autoClear = autoClear;
  values.clearThreshold = int32_t(clearThreshold);
  values.clearDelay = int32_t(clearDelay);
  values.cipherRounds = int32_t(cipherRounds);
  values.userKey = userKey;
  if (!SaveSettings(values)) {
    // The settings saved before are kept; the dialog stays open to try again or cancel.
    const int error = errno;
    // The error number was copied first because the calls made here may change errno. The
    // two-argument arg fills both places in one pass, so a percent sign in the first text is not
    // taken for a marker.
    ShowMessage(this, Utf8(kSaveFailedText) + QStringLiteral("\n%1: %2")
                          .arg(QString::fromUtf8(kSettingsFileName), QString::fromLocal8Bit(std::strerror(error))));
    return;
  }
  QDialog::accept();
}

// Drops the edited values, but a volume set with the slider stays in force.
void CAdvancedSettingDlg::OnCancel() { QDialog::reject(); }

// Changes only what the dialog shows, apart from the volume, which is reset at once. The other
// defaults reach the settings file only if the user then saves.
void CAdvancedSettingDlg::OnRestoreDefaults() {
  const Settings factory;
  bufferCount = uint32_t(factory.bufferCount);
  // Bits to button index: 8 / 8 - 1 is 0 and 16 / 8 - 1 is 1.
  sampleBitsIndex = factory.sampleBits / 8 - 1;
  port1 = uint32_t(factory.port1);
  port2 = uint32_t(factory.port2);
  sampleRate = uint32_t(factory.sampleRate);
  singleCpu = factory.singleCpu;
  highPriority = factory.highPriority;
  encryption = factory.encryption;
  useDefaultKey = factory.useDefaultKey;
  cipherRounds = uint32_t(factory.cipherRounds);
  userKey = factory.userKey;
  autoClear = factory.autoClear;
  clearThreshold = uint32_t(factory.clearThreshold);
  clearDelay = uint32_t(factory.clearDelay);

  volumeStep = 0;
  // Stored directly because the blocker below keeps OnHScroll, which normally stores the gain,
  // from running.
  receiveGain.store(1.0, std::memory_order_release);
  {
    const QSignalBlocker quiet(volumeSlider_);
    volumeSlider_->setValue(volumeStep);
  }
  UpdateVolumeLabel();

  // Runs after all the members are set, and overwrites whatever was typed in the boxes. The two
  // handlers after it then read the new checkbox states.
  DoDataExchange(false);
  OnEncryptionClicked();
  OnAutoClearClicked();
}

void CAdvancedSettingDlg::OnEncryptionClicked() {
  if (Check(kEncryption)->isChecked()) {
    for (int id : {kDefaultKey, kKeyLabel, kRoundsLabel, kUserKey, kCipherRounds}) Control(id)->setEnabled(true);
    // Narrows what was just enabled: with the default key ticked, the key, the rounds and their
    // labels are disabled again, and only the default key box stays usable.
    OnDefaultKeyClicked();
  } else {
    for (int id : {kDefaultKey, kUserKey, kCipherRounds, kKeyLabel, kRoundsLabel}) Control(id)->setEnabled(false);
  }
}

// Does not look at the encryption box: it relies on encryption being on, which holds for a click
// because the default key box is disabled otherwise.
void CAdvancedSettingDlg::OnDefaultKeyClicked() {
  const bool on = !Check(kDefaultKey)->isChecked();
  for (int id : {kUserKey, kKeyLabel, kCipherRounds, kRoundsLabel}) Control(id)->setEnabled(on);
}

// Only greys the controls out; their values are kept, and are still checked and saved.
void CAdvancedSettingDlg::OnAutoClearClicked() {
  const bool on = Check(kAutoClear)->isChecked();
  for (int id : {kThresholdLabel, kDelayLabel, kSecondsLabel, kClearDelay, kClearThreshold}) {
    Control(id)->setEnabled(on);
  }
}

// Runs on every change of the slider's value, so the new gain applies without saving. volumeStep
// is set first because the label and the gain are both derived from it.
void CAdvancedSettingDlg::OnHScroll(int position) {
  volumeStep = position;
  UpdateVolumeLabel();
  receiveGain.store(GainForStep(volumeStep), std::memory_order_release);
}

void CAdvancedSettingDlg::UpdateVolumeLabel() {
  static_cast<QLabel*>(Control(kVolumeLabel))->setText(QString::fromStdString(VolumeLabelText(volumeStep)));
}

// Always starts a new dialog from the global settings; edits not saved in an earlier one are lost.
// It returns at once, since show does not wait for the user.
void OpenAdvancedSettingDialog() {
  try {
    if (settingsDialog != nullptr) {
      // Deleted once control is back in the event loop: the old dialog may be
      // inside one of its own handlers (a message box) right now.
      settingsDialog->hide();
      settingsDialog->deleteLater();
      settingsDialog = nullptr;
    }
    auto* dialog = new CAdvancedSettingDlg();
    // Kept before the filling starts: should a later step throw, the next opening or closing still
    // finds this dialog and deletes it.
    settingsDialog = dialog;
    dialog->bufferCount = uint32_t(settings.bufferCount);
    dialog->port1 = uint32_t(settings.port1);
    dialog->port2 = uint32_t(settings.port2);
    dialog->sampleRate = uint32_t(settings.sampleRate);
    dialog->sampleBitsIndex = settings.sampleBits / 8 - 1;
    dialog->singleCpu = settings.singleCpu;
    dialog->highPriority = settings.highPriority;
    dialog->encryption = settings.encryption;
    dialog->useDefaultKey = settings.useDefaultKey;
    dialog->autoClear = settings.autoClear;
    dialog->clearThreshold = uint32_t(settings.clearThreshold);
    dialog->clearDelay = uint32_t(settings.clearDelay);
    dialog->cipherRounds = uint32_t(settings.cipherRounds);
    dialog->userKey = settings.userKey;
    // Must follow all the assignments above, as it copies the members into the controls.
    dialog->OnInitDialog();
    dialog->show();
  } catch (...) {
    // Out of memory while opening: no dialog opens.
  }
}

// Deletes at once, unlike the reopening above, so it must not be called from inside one of the
// dialog's own handlers. With no dialog it does nothing.
void CloseAdvancedSettingDialog() {
  delete settingsDialog;
  settingsDialog = nullptr;
}
