// Draws the pictures of the windows into a folder: the picture buttons, the
// background, the title strip and the application icon. Run by scripts/draw-images;
// the results are kept in res/images.
//
// The 16-colour pictures use the standard 16-colour palette and are drawn without
// anti-aliasing; the background and the title strip are 24-bit. The icon is the
// monogram FYX in bold navy, outlined in white: by hand at 16 pixels and in crisp
// 16 colours at 32 (the window's own two), and at the other sizes of the icon theme
// anti-aliased from the same letter outlines that make the scalable fyx.svg (crisp
// letters of 24 pixels run together).

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <cstdio>

namespace {

const QColor kBlack(0, 0, 0), kNavy(0, 0, 128), kSilver(192, 192, 192), kBlue(0, 0, 255),
    kWhite(255, 255, 255), kGray(128, 128, 128);

QVector<QRgb> StandardPalette() {
  return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
          qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
          qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
          qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// Reduces an image drawn in palette colours to an indexed 16-colour image; fully
// transparent pixels get a transparent palette entry of their own.
QImage ToSixteenColours(const QImage& image, bool transparent) {
  QVector<QRgb> palette = StandardPalette();
  if (transparent) palette.append(qRgba(0, 0, 0, 0));
  QImage out(image.size(), QImage::Format_Indexed8);
  out.setColorTable(palette);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (transparent && qAlpha(p) < 128) {
        out.setPixel(x, y, 16);
        continue;
      }
      int best = 0;
      int bestDistance = 1 << 30;
      for (int i = 0; i < 16; ++i) {
        const int dr = qRed(p) - qRed(palette[i]), dg = qGreen(p) - qGreen(palette[i]),
                  db = qBlue(p) - qBlue(palette[i]);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
          bestDistance = d;
          best = i;
        }
      }
      out.setPixel(x, y, best);
    }
  }
  return out;
}

QFont Crisp(const char* family, int pixels, int weight = QFont::Normal) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  font.setWeight(QFont::Weight(weight));
  font.setStyleStrategy(QFont::NoAntialias);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

// A face with a one-pixel edge: `light` on top and left, `dark` on bottom and right.
void Edge(QPainter& p, QSize size, QColor light, QColor dark) {
  const int w = size.width(), h = size.height();
  p.setPen(light);
  p.drawLine(0, 0, w - 1, 0);
  p.drawLine(0, 0, 0, h - 1);
  p.setPen(dark);
  p.drawLine(0, h - 1, w - 1, h - 1);
  p.drawLine(w - 1, 0, w - 1, h - 1);
}

enum class State { Up, Down, Disabled };

// A navy picture button with `word` in silver; pressed pictures move the word one
// pixel right and down. `dashes` draws three short dashes instead of the word.
QImage Button(QSize size, const QString& word, const QFont& font, State state, QColor light,
              bool dashes = false) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(kNavy);
  QPainter p(&image);
  if (state == State::Up) {
    Edge(p, size, light, kBlack);
  } else {
    Edge(p, size, kBlack, light);
  }
  const int shift = state == State::Up ? 0 : 1;
  p.setPen(kSilver);
  if (state == State::Disabled) {
    if (dashes) {
      const int cx = size.width() / 2 + shift, cy = size.height() / 2 + shift;
      for (int i = -1; i <= 1; ++i) p.fillRect(cx + i * 9 - 2, cy, 5, 1, kSilver);
    }
  } else {
    p.setFont(font);
    p.drawText(QRect(shift, shift - 1, size.width(), size.height()), Qt::AlignCenter, word);
  }
  p.end();
  return ToSixteenColours(image, false);
}

QImage Background() {
  QImage image(210, 300, QImage::Format_RGB888);
  for (int y = 0; y < 300; ++y) {
    const double t = y / 299.0;
    const QColor top(0, 0, 64), bottom(135, 206, 250);  // dark navy to light sky blue
    const QColor c(int(top.red() + (bottom.red() - top.red()) * t + 0.5),
                   int(top.green() + (bottom.green() - top.green()) * t + 0.5),
                   int(top.blue() + (bottom.blue() - top.blue()) * t + 0.5));
    for (int x = 0; x < 210; ++x) image.setPixelColor(x, y, c);
  }
  return image;
}

