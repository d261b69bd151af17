// Draws the window's own pictures (top bar, side menu, indicator, buttons, the
// home page's built-in picture) into PNG files. Build the target make_pictures
// and run it with this folder as its argument when a picture is changed.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <functional>

namespace {

// Paints a fixed set of pictures with QPainter and writes each one as a PNG into g_folder. main
// sets that folder first, because save reads it, then runs the groups for menu, top bar, pages and
// home in turn. A group hands save a size and a drawing lambda; save owns the image and the
// painter, so no painter state passes from one picture to the next. Pens, arrow heads and the
// cloud come from small shared helpers, and the 38-unit menu glyphs are used again on the home
// picture.
QString g_folder;

const QColor kNavy(0x0d, 0x2c, 0x54);
const QColor kNavyDeep(0x08, 0x1d, 0x3a);
const QColor kBlue(0x1e, 0x6f, 0xd9);
const QColor kAccent(0x2f, 0x9b, 0xe0);
const QColor kGlyph(0xd5, 0xe1, 0xf2);
const QColor kGreen(0x3d, 0xdc, 0x84);
const QColor kRed(0xff, 0x6b, 0x6b);

// The image starts fully transparent, so whatever draw leaves unpainted stays see-through in the
// PNG. The painter arrives with antialiasing on and otherwise Qt's defaults, in particular no
// brush.
void save(const QString& name, int width, int height, const std::function<void(QPainter&)>& draw) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter);
    // The painter must let go of the image before it is written; it would otherwise stay active
    // until the end of the function.
    painter.end();
    image.save(g_folder + u'/' + name + QStringLiteral(".png"));
}

