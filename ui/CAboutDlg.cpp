/*
 * Builds a fixed-size box from dialog units of its own font, so the font must be set before the
 * units are measured; OK closes it through accept.
 */
#include "ui/CAboutDlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "ui/DialogUnits.h"
#include "ui/Resources.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setFont(DialogFont());
  setWindowTitle(QCoreApplication::translate("CAboutDlg", "fyx.exeのﾊﾞｰｼﾞｮﾝ情報"));
  const DialogUnits du(font());
  setFixedSize(du.X(235), du.Y(63));

  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(32, 32));
  icon->setGeometry(du.Rect(17, 20, 20, 20));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* name = new QLabel(QStringLiteral("FYX.EXE Version 1.0.1.6"), this);
  name->setTextFormat(Qt::PlainText);
  QRect r = du.Rect(55, 10, 70, 8);
  const int line = name->fontMetrics().height();
  // Grows the box around its centre when the font's line is taller: 12 pixels against a line of 15
  // moves the top up 1 and the bottom down 2.
  if (r.height() < line) r.adjust(0, -(line - r.height()) / 2, 0, (line - r.height() + 1) / 2);
  r.setWidth(qMax(r.width(), name->sizeHint().width()));
  name->setGeometry(r);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du.Rect(178, 7, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setFocus();
}
