/*
 * Keeps a read-only text log that follows its newest line. Append is the way text comes in, and
 * each line break becomes a text block, which is what LineCount counts.
 */
#include "ui/StatusBox.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

StatusBox::StatusBox(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFocusPolicy(Qt::StrongFocus);
  QPalette colours = palette();
  // Set for all three groups so the colours stay the same without focus or when disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, Qt::white);
    colours.setColor(group, QPalette::Text, QColor(0, 0, 120));
  }
  setPalette(colours);
  document()->setDocumentMargin(2);
}

void StatusBox::Append(std::string_view text) {
  QString converted = QString::fromUtf8(text.data(), qsizetype(text.size()));
  converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QTextCursor cursor = textCursor();
  // Moving to the end also drops the user's selection, which insertText would otherwise replace.
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(converted);
  setTextCursor(cursor);
  ensureCursorVisible();
}

int StatusBox::LineCount() const { return document()->blockCount(); }

void StatusBox::ClearAll() { clear(); }
