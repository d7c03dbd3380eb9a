#include "ui/IpAddressEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyleOptionFrame>

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
  for (int i = 0; i < 4; ++i) {
    auto* edit = new QLineEdit(this);
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignCenter);
    edit->setMaxLength(3);
    edit->setValidator(digits);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textEdited, this, [this, i] { OnEdited(i); });
    fields_[i] = edit;
  }
  setFocusProxy(fields_[0]);
  setAutoFillBackground(false);
}

int IpAddressEdit::Field(int i) const {
  const QString text = fields_[i]->text();
  return text.isEmpty() ? 0 : text.toInt();
}

uint32_t IpAddressEdit::Address() const {
  uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) packed = (packed << 8) | uint32_t(Field(i) & 0xFF);
  return packed;
}

void IpAddressEdit::SetAddress(uint32_t packed) {
  for (int i = 0; i < 4; ++i) fields_[i]->setText(QString::number((packed >> (8 * (3 - i))) & 0xFF));
}

void IpAddressEdit::Clear() {
  for (QLineEdit* edit : fields_) edit->clear();
}

bool IpAddressEdit::IsBlank() const {
  for (QLineEdit* edit : fields_) {
    if (!edit->text().isEmpty()) return false;
  }
  return true;
}

// A field above 255 becomes 255; a third digit moves on to the next field.
void IpAddressEdit::OnEdited(int i) {
  QLineEdit* edit = fields_[i];
  if (edit->text().toInt() > 255) edit->setText(QStringLiteral("255"));
  if (edit->text().size() == 3 && edit->cursorPosition() == 3 && i < 3) {
    MoveTo(i + 1, true);
    movedOnTo_ = i + 1;
  }
}

void IpAddressEdit::MoveTo(int i, bool selectAll) {
  QLineEdit* edit = fields_[i];
  edit->setFocus(Qt::OtherFocusReason);
  if (selectAll) {
    edit->selectAll();
  } else {
    edit->deselect();
  }
}

void IpAddressEdit::PasteAt(int i) {
  const QString text = QGuiApplication::clipboard()->text().trimmed();
  static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{0,3}){0,3}$"));
  if (!dotted.match(text).hasMatch()) return;
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() == 1) {
    // One number: into this field, as if typed over its selection.
    fields_[i]->insert(parts[0]);
    OnEdited(i);
    return;
  }
  // A dotted address fills the fields from this one on.
  int field = i;
  for (const QString& part : parts) {
    if (field > 3) break;
    fields_[field]->setText(part.toInt() > 255 ? QStringLiteral("255") : part);
    ++field;
  }
  MoveTo(field - 1, false);
  fields_[field - 1]->end(false);
}

int IpAddressEdit::IndexOf(QObject* editor) const {
  for (int i = 0; i < 4; ++i) {
    if (fields_[i] == editor) return i;
  }
  return -1;
}

namespace {

// Keys that only change what the next key means, such as the Shift a "." needs on
// some layouts.
bool IsModifierOnly(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
  const int i = IndexOf(watched);
  if (i >= 0 && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusOut)) movedOnTo_ = -1;
  if (i < 0 || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  QLineEdit* edit = fields_[i];
  // Whether this key comes right after a third digit moved on to this field; a
  // digit typed now may move on again and say so afresh.
  const bool movedOnByItself = movedOnTo_ == i;
  if (!IsModifierOnly(key->key())) movedOnTo_ = -1;
  if (key->matches(QKeySequence::Paste)) {
    PasteAt(i);
    return true;
  }
  // No undo or redo in the fields: Qt's line edit (6.4) can then put the cursor past
  // the end of a field's text, and the next digit typed leaves a blank or a zero
  // character in the field instead, which reads as another number than it shows.
  if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) return true;
  switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
      // "." ends the field: the next one takes the following digits. Right after a
      // third digit has moved on, the field it ended is the one this "." ends.
      if (i < 3 && !edit->text().isEmpty() && !movedOnByItself) MoveTo(i + 1, true);
      return true;
    case Qt::Key_Backspace:
      if (i > 0 && edit->cursorPosition() == 0 && !edit->hasSelectedText()) {
        MoveTo(i - 1, false);
        fields_[i - 1]->end(false);
        return true;
      }
      break;
    case Qt::Key_Left:
      if (i > 0 && edit->cursorPosition() == 0 && key->modifiers() == Qt::NoModifier) {
        MoveTo(i - 1, false);
        fields_[i - 1]->end(false);
        return true;
      }
      break;
    case Qt::Key_Right:
      if (i < 3 && edit->cursorPosition() == edit->text().size() && key->modifiers() == Qt::NoModifier) {
        MoveTo(i + 1, false);
        fields_[i + 1]->home(false);
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void IpAddressEdit::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionFrame frame;
  frame.initFrom(this);
  frame.rect = rect();
  frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
  frame.midLineWidth = 0;
  frame.state |= QStyle::State_Sunken;
  for (QLineEdit* edit : fields_) {
    if (edit->hasFocus()) frame.state |= QStyle::State_HasFocus;
  }
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
  // The dots between the fields.
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  for (int i = 0; i < 3; ++i) {
    const QRect left = fields_[i]->geometry();
    const QRect gap(left.right() + 1, left.top(), fields_[i + 1]->geometry().left() - left.right() - 1,
                    left.height());
    painter.drawText(gap, Qt::AlignCenter, QStringLiteral("."));
  }
}

void IpAddressEdit::resizeEvent(QResizeEvent*) {
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  const QRect inner = rect().adjusted(frame, frame, -frame, -frame);
  const int dot = fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2;
  const int width = (inner.width() - 3 * dot) / 4;
  int x = inner.left();
  for (int i = 0; i < 4; ++i) {
    const int w = i == 3 ? inner.right() + 1 - x : width;
    fields_[i]->setGeometry(x, inner.top(), w, inner.height());
    x += w + dot;
  }
}
