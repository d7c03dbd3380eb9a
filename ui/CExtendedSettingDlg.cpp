#include "ui/CExtendedSettingDlg.h"

#include <QCoreApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "link/PrivateCallKey.h"
#include "settings/AllowList.h"
#include "settings/Settings.h"
#include "sound/SoundState.h"
#include "sound/pulse/LevelProbe.h"
#include "sound/pulse/TestSoundPlayer.h"
#include "ui/DialogUnits.h"
#include "ui/ExtSettingsFile.h"
#include "ui/LevelMeter.h"
#include "ui/Resources.h"

const char* const kExtendedSettingTitle = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "拡張設定");
const char* const kExtendedSettingMenuText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "拡張設定(&E)...");
const char* const kExtSaveFailedText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "拡張設定を保存できませんでした。");
const char* const kMicTestTitle = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "マイクのテスト");
const char* const kMicTestExplanation =
    QT_TRANSLATE_NOOP("CExtendedSettingDlg", "マイクの音の大きさを表示します。話してもメーターが動かないときは、マイクの音が相手に届いていません。"
    "通話中は相手に送っている音(エコーキャンセルの後の音で、ミュート中は無音)を表示します。"
    "テスト音はこちらのスピーカーだけで鳴り、相手には送られません。");
const char* const kTestSoundText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "テスト音(&T)");
const char* const kMeterInCallText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "通話中: 相手に送っている音です。");
const char* const kMeterOpeningText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "マイクを開いています...");
const char* const kMeterRunningText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "マイクの音です。");
const char* const kMeterUnavailableText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "マイクを使えません(サウンドサーバーかマイクが見つかりません)。");
const char* const kTestSoundPlayingText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "再生中...");
const char* const kTestSoundFailedText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "テスト音を鳴らせませんでした。");
const char* const kAllowListInvalidText =
    QT_TRANSLATE_NOOP("CExtendedSettingDlg", "許可リストに IPv4 アドレスでないものがあります。アドレスを , で区切って入力してください。");
const char* const kPrivateKeyRefusedMessage =
    QT_TRANSLATE_NOOP("CExtendedSettingDlg", "秘密の通話には、自分で決めたユーザー定義共通鍵が必要です。工場出荷時の鍵とデフォルトの共通鍵は"
    "FYX を持つ誰もが知っているため使えません。詳細設定で「デフォルトの共通鍵を使用」をオフにして"
    "ユーザー定義共通鍵を決め、FYX を起動し直してから、秘密の通話をオンにしてください。");

namespace {

// The on/off options at the top, in the order shown: the box's text and the line
// below it. A new one is one more row here and one in kExtSettingKeys.
struct Option {
  bool ExtSettings::*option;
  const char* text;
  const char* explanation;
};
constexpr Option kOptions[] = {
    {&ExtSettings::lowLatency, QT_TRANSLATE_NOOP("CExtendedSettingDlg", "低遅延再生(&L)"),
     QT_TRANSLATE_NOOP("CExtendedSettingDlg", "受信した音声を届きしだい再生し、遅延を小さくします。次の通話から有効です。"
     "相手と同じ設定でなくても通話できます。")},
};
// Private calls, below 着信: a box of its own with its explanation.
constexpr Option kPrivateOption = {
    &ExtSettings::privateCall, QT_TRANSLATE_NOOP("CExtendedSettingDlg", "秘密の通話(&P)"),
    QT_TRANSLATE_NOOP("CExtendedSettingDlg", "通話ごとに新しい鍵を取り決めて音声を暗号化し、盗聴と改ざんを防ぎます。相手と同じ設定でないと"
    "通話できません: 両方でオンにし、同じユーザー定義共通鍵を使ってください。工場出荷時の鍵と"
    "デフォルトの共通鍵は使えません。")};

// The group エコーキャンセル: its echo modes, each with what it does, the box of noise
// suppression (used by the built-in canceller only) and what holds for all of them.
struct ModeText {
  EchoMode mode;
  const char* text;
  const char* explanation;
};
constexpr const char* kEchoGroupTitle = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "エコーキャンセル");
constexpr ModeText kEchoModes[] = {
    {EchoMode::kOff, QT_TRANSLATE_NOOP("CExtendedSettingDlg", "なし(&N)"), QT_TRANSLATE_NOOP("CExtendedSettingDlg", "エコーを取り除きません。ヘッドホンで話すときはこれで十分です。")},
    {EchoMode::kServer, QT_TRANSLATE_NOOP("CExtendedSettingDlg", "サウンドサーバー(&S)"),
     QT_TRANSLATE_NOOP("CExtendedSettingDlg", "サウンドサーバーのエコーキャンセラーを使います。サーバーが用意しないときは、通話の初めに"
     "状態表示でお知らせします。")},
    {EchoMode::kBuiltin, QT_TRANSLATE_NOOP("CExtendedSettingDlg", "内蔵(&B)"),
     QT_TRANSLATE_NOOP("CExtendedSettingDlg", "FYX に内蔵のエコーキャンセラーで、スピーカーからマイクに回り込んだ相手の声を取り除きます。")},
};
constexpr Option kNoiseOption = {&ExtSettings::noiseSuppression, QT_TRANSLATE_NOOP("CExtendedSettingDlg", "ノイズ抑制(&Z)"),
                                 QT_TRANSLATE_NOOP("CExtendedSettingDlg", "内蔵のエコーキャンセラーがマイクの雑音も抑えます。内蔵のときに選べます。")};
