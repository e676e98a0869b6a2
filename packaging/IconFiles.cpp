// Build tool: the program's icon, drawn as a 32 x 32 XPM, written as the files that icon themes
// want: a PNG at each size asked for and an SVG, all drawn from the same pixels, so that every
// size shows the one drawing.
//
//   IconFiles DIR SIZE...   writes DIR/SIZE.png for each size, and DIR/rs232tavrel.svg
#include "window/RS232Tavrel.xpm"

#include <QFile>
#include <QImage>
#include <QPainter>

namespace {

bool WritePng(const QImage& icon, int size, const QString& path) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal scale = qreal(size) / icon.width();
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            painter.fillRect(QRectF(x * scale, y * scale, scale, scale), icon.pixelColor(x, y));
        }
    }
    painter.end();
    return image.save(path, "PNG");
}

// One rectangle for each run of a colour along a row.
bool WriteSvg(const QImage& icon, const QString& path) {
    QByteArray svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                                    "height=\"%2\" viewBox=\"0 0 %1 %2\" "
                                    "shape-rendering=\"crispEdges\">\n")
                         .arg(icon.width())
                         .arg(icon.height())
                         .toUtf8();
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width();) {
            const QColor color = icon.pixelColor(x, y);
            int end = x + 1;
            while (end < icon.width() && icon.pixelColor(end, y) == color) {
                ++end;
            }
            if (color.alpha() != 0) {
                svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"1\" "
                                      "fill=\"%4\"/>\n")
                           .arg(x)
                           .arg(y)
                           .arg(end - x)
                           .arg(color.name())
                           .toUtf8();
            }
            x = end;
        }
    }
    svg += "</svg>\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(svg) == svg.size();
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        return 2;
    }
    const QImage icon = QImage(RS232Tavrel_xpm).convertToFormat(QImage::Format_ARGB32);
    const QString dir = argv[1];
    bool written = WriteSvg(icon, dir + "/rs232tavrel.svg");
    for (int arg = 2; arg < argc; ++arg) {
        written =
            WritePng(icon, QString(argv[arg]).toInt(), dir + "/" + argv[arg] + ".png") && written;
    }
    return written ? 0 : 1;
}
