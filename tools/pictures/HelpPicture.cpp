/*
 * Draws help captions with pointer lines, and a centred note of several lines, over a picture of
 * the window. The constructor only stores the texts and positions; Draw does the work on a new
 * image and leaves the given one as it was. It paints the window first, then the captions, then
 * the note, so later parts cover earlier ones. Text is measured with the font actually found, so
 * an application object must exist before Draw is called.
 */
#include "tools/pictures/HelpPicture.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mt {
namespace {

// Warm colours set the notes apart from the window's own white lettering.
constexpr QRgb kCaptionColour = 0xFFFFD978;
constexpr QRgb kNoteColour = 0xFFF69E2D;
constexpr QRgb kShadowColour = 0xC0000000;
constexpr int kCaptionPixels = 14;
constexpr int kNotePixels = 21;

// A rounded, hand-lettered face where the machine has one; a plain italic otherwise.
QFont HandLettered(int pixels) {
    QFont font;
    font.setFamilies({QStringLiteral("Comic Neue"), QStringLiteral("Comic Sans MS"),
                      QStringLiteral("Z003"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixels);
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The point of box nearest to p, so a pointer line leaves its caption on the side facing the
// control.
QPointF NearestPointOf(const QRectF& box, const QPointF& p) {
    // Each coordinate is clamped on its own: for a box from (10, 20) to (50, 40), the point (80,
    // 30) gives (50, 30). A point inside the box comes back unchanged.
    return {std::clamp(p.x(), box.left(), box.right()), std::clamp(p.y(), box.top(), box.bottom())};
}

// A slightly bowed stroke reads as drawn by hand rather than by a ruler.
QPainterPath PointerPath(const QPointF& from, const QPointF& to) {
    const QPointF along = to - from;
    const double length = std::hypot(along.x(), along.y());
    QPainterPath path(from);
    // Keeps the division below away from zero. The path then holds only its starting point, so no
    // line is drawn.
    if (length < 1.0) {
        return path;
    }
    const QPointF normal(-along.y() / length, along.x() / length);
    // The control point lies off the middle by 8% of the length, at most 6: a line of 50 gets 4,
    // and from 75 on it stays at 6. The curve itself bows by half of that.
    const QPointF control = (from + to) / 2.0 + normal * std::min(6.0, length * 0.08);
    path.quadTo(control, to);
    return path;
}

void DrawShadowedText(QPainter& painter, const QPointF& baseline, const QString& text,
                      QRgb colour) {
    // fromRgba keeps the shadow's transparency, which a QColor made directly from a QRgb would
    // lose.
    painter.setPen(QColor::fromRgba(kShadowColour));
    painter.drawText(baseline + QPointF(1.0, 1.0), text);
    painter.setPen(QColor::fromRgba(colour));
    painter.drawText(baseline, text);
}

}  // namespace

HelpPicture::HelpPicture(std::vector<HelpCaption> captions, QStringList note, QPointF noteCentre)
    : captions_(std::move(captions)), note_(std::move(note)), noteCentre_(noteCentre) {}

QImage HelpPicture::Draw(const QImage& window) const {
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Everything below is placed in the window's coordinates.
    painter.translate(-(window.width() - kWidth) / 2.0, -(window.height() - kHeight) / 2.0);
    // The shift cuts equal strips from opposite sides: a window 20 pixels wider than the picture
    // loses 10 at the left and 10 at the right.
    painter.drawImage(QPointF(0, 0), window);

    const QFont captionFont = HandLettered(kCaptionPixels);
    const QFontMetricsF captionMetrics(captionFont);
    painter.setFont(captionFont);
    for (const HelpCaption& caption : captions_) {
        const QRectF textBox(caption.TextAt, captionMetrics.size(0, caption.Text));
        const QPointF start = NearestPointOf(textBox.adjusted(-3, -1, 3, 1), caption.Tip);

        QPen line(QColor::fromRgba(kCaptionColour), 1.4);
        line.setCapStyle(Qt::RoundCap);
        painter.setPen(line);
        // The dot drawn for the previous caption leaves its brush set, and without this reset the
        // next bowed line would be filled as a shape.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(PointerPath(start, caption.Tip));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kCaptionColour));
        painter.drawEllipse(caption.Tip, 2.2, 2.2);

        // TextAt is the top left corner of the text, but drawText wants the baseline, hence the
        // added ascent.
        DrawShadowedText(painter, caption.TextAt + QPointF(0, captionMetrics.ascent()),
                         caption.Text, kCaptionColour);
    }

    const QFont noteFont = HandLettered(kNotePixels);
    const QFontMetricsF noteMetrics(noteFont);
    painter.setFont(noteFont);
    const double lineHeight = noteMetrics.lineSpacing();
    // Centres the whole block on the note's centre: three lines of height 30 around y = 100 start
    // at 55, and the first baseline lies one ascent below that.
    double baseline = noteCentre_.y() - lineHeight * note_.size() / 2.0 + noteMetrics.ascent();
    for (const QString& line : note_) {
        const double width = noteMetrics.horizontalAdvance(line);
        DrawShadowedText(painter, QPointF(noteCentre_.x() - width / 2.0, baseline), line,
                         kNoteColour);
        baseline += lineHeight;
    }
    return picture;
}

}  // namespace mt