constexpr const char* kEchoGroupNote = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "いずれも次の通話から有効です。相手と同じ設定でなくても通話できます。");

// The microphone test's meter: its tick, and how long a failed probe waits before it
// tries again (the server or the microphone may come back).
constexpr int kMeterTickMs = 50;
constexpr int kProbeRetryMs = 2000;

// The group 着信: how incoming calls are met, the allow list, and what they do.
struct AnswerText {
  AnswerMode mode;
  const char* text;
};
constexpr const char* kCallsGroupTitle = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "着信");
constexpr const char* kAnswerModeLabel = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "応答(&A):");
constexpr AnswerText kAnswerModes[] = {
    {AnswerMode::kAll, QT_TRANSLATE_NOOP("CExtendedSettingDlg", "すべて自動で応答")},
    {AnswerMode::kRing, QT_TRANSLATE_NOOP("CExtendedSettingDlg", "許可リストは自動で応答、他は呼び出す")},
    {AnswerMode::kAllowList, QT_TRANSLATE_NOOP("CExtendedSettingDlg", "許可リストのみ")},
};
constexpr const char* kAllowListLabel = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "許可リスト(&W):");
constexpr const char* kCallsExplanation =
    QT_TRANSLATE_NOOP("CExtendedSettingDlg", "呼び出すときは、応答するまで互いの声を届けず、30 秒応答がなければ拒否します。許可リストは IPv4 "
    "アドレスを , で区切ります (右クリックメニューからも追加できます)。こちら側だけの設定で、相手と"
    "同じ設定でなくても通話できます。");

// 表示言語 / Language: the windows' language, in both languages, as are its choices
// and its note, which must be understood whichever language is shown.
struct LanguageText {
  UiLanguage language;
  const char* text;
};
constexpr const char* kLanguageLabel = "表示言語 / Lan&guage:";
constexpr LanguageText kLanguages[] = {
    {UiLanguage::kJapanese, "日本語"},
    {UiLanguage::kEnglish, "English"},
};
constexpr const char* kLanguageNote =
    "次回の起動から有効です / Takes effect at the next start";

// The layout, in dialog units: the width of the dialog's contents, the indent of an
// explanation under its box's text (and of ノイズ抑制 under 内蔵), the gaps.
constexpr int kTextWidth = 300;  // a page is as wide as this, the dialog well within 800 pixels
constexpr int kCallsWidth = 240;  // the group 着信 and 秘密の通話 below it
constexpr int kIndent = 12;
constexpr int kMargin = 7;
constexpr int kColumnGap = 6;
constexpr int kPageMargin = 4;  // inside a page's frame

// The pages, in the order shown, each with a mnemonic of its own: 音声 holds 低遅延再生
// and エコーキャンセル, デバイス the lists and マイクのテスト, 通話 着信 and 秘密の通話.
constexpr const char* kSoundPageTitle = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "音声(&V)");
constexpr const char* kDevicePageTitle = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "デバイス(&D)");
constexpr const char* kCallsPageTitle = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "通話(&C)");

