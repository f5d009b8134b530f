#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <vector>

namespace mt {

// One hand-lettered caption and the pointer line from it to the control it explains.
struct HelpCaption {
    QString Text;
    // Top-left corner of the caption's text, in the main window's coordinates.
    QPointF TextAt;
    // The point on the control where the pointer line ends, in the main window's coordinates.
    QPointF Tip;
};

// Draws the help picture over a rendering of the main window: captions with their pointer
// lines, and a note of a few lines centred on noteCentre. The window's one-pixel outer edge is
// cut off, which gives the picture's 998 x 258 from the window's 1000 x 260.
class HelpPicture {
  public:
    static constexpr int kWidth = 998;
    static constexpr int kHeight = 258;

    HelpPicture(std::vector<HelpCaption> captions, QStringList note, QPointF noteCentre);

    QImage Draw(const QImage& window) const;

  private:
    std::vector<HelpCaption> captions_;
    QStringList note_;
    QPointF noteCentre_;
};

}  // namespace mt
