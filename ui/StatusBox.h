#pragma once
// The status box of the call window: a read-only multi-line text that always
// shows its newest line. Dark blue text on white.

#include <QPlainTextEdit>
#include <string_view>

class StatusBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit StatusBox(QWidget* parent = nullptr);

  // Appends UTF-8 `text` at the end; each "\r\n" is a line break. Scrolls the
  // end into view.
  void Append(std::string_view text);
  // The number of lines the box holds, counted by line breaks: the text after the
  // last line break (maybe empty) is one more line, so an empty box holds 1.
  int LineCount() const;
  // Empties the box.
  void ClearAll();
  // The whole text, with "\n" for each line break.
  QString Text() const { return toPlainText(); }
};
