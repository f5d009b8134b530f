#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace mt {

class ImageViewer;

// The help window: one annotated picture of the main window, shown in a frameless window of the
// same size laid exactly over it. It is created hidden; a click anywhere on it hides it again.
// Escape, Enter and Space hide it as well; it takes the keyboard while it shows. It never
// touches the main window's controls, so playback goes on underneath while it shows.
class THelp : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 260;
    // Brush2: the opaque grey the window is filled with under its panel.
    static constexpr QRgb kBrush2 = 0xFF6F6F6F;
    static constexpr qreal kBitmapScale = 0.99;
    // Where the program keeps its help picture among its resources.
    static constexpr const char* kPictureResource = ":/help/help.png";

    // picture: the help picture; a null one leaves the panel empty.
    explicit THelp(const QPixmap& picture, QWidget* parent = nullptr);
    // loadPicture: called once, when the help is first shown, for the picture; decoding it
    // at start-up would delay the main window.
    explicit THelp(std::function<QPixmap()> loadPicture, QWidget* parent = nullptr);

    // The help button's action: show the help, bring it to the front, make it the active window
    // (so that it gets the keys that hide it) and lay it over mainWindow, taking its position
    // anew each time so it follows wherever that was dragged. Hiding it hands the activation
    // back to mainWindow.
    void ShowOver(QWidget& mainWindow);

    ImageViewer* ImageViewer1() const { return imageViewer1_; }

    void ImageViewer1Click();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    ImageViewer* imageViewer1_;
    QPointer<QWidget> shownOver_;
    std::function<QPixmap()> loadPicture_;
};

}  // namespace mt
