// Draws the demo provider's three dashboard pictures (736 x 568 PNG).
// Built and run by hand when a picture changes:
//   g++ -std=c++20 -fPIC make_pictures.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/mp
//   QT_QPA_PLATFORM=offscreen /tmp/mp pic
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Paints three fixed-size pictures in memory and saves them as numbered PNG files in a chosen
// folder. Each picture function makes its own image and painter, and calls the background first,
// because that fill covers every pixel of an image whose memory starts uninitialised. Shapes
// follow, then three centred lines of text in the lower part. The helpers share the painter and
// leave their pen and brush changed, so a caller sets both again before drawing its own shapes.
const QSize kSize(736, 568);

// The gradient runs from corner to corner. The two circles are nearly transparent (alpha 18 of
// 255) and reach past the edges, where the painter clips them: the first spans x 400 to 840 on a
// 736 wide image.
void background(QPainter& p, QColor top, QColor bottom) {
    QLinearGradient g(0, 0, kSize.width(), kSize.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(QRect(QPoint(0, 0), kSize), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 18));
    p.drawEllipse(QPoint(620, 80), 220, 220);
    p.drawEllipse(QPoint(80, 520), 160, 160);
}

// The boxes leave 40 pixels free on either side (40 + 656 = 696 of 736) and stack without overlap,
// at y 360 to 430, 430 to 470 and 480 to 520. Artwork should end above 360.
void texts(QPainter& p, const QString& persian, const QString& english, const QString& line) {
    QFont title("Noto Sans Arabic");
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(40, 360, 656, 70), Qt::AlignCenter, persian);
    QFont sub("Noto Sans");
    sub.setPixelSize(24);
    p.setFont(sub);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRect(40, 430, 656, 40), Qt::AlignCenter, english);
    QFont small("Noto Sans Arabic");
    small.setPixelSize(18);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 190));
    p.drawText(QRect(40, 480, 656, 40), Qt::AlignCenter, line);
}

QPainterPath cloud(QPointF c, double s) {
    QPainterPath path;
    // The parts overlap; the default odd-even rule would leave holes where two of them meet.
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(c + QPointF(-70 * s, 0), 55 * s, 45 * s);
    path.addEllipse(c + QPointF(0, -30 * s), 70 * s, 65 * s);
    path.addEllipse(c + QPointF(75 * s, 5 * s), 55 * s, 45 * s);
    path.addRoundedRect(QRectF(c + QPointF(-120 * s, 0), QSizeF(250 * s, 50 * s)), 25 * s, 25 * s);
    return path;
}

// `from` and `to` must differ, since their distance is a divisor. The head reaches 18 pixels
// beyond `to`: from (368, 260) to (368, 150), d is (0, -1) and n is (1, 0), so the tip is at (368,
// 132) and the base corners at (394, 160) and (342, 160).
void arrow(QPainter& p, QPointF from, QPointF to, QColor color) {
    p.setPen(QPen(color, 16, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    const QPointF d = (to - from) / std::hypot((to - from).x(), (to - from).y());
    const QPointF n(-d.y(), d.x());
    QPolygonF head;
    head << to + d * 18 << to - d * 10 + n * 26 << to - d * 10 - n * 26;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(head);
}

// The top right corner is cut off by 18 pixels. The bars end 64 pixels below the top, so `r` must
// be taller than that.
void file(QPainter& p, QRectF r, QColor color) {
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - 18, r.top());
    path.lineTo(r.right(), r.top() + 18);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
    p.setBrush(QColor(255, 255, 255, 150));
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(r.left() + 10, r.top() + 30 + i * 14, r.width() - 20, 6), 3, 3);
}

QImage upload() {
    QImage img(kSize, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    background(p, QColor("#1f5fbf"), QColor("#3aa0e8"));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(cloud(QPointF(368, 170), 1.15));
    arrow(p, QPointF(368, 260), QPointF(368, 150), QColor("#1f5fbf"));
    file(p, QRectF(150, 210, 70, 90), QColor("#ffd36b"));
    file(p, QRectF(516, 210, 70, 90), QColor("#8fe3b0"));
    texts(p,
          QString::fromUtf8("فایل‌های خود را به فضای ابری بفرستید"),
          "Send your files to your cloud storage",
          QString::fromUtf8("انتخاب کنید یا بکشید و رها کنید"));
    return img;
}

QImage autosend() {
    QImage img(kSize, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    background(p, QColor("#13806b"), QColor("#38c19a"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#ffd36b"));
    p.drawRoundedRect(QRectF(250, 110, 80, 36), 10, 10);
    // Overlaps the tab above by 18 pixels, which hides the tab's rounded lower corners.
    p.drawRoundedRect(QRectF(250, 128, 236, 170), 16, 16);
    p.setPen(QPen(Qt::white, 14, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counterclockwise from three o'clock: the arc goes from
    // 30 to 310 degrees and leaves a gap on the right, with the arrowhead at its upper end.
    p.drawArc(QRectF(318, 160, 100, 100), 30 * 16, 280 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(404, 150), QPointF(432, 168), QPointF(400, 184)}));
    texts(
        p, QString::fromUtf8("ارسال خودکار پوشه شما"), "Your folder, sent automatically",
        QString::fromUtf8(
            "فایل‌های تازه و تغییر یافته در پس‌زمینه ارسال "
            "می‌شوند"));
    return img;
}

QImage download() {
    QImage img(kSize, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    background(p, QColor("#5b3cc4"), QColor("#9b6ef0"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRoundedRect(QRectF(200, 90, 336, 220), 18, 18);
    const QColor rows[] = {QColor("#ffd36b"), QColor("#8fc7ff"), QColor("#8fe3b0"),
                           QColor("#ffb0b0")};
    // Rows are 48 pixels apart and their bars shrink by 25: widths 200, 175, 150, 125. The last
    // square ends at y 286, inside the panel's bottom at 310.
    for (int i = 0; i < 4; ++i) {
        p.setBrush(rows[i]);
        p.drawRoundedRect(QRectF(225, 112 + i * 48, 30, 30), 6, 6);
        p.setBrush(QColor("#d9d2f5"));
        p.drawRoundedRect(QRectF(270, 122 + i * 48, 200 - i * 25, 10), 5, 5);
    }
    arrow(p, QPointF(570, 150), QPointF(570, 290), QColor("#ffffff"));
    texts(p, QString::fromUtf8("پوشه‌ها را مرور و دریافت کنید"),
          "Browse your bucket and download",
          QString::fromUtf8(
              "تاریخ‌ها به تقویم شمسی نمایش داده می‌شوند"));
    return img;
}

} // namespace

int main(int argc, char** argv) {
    // Must exist before any text is drawn, as Qt's fonts need it.
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Stops at the first picture that cannot be saved and exits with 1; save() does not create a
    // missing folder.
    return upload().save(dir + "/1.png") && autosend().save(dir + "/2.png") &&
                   download().save(dir + "/3.png")
               ? 0
               : 1;
}
