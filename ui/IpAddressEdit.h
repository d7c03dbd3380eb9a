#pragma once
// The address field of the call window: four fields of 0..255 in one frame,
// separated by dots. "." in a field that is not empty moves on to the next field,
// as does a third digit; a "." typed right after a third digit has moved on does
// nothing, so a whole dotted address typed over another gives that address. A
// value above 255 becomes 255; a pasted dotted address fills the fields.

#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

class IpAddressEdit : public QWidget {
  Q_OBJECT

 public:
  explicit IpAddressEdit(QWidget* parent = nullptr);

  // Field i (0 = leftmost) as a number; a blank field reads as 0.
  int Field(int i) const;
  // The four fields packed a.b.c.d -> a in bits 31..24 ... d in bits 7..0.
  uint32_t Address() const;
  // Shows the packed address in all four fields.
  void SetAddress(uint32_t packed);
  // Empties all four fields.
  void Clear();
  // True when every field is blank.
  bool IsBlank() const;

  // The editor of field i, for focus handling and tests.
  QLineEdit* Editor(int i) const { return fields_[i]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnEdited(int i);
  void MoveTo(int i, bool selectAll);
  // Ctrl+V in field i: a dotted address fills the fields from i on; one number goes
  // into field i; anything else is ignored.
  void PasteAt(int i);
  int IndexOf(QObject* editor) const;

  std::array<QLineEdit*, 4> fields_{};
  // The field a third digit has just moved on to, until the next key other than a
  // modifier, a click or the focus leaving it; -1 when none.
  int movedOnTo_ = -1;
};