// Round caps and joins let separately drawn strokes, such as the two halves of an arrow head, meet
// without a notch.
QPen line(const QColor& color, qreal width = 2.0) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Sized in pixels, not points, so the text keeps its place in the picture whatever the screen's
// resolution.
QFont persian(int pixels, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans Arabic"), QStringLiteral("Noto Sans")});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Draws two strokes from the tip backwards, each 0.55 radians off the direction `angle`, with the
// caller's pen. Since y grows downwards, -M_PI / 2 points up: tip (19,10) with size 7 gives
// strokes ending near (15.3,16) and (22.7,16).
void arrowHead(QPainter& p, QPointF tip, qreal angle, qreal size) {
    const qreal spread = 0.55;
    p.drawLine(tip,
               tip - QPointF(size * std::cos(angle - spread), size * std::sin(angle - spread)));
    p.drawLine(tip,
               tip - QPointF(size * std::cos(angle + spread), size * std::sin(angle + spread)));
}

// Adds the cloud in its own units around `origin`; `scale` applies to offsets and radii alike. It
// reaches from -42 to 41 across and from -38 to 11 down, so `origin` lies below the middle of its
// height.
void cloud(QPainterPath& path, QPointF origin, qreal scale) {
    const auto at = [&](qreal x, qreal y) { return origin + QPointF(x, y) * scale; };
    // The parts overlap: their union is the cloud.
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(at(-26, -8), 16 * scale, 16 * scale);
    path.addEllipse(at(0, -16), 22 * scale, 22 * scale);
    path.addEllipse(at(26, -4), 15 * scale, 15 * scale);
    // The flat base: its ends line up with the outer circles (-26 - 16 = -42 and 26 + 15 = 41),
    // and a radius of half its height of 15 makes them round.
    path.addRoundedRect(QRectF(at(-42, -4), at(41, 11)), 7.5 * scale, 7.5 * scale);
}

// The ten side-menu glyphs on a 38 x 38 field, in `c`.
void menuGlyph(QPainter& p, int number, const QColor& c) {
    // Pen and brush are set anew because a caller may come with a gradient brush that would fill
    // the outlines. Some glyphs end with no pen and a solid brush, so a caller must set its own
    // again afterwards.
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    switch (number) {
    case 1: // dashboard
        // Columns and rows start at 10.5 and 20.5 and are 7 wide, so the four tiles span 10.5 to
        // 27.5, centred on 19.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawRoundedRect(QRectF(10.5 + col * 10, 10.5 + row * 10, 7, 7), 1.5, 1.5);
        break;
    case 2: { // home
        p.drawPolyline(QPolygonF{{9, 19}, {19, 10}, {29, 19}});
        p.drawPolyline(QPolygonF{{12.5, 17}, {12.5, 28.5}, {25.5, 28.5}, {25.5, 17}});
        p.drawRect(QRectF(17, 22, 4, 6.5));
        break;
    }
    case 3: // upload
        p.drawLine(QPointF(19, 25), QPointF(19, 10));
        arrowHead(p, {19, 10}, -M_PI / 2, 7);
        p.drawPolyline(QPolygonF{{10, 24}, {10, 28.5}, {28, 28.5}, {28, 24}});
        break;
    case 4: { // automatic sending
        const QRectF ring(10, 10, 18, 18);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arcs run from 30 to 170 and from 210 to 350 degrees, which leaves a gap of 40
        // degrees at either side.
        p.drawArc(ring, 30 * 16, 140 * 16);
        p.drawArc(ring, 210 * 16, 140 * 16);
        // The tip lies on the ring at about 150 degrees. The next arrow is this one turned by half
        // a circle about (19,19): both its tip and its angle follow from that, so change the two
        // together.
        arrowHead(p, {11.2, 14.5}, M_PI * 0.62, 5);
        arrowHead(p, {26.8, 23.5}, -M_PI * 0.38, 5);
        break;
    }
    case 5: // download
        p.drawLine(QPointF(19, 10), QPointF(19, 24));
        arrowHead(p, {19, 24}, M_PI / 2, 7);
        p.drawPolyline(QPolygonF{{10, 24}, {10, 28.5}, {28, 28.5}, {28, 24}});
        break;
    case 6: // report
        p.drawRoundedRect(QRectF(11.5, 9.5, 15, 19), 2, 2);
        p.drawLine(QPointF(15.5, 24.5), QPointF(15.5, 20));
        p.drawLine(QPointF(19, 24.5), QPointF(19, 15));
        p.drawLine(QPointF(22.5, 24.5), QPointF(22.5, 18));
        break;
    case 7: { // help
        p.drawEllipse(QPointF(19, 19), 9.5, 9.5);
        QPainterPath mark;
        mark.moveTo(15.8, 16.2);
        mark.cubicTo(15.8, 12.0, 22.4, 12.0, 22.4, 16.0);
        mark.cubicTo(22.4, 18.6, 19.0, 18.8, 19.0, 21.2);
        p.drawPath(mark);
        // The dot is filled without a pen; a stroke of width 2 would add 1 to its radius of 1.4.
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(19, 24.6), 1.4, 1.4);
        break;
    }
    case 8: { // settings
        QPainterPath gear;
        const int teeth = 8;
        // Sixteen steps of 22.5 degrees alternate between tooth tops at radius 10 and gaps at 7.6.
        // A step adds one flat edge from a to b, about 10.2 degrees to both sides of its angle:
        // step 0 runs from -10.2 to 10.2, step 1 from 12.3 to 32.7, and the short line between
        // them is the tooth's flank.
        for (int k = 0; k < teeth * 2; ++k) {
            const qreal angle = k * M_PI / teeth;
            const qreal radius = (k % 2 == 0) ? 10.0 : 7.6;
            const qreal half = M_PI / teeth / 2.2;
            const QPointF a(19 + radius * std::cos(angle - half),
                            19 + radius * std::sin(angle - half));
            const QPointF b(19 + radius * std::cos(angle + half),
                            19 + radius * std::sin(angle + half));
            // The first point has to be a moveTo, or the outline would begin with a line from
            // (0,0).
            if (k == 0)
                gear.moveTo(a);
            else
                gear.lineTo(a);
            gear.lineTo(b);
        }
        gear.closeSubpath();
        p.drawPath(gear);
        p.drawEllipse(QPointF(19, 19), 3.2, 3.2);
        break;
    }
    case 9: // purchase
        p.drawPolyline(QPolygonF{{8.5, 11}, {12, 11}, {15, 24}, {27, 24}, {29, 15}, {13.2, 15}});
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(16.5, 28), 1.8, 1.8);
        p.drawEllipse(QPointF(25, 28), 1.8, 1.8);
        break;
    case 10: // terms
        p.drawPolygon(QPolygonF{{11.5, 9.5}, {22, 9.5}, {26.5, 14}, {26.5, 28.5}, {11.5, 28.5}});
        p.drawLine(QPointF(15.5, 17), QPointF(22.5, 17));
        p.drawLine(QPointF(15.5, 21), QPointF(22.5, 21));
        p.drawLine(QPointF(15.5, 25), QPointF(20, 25));
        break;
    // A number outside 1 to 10 draws nothing, though pen and brush have been set by then.
    default:
        break;
    }
}

