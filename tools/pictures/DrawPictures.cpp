// Draws the window's pictures at their design sizes and saves them as PNG files into the folder
// given as the one argument. The saved files are kept in the source tree and compiled into the
// program as resources; run this again only to change a picture:
//   QT_QPA_PLATFORM=offscreen draw_pictures ui/pictures
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// The fill is needed because an image made from a size alone starts with undefined pixels. The
// pictures rely on a clear background around their shapes.
QImage Blank(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Render hints belong to the painter and not to the image, so each picture calls this on its own
// new painter before drawing.
void Prepare(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The program's name in light grey italic lettering, 100 x 16.
QImage Title() {
    QImage image = Blank(100, 16);
    QPainter painter(&image);
    Prepare(painter);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setItalic(true);
    font.setBold(true);
    font.setLetterSpacing(QFont::PercentageSpacing, 96);
    // Tries sizes from 16 pixels down and stops at the first that is at most 98 wide and 17 high,
    // since letter widths depend on the installed font. If none fits, the font keeps 9, the last
    // size tried.
    int pixels = 16;
    for (; pixels > 8; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).horizontalAdvance(QStringLiteral("MidiTronkel")) <= 98 &&
            QFontMetricsF(font).height() <= 17) {
            break;
        }
    }
    painter.setFont(font);
    QLinearGradient ink(0, 0, 0, 16);
    ink.setColorAt(0, QColor(0xF2, 0xF2, 0xF2));
    ink.setColorAt(1, QColor(0xB4, 0xB4, 0xB4));
    painter.setPen(QPen(QBrush(ink), 1));
    painter.drawText(QRectF(0, 0, 100, 16), Qt::AlignCenter, QStringLiteral("MidiTronkel"));
    return image;
}