QImage TitleStrip() {
  QImage image(150, 22, QImage::Format_RGB888);
  QPainter p(&image);
  QLinearGradient blue(0, 0, 150, 0);
  blue.setColorAt(0, QColor(0, 24, 136));
  blue.setColorAt(1, QColor(64, 140, 230));
  p.fillRect(image.rect(), blue);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont name(QStringLiteral("DejaVu Serif"));
  name.setPixelSize(15);
  QFont version = name;
  version.setPixelSize(11);
  p.setPen(QColor(226, 236, 255));
  p.setFont(name);
  const QFontMetrics nameMetrics(name);
  const int baseline = 16;
  p.drawText(6, baseline, QStringLiteral("FYX.EXE"));
  p.setFont(version);
  p.drawText(6 + nameMetrics.horizontalAdvance(QStringLiteral("FYX.EXE")) + 8, baseline,
             QStringLiteral("ver 1.0"));
  p.end();
  return image;
}

// Rings every navy pixel of `image` with white, `width` pixels wide, on transparency.
void Outline(QImage& image, int width) {
  const QImage mask = image.copy();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(mask.pixel(x, y)) != 0) continue;
      bool near = false;
      for (int dy = -width; dy <= width && !near; ++dy) {
        for (int dx = -width; dx <= width && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          near = nx >= 0 && ny >= 0 && nx < image.width() && ny < image.height() &&
                 qAlpha(mask.pixel(nx, ny)) != 0;
        }
      }
      if (near) image.setPixelColor(x, y, kWhite);
    }
  }
}

// The 16-pixel monogram, drawn by hand: three bold letters of 4 x 8 pixels.
QImage SmallIcon() {
  static const char* const rows[8] = {
      "####.#..#.#..#",
      "##...#..#.#..#",
      "##...####.####",
      "###...##...##.",
      "##....##...##.",
      "##....##..####",
      "##....##..#..#",
      "##....##..#..#",
  };
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 14; ++x) {
      if (rows[y][x] == '#') image.setPixelColor(x + 1, y + 4, kNavy);
    }
  }
  Outline(image, 1);
  return ToSixteenColours(image, true);
}

// The font of the monogram: DejaVu Sans at its boldest, narrowed.
QFont MonogramFont(bool crisp) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setWeight(QFont::Black);
  font.setStretch(80);
  if (crisp) font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

// The crisp monogram of `size` pixels: the three letters in bold navy,
// outlined in white, on transparency.
QImage CrispIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QFont font = MonogramFont(true);
  const QString letters = QStringLiteral("FYX");
  // The largest size whose letters leave room for the outline on both sides.
  int pixels = size * 5 / 8;
  for (; pixels > 8; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).horizontalAdvance(letters) <= size - 5) break;
  }
  const QFontMetrics metrics(font);
  QPainter p(&image);
  p.setFont(font);
  p.setPen(kNavy);
  const int x = (size - metrics.horizontalAdvance(letters)) / 2;
  const int y = (size + metrics.capHeight()) / 2;
  p.drawText(x, y, letters);
  p.end();
  Outline(image, 1);
  return ToSixteenColours(image, true);
}

// The letter outlines of the scalable monogram, on a square of kScalableSide units,
// centred with the room the crisp icons leave: 5 of 32 across, the outline's width
// (kScalableOutline, a thirty-second of the side) on each side at least.
constexpr double kScalableSide = 256;
constexpr double kScalableOutline = kScalableSide / 32;

QPainterPath ScalableLetters() {
  QFont font = MonogramFont(false);
  font.setPixelSize(100);
  QPainterPath path;
  path.addText(0, 0, font, QStringLiteral("FYX"));
  const QRectF box = path.boundingRect();
  const double scale = (kScalableSide - 5 * kScalableSide / 32) / box.width();
  QTransform t;
  t.translate(kScalableSide / 2, kScalableSide / 2);
  t.scale(scale, scale);
  t.translate(-box.center().x(), -box.center().y());
  return t.map(path);
}

// `path` as the d attribute of an SVG path: absolute moves, lines and cubic curves,
// two decimals.
QString SvgPathData(const QPainterPath& path) {
  QString d;
  const auto number = [](double v) { return QString::number(v, 'f', 2); };
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (e.type == QPainterPath::MoveToElement) {
      d += QStringLiteral("M%1 %2").arg(number(e.x), number(e.y));
    } else if (e.type == QPainterPath::LineToElement) {
      d += QStringLiteral("L%1 %2").arg(number(e.x), number(e.y));
    } else if (e.type == QPainterPath::CurveToElement && i + 2 < path.elementCount()) {
      const QPainterPath::Element c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
      d += QStringLiteral("C%1 %2 %3 %4 %5 %6")
               .arg(number(e.x), number(e.y), number(c2.x), number(c2.y), number(end.x), number(end.y));
      i += 2;
    }
  }
  return d + QLatin1Char('Z');
}

