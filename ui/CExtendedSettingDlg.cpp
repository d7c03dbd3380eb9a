#include "ui/CExtendedSettingDlg.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <cerrno>
#include <cstring>

#include "ui/DialogUnits.h"
#include "ui/ExtSettingsFile.h"
#include "ui/Resources.h"

const char* const kExtendedSettingTitle = "拡張設定";
const char* const kExtendedSettingMenuText = "拡張設定(&E)...";
const char* const kExtSaveFailedText = "拡張設定を保存できませんでした。";

namespace {

// The options in the order shown: the box's text and the line below it. A new option
// is one more row here and one in kExtSettingKeys.
struct Option {
  bool ExtSettings::*option;
  const char* text;
  const char* explanation;
};
constexpr Option kOptions[] = {
    {&ExtSettings::lowLatency, "低遅延再生(&L)",
     "受信した音声を届きしだい再生し、遅延を小さくします。次の通話から有効です。"
     "相手と同じ設定でなくても通話できます。"},
};

// The layout, in dialog units: the width of the text column, the indent of an
// explanation under its box's text, and the gaps.
constexpr int kTextWidth = 200;
constexpr int kIndent = 12;
constexpr int kMargin = 7;

QString Utf8(const char* text) { return QString::fromUtf8(text); }

CExtendedSettingDlg::MessageSink& Sink() {
  static CExtendedSettingDlg::MessageSink sink;
  return sink;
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

CExtendedSettingDlg::CExtendedSettingDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  InitUiResources();
  setFont(DialogFont());
  setWindowIcon(AppIcon());
  setWindowTitle(Utf8(kExtendedSettingTitle));
  setModal(true);
  const DialogUnits du(font());

  // One box per option, its explanation below it, then the buttons at the bottom
  // right: the dialog grows by one block per option.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(du.X(kMargin), du.Y(kMargin), du.X(kMargin), du.Y(kMargin));
  layout->setSpacing(du.Y(3));
  for (const Option& option : kOptions) {
    auto* box = new QCheckBox(Utf8(option.text), this);
    box->setChecked(extSettings.*option.option);
    layout->addWidget(box);
    auto* explanation = new QLabel(Utf8(option.explanation), this);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);
    explanation->setFixedWidth(du.X(kTextWidth - kIndent));
    explanation->setContentsMargins(0, 0, 0, du.Y(4));
    auto* indented = new QHBoxLayout;
    indented->addSpacing(du.X(kIndent));
    indented->addWidget(explanation);
    layout->addLayout(indented);
    boxes_.push_back({option.option, box});
  }

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(Utf8("キャンセル"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {ok_, cancel_}) {
    b->setFixedSize(du.X(50), du.Y(14));
    buttons->addWidget(b);
  }
  buttons->setSpacing(du.X(4));
  layout->addSpacing(du.Y(4));
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  ok_->setDefault(true);

  connect(ok_, &QPushButton::clicked, this, &CExtendedSettingDlg::OnOK);
  connect(cancel_, &QPushButton::clicked, this, &CExtendedSettingDlg::OnCancel);
  if (!boxes_.empty()) boxes_.front().box->setFocus(Qt::OtherFocusReason);
}

QCheckBox* CExtendedSettingDlg::OptionBox(bool ExtSettings::*option) const {
  for (const Box& b : boxes_) {
    if (b.option == option) return b.box;
  }
  return nullptr;
}

void CExtendedSettingDlg::OnOK() {
  ExtSettings values = extSettings;
  for (const Box& b : boxes_) values.*b.option = b.box->isChecked();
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