// A round grey button; the caller draws its white symbol on top.
void RoundButtonFace(QPainter& painter, int size) {
    // The inset of one pixel leaves room for the smoothed edge. A size of 32 gives an outer circle
    // of 30 and, two pixels further in on each side, a face of 26, which leaves a rim two pixels
    // wide.
    const QRectF outer(1, 1, size - 2, size - 2);
    QLinearGradient rim(outer.topLeft(), outer.bottomLeft());
    rim.setColorAt(0, QColor(0x9A, 0x9A, 0x9A));
    rim.setColorAt(1, QColor(0x2A, 0x2A, 0x2A));
    painter.setPen(Qt::NoPen);
    painter.setBrush(rim);
    painter.drawEllipse(outer);
    const QRectF inner = outer.adjusted(2, 2, -2, -2);
    QLinearGradient face(inner.topLeft(), inner.bottomLeft());
    face.setColorAt(0, QColor(0x6E, 0x6E, 0x6E));
    face.setColorAt(0.5, QColor(0x4A, 0x4A, 0x4A));
    face.setColorAt(1, QColor(0x38, 0x38, 0x38));
    painter.setBrush(face);
    painter.drawEllipse(inner);
    // Gloss on the upper half.
    QLinearGradient gloss(inner.topLeft(), QPointF(inner.left(), inner.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    // The gloss ellipse reaches a little below the middle, to about 18.3 for a size of 32. The
    // gradient is already fully transparent at 16, so its lower edge does not show.
    painter.setBrush(gloss);
    painter.drawEllipse(
        QRectF(inner.left() + 3, inner.top() + 1, inner.width() - 6, inner.height() * 0.55));
}

QImage PlayButton() {
    QImage image = Blank(32, 32);
    QPainter painter(&image);
    Prepare(painter);
    RoundButtonFace(painter, 32);
    // The corners average to about (16.2, 16), close to the button's centre at 16. Centring the
    // triangle by its outline instead would make it look too far left.
    QPainterPath triangle;
    triangle.moveTo(12.5, 9.5);
    triangle.lineTo(23.5, 16);
    triangle.lineTo(12.5, 22.5);
    triangle.closeSubpath();
    painter.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(triangle);
    return image;
}

QImage StopButton() {
    QImage image = Blank(32, 32);
    QPainter painter(&image);
    Prepare(painter);
    RoundButtonFace(painter, 32);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // Runs from 11 to 21 both ways, so it is centred on 16.
    painter.drawRoundedRect(QRectF(11, 11, 10, 10), 1.2, 1.2);
    return image;
}

// An LED of 27 x 26: a dome with a highlight at the upper left.
QImage Led(bool lit) {
    QImage image = Blank(27, 26);
    QPainter painter(&image);
    Prepare(painter);
    const QPointF centre(13.5, 13);
    // The halo goes down first so that the dome covers its middle. Its colour begins to fade at
    // 0.55 of 13.5, about 7.4, which lies under the dome's radius of 8.5, so the glow seems to
    // come out from behind the rim.
    if (lit) {
        QRadialGradient halo(centre, 13.5);
        halo.setColorAt(0.55, QColor(255, 40, 20, 150));
        halo.setColorAt(1.0, QColor(255, 40, 20, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(centre, 13.5, 13);
    }
    const qreal radius = 8.5;
    painter.setPen(QPen(lit ? QColor(0x70, 0x08, 0x00) : QColor(0x55, 0x55, 0x55), 1));
    // The gradient's centre sits up and to the left to suggest light from there. Its radius of
    // 11.9 nearly equals the distance to the far lower right rim, about 12, so the darkest colour
    // falls there.
    QRadialGradient dome(centre + QPointF(-2.5, -2.5), radius * 1.4);
    if (lit) {
        dome.setColorAt(0, QColor(0xFF, 0xC8, 0xB0));
        dome.setColorAt(0.35, QColor(0xFF, 0x30, 0x18));
        dome.setColorAt(1, QColor(0xA0, 0x08, 0x00));
    } else {
        dome.setColorAt(0, QColor(0xE8, 0xE8, 0xE8));
        dome.setColorAt(0.45, QColor(0xA8, 0xA8, 0xA8));
        dome.setColorAt(1, QColor(0x70, 0x70, 0x70));
    }
    painter.setBrush(dome);
    painter.drawEllipse(centre, radius, radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, lit ? 200 : 170));
    painter.drawEllipse(centre + QPointF(-3.2, -3.4), 2.6, 1.8);
    return image;
}

// A glossy grey rounded button that says "Donate", 304 x 125.
QImage DonateButton() {
    QImage image = Blank(304, 125);
    QPainter painter(&image);
    Prepare(painter);
    // Leaves 4 pixels at each side and 8 above and below in the 304 x 125 image. The corner radius
    // of 54 is nearly half the height of 109, which makes the ends almost half circles; the face
    // inside, 99 high with a radius of 49, follows the same shape.
    const QRectF body(4, 8, 296, 109);
    QLinearGradient rim(body.topLeft(), body.bottomLeft());
    rim.setColorAt(0, QColor(0xC8, 0xC8, 0xC8));
    rim.setColorAt(1, QColor(0x50, 0x50, 0x50));
    painter.setPen(Qt::NoPen);
    painter.setBrush(rim);
    painter.drawRoundedRect(body, 54, 54);
    const QRectF face = body.adjusted(5, 5, -5, -5);
    QLinearGradient fill(face.topLeft(), face.bottomLeft());
    fill.setColorAt(0, QColor(0xA4, 0xA4, 0xA4));
    fill.setColorAt(0.5, QColor(0x80, 0x80, 0x80));
    // Two stops only 0.01 apart make a sharp break in the middle instead of a smooth fade, which
    // gives the glassy look.
    fill.setColorAt(0.51, QColor(0x6C, 0x6C, 0x6C));
    fill.setColorAt(1, QColor(0x5A, 0x5A, 0x5A));
    painter.setBrush(fill);
    painter.drawRoundedRect(face, 49, 49);
    QLinearGradient gloss(face.topLeft(), QPointF(face.left(), face.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 110));
    gloss.setColorAt(1, QColor(255, 255, 255, 10));
    painter.setBrush(gloss);
    painter.drawRoundedRect(
        QRectF(face.left() + 18, face.top() + 3, face.width() - 36, face.height() * 0.46), 38, 38);

    // A heart ahead of the word.
    QPainterPath heart;
    const QPointF h(66, 66);
    // Starts at the lower tip, runs up the left side to the notch and back down the right. The
    // right curve mirrors the left, with the sign of x turned and the control points in reverse
    // order, so a change to one side needs the same change to the other.
    heart.moveTo(h + QPointF(0, 20));
    heart.cubicTo(h + QPointF(-30, -2), h + QPointF(-16, -28), h + QPointF(0, -12));
    heart.cubicTo(h + QPointF(16, -28), h + QPointF(30, -2), h + QPointF(0, 20));
    QLinearGradient red(h + QPointF(0, -22), h + QPointF(0, 20));
    red.setColorAt(0, QColor(0xFF, 0xA0, 0x40));
    red.setColorAt(1, QColor(0xE0, 0x60, 0x10));
    painter.setBrush(red);
    painter.setPen(QPen(QColor(0x70, 0x30, 0x00, 180), 2));
    painter.drawPath(heart);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(44);
    painter.setFont(font);
    // The heart reaches about 18 pixels either side of x = 66, to about 84, so words starting at
    // 98 stay clear of it.
    const QRectF words(98, 8, 196, 109);
    // The dark copy, two pixels lower, must come before the white one or it would lie on top of
    // the letters.
    painter.setPen(QColor(0, 0, 0, 120));
    painter.drawText(words.translated(0, 2), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Donate"));
    painter.setPen(Qt::white);
    painter.drawText(words, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Donate"));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before any font is measured or drawn. It also takes the
    // options Qt knows out of argc, so the count below is checked only afterwards.
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_pictures <output folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // The six pictures are drawn while this table is built, before the first file is written.
    const struct {
        const char* name;
        QImage image;
    } pictures[] = {{"title.png", Title()},      {"play.png", PlayButton()},
                    {"stop.png", StopButton()},  {"led_red.png", Led(true)},
                    {"led_off.png", Led(false)}, {"donate.png", DonateButton()}};
    for (const auto& picture : pictures) {
        const QString path = folder.filePath(QString::fromLatin1(picture.name));
        // Stops at the first file that cannot be written, for instance because the folder does not
        // exist; files saved before it stay. The exit code 1 tells this apart from the 2 for wrong
        // usage.
        if (!picture.image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