// Writes two pictures for a glyph, menu_N on a transparent ground and menu_N_on in white on a
// gradient tile, from the same drawing, so the two cannot drift apart.
void menuPictures() {
    for (int number = 1; number <= 10; ++number) {
        save(QStringLiteral("menu_%1").arg(number), 38, 38,
             [number](QPainter& p) { menuGlyph(p, number, kGlyph); });
        save(QStringLiteral("menu_%1_on").arg(number), 38, 38, [number](QPainter& p) {
            QLinearGradient fill(0, 0, 0, 38);
            fill.setColorAt(0, kAccent.lighter(112));
            fill.setColorAt(1, kBlue);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(1, 1, 36, 36), 9, 9);
            // Drawn after the tile so that it lies on top; menuGlyph clears the gradient brush
            // itself.
            menuGlyph(p, number, Qt::white);
        });
    }
    save(QStringLiteral("menu_background"), 200, 568, [](QPainter& p) {
        QLinearGradient fill(0, 0, 0, 568);
        fill.setColorAt(0, kNavy);
        fill.setColorAt(1, kNavyDeep);
        p.fillRect(QRect(0, 0, 200, 568), fill);
    });
    // A line one pixel high in the middle row of eleven, with five clear rows above and below. It
    // fades in over the first 30 pixels and out over the last 30 (0.2 and 0.8 of 150).
    save(QStringLiteral("separator"), 150, 11, [](QPainter& p) {
        QLinearGradient fill(0, 0, 150, 0);
        fill.setColorAt(0, QColor(255, 255, 255, 0));
        fill.setColorAt(0.2, QColor(255, 255, 255, 70));
        fill.setColorAt(0.8, QColor(255, 255, 255, 70));
        fill.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(QRectF(0, 5, 150, 1), fill);
    });
}

void topBarPictures() {
    // The width of 936 is the menu background's 200 plus the home picture's 736; a change to one
    // of them concerns the others.
    save(QStringLiteral("topbar"), 936, 80, [](QPainter& p) {
        QLinearGradient fill(0, 0, 936, 0);
        fill.setColorAt(0, kNavyDeep);
        fill.setColorAt(0.55, kNavy);
        fill.setColorAt(1, QColor(0x15, 0x4a, 0x8a));
        p.fillRect(QRect(0, 0, 936, 80), fill);
        QPainterPath wave;
        wave.moveTo(0, 80);
        wave.cubicTo(250, 52, 520, 96, 936, 58);
        wave.lineTo(936, 80);
        wave.closeSubpath();
        p.fillPath(wave, QColor(255, 255, 255, 14));
        // Painted after the wave, so the accent stripe covers the wave's lowest two rows.
        p.fillRect(QRect(0, 78, 936, 2), kAccent);
        // The wordmark, between the version caption and the deletion text.
        QPainterPath mark;
        // At this scale the cloud spans about x 200 to 235, which leaves a small gap before the
        // text box at 242.
        cloud(mark, QPointF(218, 41), 0.42);
        p.fillPath(mark.simplified(), QColor(255, 255, 255, 230));
        p.setPen(Qt::white);
        QFont font = persian(22, true);
        // Replaces the family list only; the pixel size and the bold weight set by persian stay.
        font.setFamilies({QStringLiteral("Noto Sans")});
        p.setFont(font);
        p.drawText(QRectF(242, 20, 200, 40), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Ombrix"));
    });
    save(QStringLiteral("language"), 30, 30, [](QPainter& p) {
        p.setPen(line(Qt::white, 1.6));
        p.drawEllipse(QPointF(15, 15), 11, 11);
        p.drawEllipse(QRectF(10, 4, 10, 22));
        p.drawLine(QPointF(4, 15), QPointF(26, 15));
        // At 5.5 above or below the centre the circle is about 9.5 wide to each side, so lines of
        // 8.5 to each side end just inside it.
        p.drawLine(QPointF(6.5, 9.5), QPointF(23.5, 9.5));
        p.drawLine(QPointF(6.5, 20.5), QPointF(23.5, 20.5));
    });
    // The plug is centred on x + 14, so a caller passes half its picture's width less 14: 1 for a
    // width of 30, 3.5 for 35. Only the pen is set here, so the body takes the brush of the faint
    // disc drawn before it.
    const auto plug = [](QPainter& p, const QColor& c, qreal x) {
        p.setPen(line(c, 2));
        p.drawRoundedRect(QRectF(x + 8, 11, 12, 9), 2.5, 2.5);
        p.drawLine(QPointF(x + 11, 11), QPointF(x + 11, 6));
        p.drawLine(QPointF(x + 17, 11), QPointF(x + 17, 6));
        p.drawLine(QPointF(x + 14, 20), QPointF(x + 14, 26));
    };
    save(QStringLiteral("connect"), 30, 30, [plug](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 30));
        p.drawEllipse(QPointF(15, 15), 14.5, 14.5);
        plug(p, kGreen, 1);
    });
    save(QStringLiteral("disconnect"), 35, 30, [plug](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 30));
        p.drawEllipse(QPointF(17.5, 15), 14.5, 14.5);
        plug(p, Qt::white, 3.5);
        // The red stroke comes last so that it crosses over the plug.
        p.setPen(line(kRed, 2.4));
        p.drawLine(QPointF(8, 6), QPointF(27, 24));
    });
    const auto wifi = [](QPainter& p, const QColor& c) {
        p.setPen(line(c, 2.2));
        // Arcs of radius 5, 10 and 15 share the centre (15,23) of the dot and cover the quarter
        // from 45 to 135 degrees, which opens upwards.
        for (int k = 0; k < 3; ++k) {
            const qreal r = 5 + k * 5;
            p.drawArc(QRectF(15 - r, 23 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(15, 23), 2, 2);
    };
    save(QStringLiteral("online"), 30, 30, [wifi](QPainter& p) { wifi(p, kGreen); });
    save(QStringLiteral("offline"), 30, 30, [wifi](QPainter& p) {
        wifi(p, QColor(0x8a, 0x9b, 0xb4));
        // wifi ends with no pen, so without this line the stroke would not show.
        p.setPen(line(kRed, 2.4));
        p.drawLine(QPointF(5, 5), QPointF(25, 25));
    });
}

void roundedButton(const QString& name, int width, const QColor& top, const QColor& bottom) {
    save(name, width, 42, [=](QPainter& p) {
        QLinearGradient fill(0, 0, 0, 42);
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // Half a pixel is kept free on each side, which leaves the antialiased edge room inside
        // the picture.
        p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, 41), 10, 10);
    });
}