// The scalable icon: the letters drawn twice, first as a white stroke twice the
// outline's width (half of it then lies under the letters), then filled in navy.
QByteArray ScalableIcon() {
  const QString d = SvgPathData(ScalableLetters());
  const QString side = QString::number(kScalableSide), stroke = QString::number(2 * kScalableOutline);
  QString svg;
  svg += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%1\" height=\"%1\" "
                        "viewBox=\"0 0 %1 %1\">\n").arg(side);
  svg += QStringLiteral("  <title>FYX</title>\n");
  svg += QStringLiteral("  <path fill=\"#ffffff\" stroke=\"#ffffff\" stroke-width=\"%1\" stroke-linejoin=\"round\" "
                        "fill-rule=\"nonzero\" d=\"%2\"/>\n").arg(stroke, d);
  svg += QStringLiteral("  <path fill=\"#000080\" fill-rule=\"nonzero\" d=\"%1\"/>\n").arg(d);
  svg += QStringLiteral("</svg>\n");
  return svg.toUtf8();
}

// The scalable icon drawn anti-aliased at `size` pixels, as ScalableIcon draws it.
QImage SmoothIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kScalableSide, size / kScalableSide);
  const QPainterPath letters = ScalableLetters();
  QPen outline(kWhite, 2 * kScalableOutline);
  outline.setJoinStyle(Qt::RoundJoin);
  p.setPen(outline);
  p.setBrush(kWhite);
  p.drawPath(letters);
  p.setPen(Qt::NoPen);
  p.setBrush(kNavy);
  p.drawPath(letters);
  p.end();
  return image;
}

bool SaveBytes(const QByteArray& bytes, const QDir& dir, const char* name) {
  QSaveFile file(dir.filePath(QString::fromLatin1(name)));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    std::fprintf(stderr, "draw-images: cannot write %s\n", qPrintable(file.fileName()));
    return false;
  }
  return true;
}

bool Save(const QImage& image, const QDir& dir, const char* name) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "draw-images: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  dir.mkpath(QStringLiteral("."));

  const QFont word = Crisp("DejaVu Sans", 12, QFont::Bold);
  const QSize wide(85, 21);
  const QFont serif = Crisp("DejaVu Serif", 9);
  QFont letters = Crisp("DejaVu Sans", 9, QFont::Bold);
  letters.setStretch(QFont::Condensed);
  bool ok = true;
  ok &= Save(Button(wide, QStringLiteral("connect"), word, State::Up, kSilver), dir, "CONNECTU.png");
  ok &= Save(Button(wide, QStringLiteral("connect"), word, State::Down, kSilver), dir, "CONNECTD.png");
  ok &= Save(Button(wide, QString(), word, State::Disabled, kSilver, true), dir, "CONNECTX.png");
  ok &= Save(Button(wide, QStringLiteral("disconnect"), word, State::Up, kSilver), dir, "DISCONNECTU.png");
  ok &= Save(Button(wide, QStringLiteral("disconnect"), word, State::Down, kSilver), dir, "DISCONNECTD.png");
  ok &= Save(Button(wide, QString(), word, State::Disabled, kSilver), dir, "DISCONNECTX.png");
  ok &= Save(Button(QSize(21, 21), QStringLiteral("A.S."), letters, State::Up, kBlue), dir, "AU.png");
  ok &= Save(Button(QSize(21, 21), QStringLiteral("A.S."), letters, State::Down, kBlue), dir, "AD.png");
  ok &= Save(Button(QSize(177, 12), QStringLiteral("clear one buffer"), serif, State::Up, kBlue), dir, "BCU.png");
  ok &= Save(Button(QSize(177, 12), QStringLiteral("clear one buffer"), serif, State::Down, kBlue), dir, "BCD.png");
  ok &= Save(Background(), dir, "background.png");
  ok &= Save(TitleStrip(), dir, "title.png");
  ok &= Save(SmallIcon(), dir, "fyx-16.png");
  ok &= Save(CrispIcon(32), dir, "fyx-32.png");
  for (int size : {24, 48, 64, 128, 256}) {
    ok &= Save(SmoothIcon(size), dir, QStringLiteral("fyx-%1.png").arg(size).toLatin1().constData());
  }
  ok &= SaveBytes(ScalableIcon(), dir, "fyx.svg");
  return ok ? 0 : 1;
}