// The group デバイス: a list per direction, 既定 (the server's default) first, a device
// chosen before but not there now marked as such, and what holds for both.
constexpr const char* kDeviceGroupTitle = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "デバイス");
constexpr const char* kInputDeviceText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "入力(&I):");
constexpr const char* kOutputDeviceText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "出力(&O):");
constexpr const char* kDefaultDeviceText = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "既定");
constexpr const char* kMissingDeviceSuffix = QT_TRANSLATE_NOOP("CExtendedSettingDlg", " (見つかりません)");
constexpr const char* kDeviceGroupNote = QT_TRANSLATE_NOOP("CExtendedSettingDlg", "次の通話から有効です。相手と同じ設定でなくても通話できます。");
constexpr int kDeviceListChars = 20;  // the least a list shows; an open list shows longer names whole

// One of the dialog's texts in the language of the windows (the text itself in
// Japanese).
QString Utf8(const char* text) { return QCoreApplication::translate("CExtendedSettingDlg", text); }

// A line of explanation, wrapped at `width` pixels, as tall as its wrapped text (a
// page of the dialog is sized by its contents' own sizes, not by height for width).
QLabel* Explanation(const char* text, int width, QWidget* parent) {
  auto* label = new QLabel(Utf8(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFixedWidth(width);
  label->setMinimumHeight(label->heightForWidth(width));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

CExtendedSettingDlg::MessageSink& Sink() {
  static CExtendedSettingDlg::MessageSink sink;
  return sink;
}

CExtendedSettingDlg::DeviceLister& Lister() {
  static CExtendedSettingDlg::DeviceLister lister;
  return lister;
}

// Fills `box` with 既定, then `devices`, then the device in force when the server did
// not name it (so that OK keeps it), and selects the one in force.
void FillDeviceBox(QComboBox* box, const std::vector<SoundDeviceEntry>& devices, const std::string& inForce) {
  box->addItem(Utf8(kDefaultDeviceText), QString());
  for (const SoundDeviceEntry& d : devices)
    box->addItem(QString::fromStdString(d.description), QString::fromStdString(d.name));
  const QString current = QString::fromStdString(inForce);
  int at = box->findData(current);
  if (at < 0) {
    box->addItem(current + Utf8(kMissingDeviceSuffix), current);
    at = box->count() - 1;
  }
  box->setCurrentIndex(at);
}

void ShowMessage(QWidget* parent, const QString& text) {
  if (Sink()) {
    Sink()(parent, text);
    return;
  }
  QMessageBox box(QMessageBox::Warning, QStringLiteral("FYX"), text, QMessageBox::Ok, parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace

void CExtendedSettingDlg::SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

void CExtendedSettingDlg::SetDeviceLister(DeviceLister lister) { Lister() = std::move(lister); }

CExtendedSettingDlg::CExtendedSettingDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  InitUiResources();
  setFont(DialogFont());
  setWindowIcon(AppIcon());
  setWindowTitle(Utf8(kExtendedSettingTitle));
  setModal(true);
  const DialogUnits du(font());

  // The sections stand on pages, so that the dialog fits a small screen; 表示言語 /
  // Language and the buttons below them, whichever page is shown.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(du.X(kMargin), du.Y(kMargin), du.X(kMargin), du.Y(kMargin));
  layout->setSpacing(du.Y(3));
  pages_ = new QTabWidget(this);
  layout->addWidget(pages_);
  const auto newPage = [&](const char* title) {
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(du.X(kPageMargin), du.Y(kPageMargin), du.X(kPageMargin), du.Y(kPageMargin));
    column->setSpacing(du.Y(4));
    pages_->addTab(page, Utf8(title));
    return std::pair{page, column};
  };
  const auto [soundPage, soundColumn] = newPage(kSoundPageTitle);
  const auto [devicePage, deviceColumn] = newPage(kDevicePageTitle);
  const auto [callsPage, callsColumn] = newPage(kCallsPageTitle);

  // The on/off options: each box with its explanation below it.
  auto* options = new QVBoxLayout;
  options->setSpacing(du.Y(3));
  for (const Option& option : kOptions) {
    auto* box = new QCheckBox(Utf8(option.text), soundPage);
    box->setChecked(extSettings.*option.option);
    options->addWidget(box);
    auto* indented = new QHBoxLayout;
    indented->addSpacing(du.X(kIndent));
    indented->addWidget(Explanation(option.explanation, du.X(kTextWidth - kIndent), soundPage));
    indented->addStretch();  // the line keeps its indent on a wider page
    options->addLayout(indented);
    boxes_.push_back({option.option, box});
  }
  soundColumn->addLayout(options);

  // The echo canceller: each choice in the left column, what it does beside it.
  echoGroup_ = new QGroupBox(Utf8(kEchoGroupTitle), soundPage);
  auto* grid = new QGridLayout(echoGroup_);
  grid->setHorizontalSpacing(du.X(kColumnGap));
  grid->setVerticalSpacing(du.Y(3));
  std::vector<QWidget*> choices;
  for (const ModeText& m : kEchoModes) {
    auto* button = new QRadioButton(Utf8(m.text), echoGroup_);
    button->setChecked(extSettings.echoMode == m.mode);
    modeButtons_.push_back({m.mode, button});
    choices.push_back(button);
  }
  auto* noise = new QCheckBox(Utf8(kNoiseOption.text), echoGroup_);
  noise->setChecked(extSettings.*kNoiseOption.option);
  boxes_.push_back({kNoiseOption.option, noise});
  // The column of the choices is as wide as its widest, ノイズ抑制 with its indent;
  // the explanations take the rest of the group's width.
  int column = noise->sizeHint().width() + du.X(kIndent);
  for (QWidget* c : choices) column = std::max(column, c->sizeHint().width());
  int left = 0, top = 0, right = 0, bottom = 0;
  grid->getContentsMargins(&left, &top, &right, &bottom);
  const int inner = du.X(kTextWidth) - left - right;
  const int explanationWidth = inner - column - du.X(kColumnGap);
  grid->setColumnMinimumWidth(0, column);
  grid->setColumnStretch(2, 1);  // a wider page leaves its room at the right, not between
  int row = 0;
  for (std::size_t i = 0; i < modeButtons_.size(); ++i, ++row) {
    grid->addWidget(modeButtons_[i].button, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(Explanation(kEchoModes[i].explanation, explanationWidth, echoGroup_), row, 1);
  }
  auto* indentedNoise = new QHBoxLayout;
  indentedNoise->addSpacing(du.X(kIndent));
  indentedNoise->addWidget(noise, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addLayout(indentedNoise, row, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(Explanation(kNoiseOption.explanation, explanationWidth, echoGroup_), row, 1);
  ++row;
  grid->addWidget(Explanation(kEchoGroupNote, inner, echoGroup_), row, 0, 1, 2);
  soundColumn->addWidget(echoGroup_);
  soundColumn->addStretch();

  BuildCallsGroup(callsPage, callsColumn);

  // ノイズ抑制 is the built-in canceller's: it can be changed only with 内蔵 chosen, and
  // keeps its value while another mode is.
  QRadioButton* builtin = EchoModeButton(EchoMode::kBuiltin);
  noise->setEnabled(builtin->isChecked());
  connect(builtin, &QRadioButton::toggled, noise, &QCheckBox::setEnabled);

  // The devices, and the microphone test below them.
  deviceColumn->addWidget(BuildDeviceGroup(devicePage, du.X(kTextWidth)));
  deviceColumn->addWidget(BuildMicrophoneTest(devicePage, du.X(kTextWidth)));
  deviceColumn->addStretch();

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(Utf8(QT_TRANSLATE_NOOP("CExtendedSettingDlg", "キャンセル")), this);
  auto* buttons = new QHBoxLayout;
  // 表示言語 / Language at the left of the buttons' line.
  BuildLanguageRow(buttons);
  buttons->addStretch();
  buttons->setSpacing(du.X(4));
  for (QPushButton* b : {ok_, cancel_}) {
    b->setFixedSize(du.X(50), du.Y(14));
    buttons->addWidget(b);
  }
  layout->addSpacing(du.Y(4));
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  ok_->setDefault(true);

  connect(ok_, &QPushButton::clicked, this, &CExtendedSettingDlg::OnOK);
  connect(cancel_, &QPushButton::clicked, this, &CExtendedSettingDlg::OnCancel);
  if (!boxes_.empty()) boxes_.front().box->setFocus(Qt::OtherFocusReason);
}

CExtendedSettingDlg::~CExtendedSettingDlg() { StopMicrophoneTest(); }

QGroupBox* CExtendedSettingDlg::BuildMicrophoneTest(QWidget* page, int width) {
  const DialogUnits du(font());
  micGroup_ = new QGroupBox(Utf8(kMicTestTitle), page);
  auto* column = new QVBoxLayout(micGroup_);
  column->setSpacing(du.Y(3));
  int left = 0, top = 0, right = 0, bottom = 0;
  column->getContentsMargins(&left, &top, &right, &bottom);
  const int inner = width - left - right;
  column->addWidget(Explanation(kMicTestExplanation, inner, micGroup_));
  meter_ = new LevelMeter(micGroup_);
  meter_->setFixedWidth(inner);
  column->addWidget(meter_);
  meterState_ = Explanation(kMeterOpeningText, inner, micGroup_);
  // Room for the longest of what it can say, so that the page keeps its size.
  int tallest = 0;
  for (const char* t : {kMeterInCallText, kMeterRunningText, kMeterUnavailableText, kMeterOpeningText}) {
    meterState_->setText(Utf8(t));
    tallest = std::max(tallest, meterState_->heightForWidth(inner));
  }
  meterState_->setMinimumHeight(tallest);
  column->addWidget(meterState_);
  auto* row = new QHBoxLayout;
  testSound_ = new QPushButton(Utf8(kTestSoundText), micGroup_);
  testSound_->setFixedHeight(du.Y(14));
  testSound_->setMinimumWidth(du.X(50));
  row->addWidget(testSound_);
  testSoundState_ = new QLabel(micGroup_);
  testSoundState_->setTextFormat(Qt::PlainText);
  row->addWidget(testSoundState_, 1);
  column->addLayout(row);

  probe_ = std::make_unique<LevelProbe>();
  player_ = std::make_unique<TestSoundPlayer>();
  meterTimer_ = new QTimer(this);
  meterTimer_->setInterval(kMeterTickMs);
  connect(meterTimer_, &QTimer::timeout, this, &CExtendedSettingDlg::UpdateMicrophoneTest);
  connect(testSound_, &QPushButton::clicked, this, &CExtendedSettingDlg::OnTestSound);
  return micGroup_;
}

void CExtendedSettingDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  UpdateMicrophoneTest();
  meterTimer_->start();
}

void CExtendedSettingDlg::hideEvent(QHideEvent* event) {
  StopMicrophoneTest();
  QDialog::hideEvent(event);
}

void CExtendedSettingDlg::StopMicrophoneTest() {
  if (meterTimer_) meterTimer_->stop();
  if (probe_) probe_->Close();
  if (player_) player_->Stop();
}

std::string CExtendedSettingDlg::TestInputDevice() const {
  return inputDevices_ ? inputDevices_->currentData().toString().toStdString() : extSettings.inputDevice;
}

std::string CExtendedSettingDlg::TestOutputDevice() const {
  return outputDevices_ ? outputDevices_->currentData().toString().toStdString() : extSettings.outputDevice;
}

void CExtendedSettingDlg::OnTestSound() {
  player_->Play(TestOutputDevice());
  UpdateMicrophoneTest();
}

void CExtendedSettingDlg::UpdateMicrophoneTest() {
  using State = SideStream::State;
  const char* text = kMeterOpeningText;
  if (audioRunning.load(std::memory_order_acquire) != 0) {
    // The call's own figure: the probe would only measure the microphone before the
    // echo canceller and the mute.
    if (probe_->GetState() != State::kClosed) probe_->Close();
    meter_->ShowLevel(sentSoundLevel.Read().level);
    text = kMeterInCallText;
  } else {
    State state = probe_->GetState();
    const std::string device = TestInputDevice();
    if (state == State::kClosed || device != probeDevice_ ||
        (state == State::kFailed && probeFailed_.isValid() && probeFailed_.elapsed() >= kProbeRetryMs)) {
      probeFailed_.invalidate();
      probeDevice_ = device;
      probe_->Open(device);
      state = probe_->GetState();
    }
    const LevelFigure::Reading reading = probe_->Level();
    if (state == State::kRunning && reading.count > 0) {
      meter_->ShowLevel(reading.level);
      text = kMeterRunningText;
    } else if (state == State::kFailed) {
      if (!probeFailed_.isValid()) probeFailed_.start();
      meter_->ShowUnavailable();
      text = kMeterUnavailableText;
    } else {
      meter_->ShowUnavailable();
    }
  }
  const QString shown = Utf8(text);
  if (meterState_->text() != shown) meterState_->setText(shown);
  const State played = player_->GetState();
  const QString sound = played == State::kOpening || played == State::kRunning ? Utf8(kTestSoundPlayingText)
                        : played == State::kFailed                          ? Utf8(kTestSoundFailedText)
                                                                            : QString();
  if (testSoundState_->text() != sound) testSoundState_->setText(sound);
}

void CExtendedSettingDlg::BuildCallsGroup(QWidget* page, QVBoxLayout* rightColumn) {
  const DialogUnits du(font());
  callsGroup_ = new QGroupBox(Utf8(kCallsGroupTitle), page);
  auto* column = new QVBoxLayout(callsGroup_);
  column->setSpacing(du.Y(2));
  int left = 0, top = 0, right = 0, bottom = 0;
  column->getContentsMargins(&left, &top, &right, &bottom);
  const int inner = du.X(kCallsWidth) - left - right;
  auto* modeLabel = new QLabel(Utf8(kAnswerModeLabel), callsGroup_);
  answerModes_ = new QComboBox(callsGroup_);
  for (const AnswerText& a : kAnswerModes) {
    answerModes_->addItem(Utf8(a.text), int(a.mode));
    if (extSettings.answerMode == a.mode) answerModes_->setCurrentIndex(answerModes_->count() - 1);
  }
  answerModes_->setFixedWidth(inner);
  modeLabel->setBuddy(answerModes_);
  auto* allowLabel = new QLabel(Utf8(kAllowListLabel), callsGroup_);
  allowEdit_ = new QLineEdit(QString::fromStdString(AllowListText(extSettings.allowList)), callsGroup_);
  allowEdit_->setFixedWidth(inner);
  allowLabel->setBuddy(allowEdit_);
  column->addWidget(modeLabel);
  column->addWidget(answerModes_);
  column->addSpacing(du.Y(2));
  column->addWidget(allowLabel);
  column->addWidget(allowEdit_);
  column->addSpacing(du.Y(2));
  column->addWidget(Explanation(kCallsExplanation, inner, callsGroup_));
  column->addStretch();
  // 秘密の通話 below.
  rightColumn->setSpacing(du.Y(3));
  rightColumn->addWidget(callsGroup_);
  rightColumn->addSpacing(du.Y(2));
  auto* privateBox = new QCheckBox(Utf8(kPrivateOption.text), page);
  privateBox->setChecked(extSettings.*kPrivateOption.option);
  boxes_.push_back({kPrivateOption.option, privateBox});
  rightColumn->addWidget(privateBox);
  auto* indented = new QHBoxLayout;
  indented->addSpacing(du.X(kIndent));
  indented->addWidget(Explanation(kPrivateOption.explanation, du.X(kCallsWidth - kIndent), page));
  indented->addStretch();
  rightColumn->addLayout(indented);
  rightColumn->addStretch();
}

void CExtendedSettingDlg::BuildLanguageRow(QHBoxLayout* row) {
  const DialogUnits du(font());
  auto* label = new QLabel(QString::fromUtf8(kLanguageLabel), this);
  languages_ = new QComboBox(this);
  for (const LanguageText& l : kLanguages) languages_->addItem(QString::fromUtf8(l.text), int(l.language));
  languages_->setCurrentIndex(languages_->findData(int(extSettings.language)));
  label->setBuddy(languages_);
  auto* note = new QLabel(QString::fromUtf8(kLanguageNote), this);
  row->addWidget(label);
  row->addSpacing(du.X(2));
  row->addWidget(languages_);
  row->addSpacing(du.X(4));
  row->addWidget(note);
}

QCheckBox* CExtendedSettingDlg::OptionBox(bool ExtSettings::*option) const {
  for (const Box& b : boxes_) {
    if (b.option == option) return b.box;
  }
  return nullptr;
}

QRadioButton* CExtendedSettingDlg::EchoModeButton(EchoMode mode) const {
  for (const ModeButton& m : modeButtons_) {
    if (m.mode == mode) return m.button;
  }
  return nullptr;
}

QGroupBox* CExtendedSettingDlg::BuildDeviceGroup(QWidget* page, int width) {
  const DialogUnits du(font());
  const SoundDeviceLists lists = Lister() ? Lister()() : ListSoundDevices();
  deviceGroup_ = new QGroupBox(Utf8(kDeviceGroupTitle), page);
  auto* grid = new QGridLayout(deviceGroup_);
  grid->setHorizontalSpacing(du.X(kColumnGap / 2));
  grid->setVerticalSpacing(du.Y(3));
  int left = 0, top = 0, right = 0, bottom = 0;
  grid->getContentsMargins(&left, &top, &right, &bottom);
  const int inner = width - left - right;
  struct Direction {
    const char* text;
    QComboBox*& box;
    const std::vector<SoundDeviceEntry>& devices;
    const std::string& inForce;
  };
  const Direction directions[] = {
      {kInputDeviceText, inputDevices_, lists.inputs, extSettings.inputDevice},
      {kOutputDeviceText, outputDevices_, lists.outputs, extSettings.outputDevice},
  };
  // Each list beside its name, taking the rest of the width; the note below them.
  int row = 0;
  for (const Direction& d : directions) {
    d.box = new QComboBox(deviceGroup_);
    d.box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    d.box->setMinimumContentsLength(kDeviceListChars);
    FillDeviceBox(d.box, d.devices, d.inForce);
    auto* label = new QLabel(Utf8(d.text), deviceGroup_);
    label->setBuddy(d.box);
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(d.box, row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  grid->addWidget(Explanation(kDeviceGroupNote, inner, deviceGroup_), row, 0, 1, 2);
  return deviceGroup_;
}

EchoMode CExtendedSettingDlg::CheckedEchoMode() const {
  for (const ModeButton& m : modeButtons_) {
    if (m.button->isChecked()) return m.mode;
  }
  return extSettings.echoMode;
}

void CExtendedSettingDlg::OnOK() {
  ExtSettings values = extSettings;
  for (const Box& b : boxes_) values.*b.option = b.box->isChecked();
  values.echoMode = CheckedEchoMode();
  values.inputDevice = inputDevices_->currentData().toString().toStdString();
  values.outputDevice = outputDevices_->currentData().toString().toStdString();
  values.answerMode = AnswerMode(answerModes_->currentData().toInt());
  values.language = UiLanguage(languages_->currentData().toInt());
  const std::optional<std::vector<uint32_t>> allowList = ParseAllowList(allowEdit_->text().toStdString());
  if (!allowList) {
    ShowMessage(this, Utf8(kAllowListInvalidText));
    allowEdit_->setFocus(Qt::OtherFocusReason);
    return;
  }
  values.allowList = *allowList;
  // Everyone who has FYX knows the factory key and the preset common key: a private
  // call on them would protect nothing.
  if (values.privateCall && !extSettings.privateCall && !PrivateKeyTextUsable(settings, defaultCommonKey)) {
    ShowMessage(this, Utf8(kPrivateKeyRefusedMessage));
    return;
  }
  if (!WriteExtSettingsFile(values)) {
    const int error = errno;
    ShowMessage(this, Utf8(kExtSaveFailedText) + QStringLiteral("\n%1: %2")
                          .arg(QString::fromUtf8(kExtSettingsFileName), QString::fromLocal8Bit(std::strerror(error))));
    return;
  }
  extSettings = values;
  QDialog::accept();
}

void CExtendedSettingDlg::OnCancel() { QDialog::reject(); }