void pagePictures() {
    roundedButton(QStringLiteral("button"), 150, kAccent, kBlue);
    roundedButton(QStringLiteral("button_wide"), 250, kAccent, kBlue);
    roundedButton(QStringLiteral("button_grey"), 150, QColor(0x9a, 0xa7, 0xb8),
                  QColor(0x7b, 0x88, 0x99));
    save(QStringLiteral("field"), 332, 46, [](QPainter& p) {
        p.setPen(QPen(QColor(0xc3, 0xcf, 0xe0), 1));
        p.setBrush(Qt::white);
        // A pen is centred on the outline: with a width of 1 and an inset of 0.5 the border fills
        // exactly the outermost pixels. The drop area follows the same rule with width 2 and inset
        // 1.
        p.drawRoundedRect(QRectF(0.5, 0.5, 331, 45), 10, 10);
    });
    save(QStringLiteral("drop_area"), 510, 419, [](QPainter& p) {
        p.setPen(QPen(QColor(0x8f, 0xb4, 0xe8), 2, Qt::DashLine));
        p.setBrush(QColor(0xea, 0xf2, 0xfd));
        p.drawRoundedRect(QRectF(1, 1, 508, 417), 16, 16);
    });
    // Paints the disc in real pixels and only then scales, so glyphs are drawn in 38 units for
    // either size. At size 30 the factor is about 0.79 and the stroke of 2 comes out near 1.6. The
    // glyph starts with a white pen and no brush.
    const auto circleButton = [](const QString& name, int size, const QColor& c,
                                 const std::function<void(QPainter&)>& glyph) {
        save(name, size, size, [=](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
            p.setPen(line(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            // The divisor must stay floating point; 30 / 38 in integers would be 0 and the glyph
            // would vanish.
            p.scale(size / 38.0, size / 38.0);
            glyph(p);
        });
    };
    circleButton(QStringLiteral("up"), 30, kBlue, [](QPainter& p) {
        p.drawLine(QPointF(19, 27), QPointF(19, 12));
        arrowHead(p, {19, 12}, -M_PI / 2, 7);
    });
    circleButton(QStringLiteral("refresh"), 30, kBlue, [](QPainter& p) {
        // The arc runs from 60 to 340 degrees on a circle of radius 8 around (19,19); the arrow's
        // tip sits at its start, at 60 degrees.
        p.drawArc(QRectF(11, 11, 16, 16), 60 * 16, 280 * 16);
        arrowHead(p, {23, 12.1}, -0.5, 5.5);
    });
    circleButton(QStringLiteral("start"), 38, QColor(0x2e, 0x9d, 0x4f), [](QPainter& p) {
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{{15, 11}, {28, 19}, {15, 27}});
    });
    circleButton(QStringLiteral("stop"), 38, QColor(0xd6, 0x3a, 0x3a), [](QPainter& p) {
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(13, 13, 12, 12), 2, 2);
    });
    // Outline only, with the pen and brush circleButton has set; the second folder picture puts a
    // plus sign on top.
    const auto folder = [](QPainter& p) {
        p.drawPolygon(QPolygonF{{9, 13}, {16, 13}, {18, 15.5}, {29, 15.5}, {29, 27}, {9, 27}});
    };
    circleButton(QStringLiteral("folder_open"), 38, kBlue, folder);
    circleButton(QStringLiteral("folder_choose"), 38, kBlue, [folder](QPainter& p) {
        folder(p);
        p.drawLine(QPointF(19, 18.5), QPointF(19, 24.5));
        p.drawLine(QPointF(16, 21.5), QPointF(22, 21.5));
    });
    save(QStringLiteral("ombrix"), 64, 64, [](QPainter& p) {
        QLinearGradient fill(0, 0, 0, 64);
        fill.setColorAt(0, kBlue);
        fill.setColorAt(1, kNavy);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
        QPainterPath shape;
        // The cloud covers about (6.8,13.2) to (56.6,42.6), inside the rounded tile.
        cloud(shape, QPointF(32, 36), 0.6);
        p.fillPath(shape.simplified(), Qt::white);
    });
}

// The home page's built-in picture, 736 x 568, without a word on it: the page
// draws its title, the three features and the link from the catalog in the
// language of the window, so the ground comes for each reading direction (the
// features' glyphs in their order) and at twice the size for a doubled scale.
// Its link lies where the page's click area is (520,514, 185 x 25). Its right
// and bottom edges are the page's ground colour, so a wider page goes on
// seamlessly.
void homePicture(bool leftToRight, int scale) {
    // Gives home, home_ltr, home@2x and home_ltr@2x; the @2x ending is the one Qt looks for when
    // it needs a doubled picture.
    const QString name = QStringLiteral("home") +
                         (leftToRight ? QStringLiteral("_ltr") : QString()) +
                         (scale > 1 ? QStringLiteral("@%1x").arg(scale) : QString());
    save(name, 736 * scale, 568 * scale, [leftToRight, scale](QPainter& p) {
        // From here on coordinates are in the 736 x 568 field, so both sizes share the same
        // drawing.
        p.scale(scale, scale);
        p.fillRect(QRect(0, 0, 736, 568), kNavy);
        // The radius of 360 is shorter than the 368 units from the centre to the right and the
        // bottom edge, so the glow has reached plain kNavy there. Moving the centre or widening
        // the radius would show a seam on a wider page.
        QRadialGradient glow(QPointF(368, 200), 360);
        glow.setColorAt(0, QColor(0x1c, 0x5a, 0xa6));
        glow.setColorAt(1, kNavy);
        p.fillRect(QRect(0, 0, 736, 568), glow);

        QPainterPath shape;
        cloud(shape, QPointF(368, 170), 2.6);
        shape = shape.simplified();
        p.fillPath(shape, QColor(255, 255, 255, 235));
        p.setPen(line(kBlue, 9));
        // The shaft stops 4 units short of the tip so that its thick round end stays within the
        // arrow head.
        p.drawLine(QPointF(368, 190), QPointF(368, 128));
        arrowHead(p, {368, 124}, -M_PI / 2, 24);

        // Upload, automatic sending, download, in reading order.
        const int glyphs[] = {3, 4, 5};
        for (int k = 0; k < 3; ++k) {
            // The chips start at 118, 296 and 474. Upload (k = 0) takes 118 when reading left to
            // right and 474 when reading right to left.
            const QRectF chip(118 + (leftToRight ? k : 2 - k) * 178, 378, 150, 74);
            p.setPen(QPen(QColor(255, 255, 255, 50), 1));
            p.setBrush(QColor(255, 255, 255, 22));
            p.drawRoundedRect(chip, 14, 14);
            // Saved and restored for each chip, since the translations would otherwise add up.
            p.save();
            // Centres the 38-unit glyph across the chip near its top; the lower part stays free
            // for the page's text.
            p.translate(chip.center().x() - 19, chip.top() + 4);
            menuGlyph(p, glyphs[k], Qt::white);
            p.restore();
        }

        const QRectF link(520, 514, 185, 25);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(link, 12.5, 12.5);
    });
}

} // namespace

// The application object must exist before any text is drawn, because Qt's fonts depend on it.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    // Without an argument the pictures go into the current folder.
    g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    menuPictures();
    topBarPictures();
    pagePictures();
    for (const bool leftToRight : {false, true})
        for (const int scale : {1, 2})
            homePicture(leftToRight, scale);
    return 0;
}
