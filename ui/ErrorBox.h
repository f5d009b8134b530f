#pragma once

#include <QMessageBox>
#include <QPointer>
#include <deque>
#include <string>

class QWidget;

namespace mt {

inline constexpr const char* kMessageCaption = "Midi Tronkel";

// The program's default error report: a message box captioned "Midi Tronkel".
//
// The box does not block the caller, so the tick that failed returns and Timer1 keeps ticking
// underneath (a nested loop inside the timer slot would hold the timer back), and it does not
// block the window either, so the user can stop or pick another device while it shows. One box
// at a time: while it is open the same message again is dropped (a tick failing every 29 ms must
// not pile up boxes), and a different one is kept and shown when the box is closed.
class ErrorBox {
  public:
    explicit ErrorBox(QWidget* parent) : parent_(parent) {}

    void Show(const std::string& message);
    // The box showing `was` shows `now` instead, and a waiting `was` becomes `now`; `over`: the
    // trouble is over, so the open box tells it as news, not as an error, and a waiting one,
    // never read, goes. A `was` neither shown nor waiting changes nothing.
    void Correct(const std::string& was, const std::string& now, bool over);
    // The last report, before the program ends: shown whatever box is open, and only returns
    // once the user has closed it (or the application's loops are told to end).
    void ShowAndWait(const std::string& message);
    bool IsOpen() const;
    QMessageBox* OpenBox() const { return box_; }

  private:
    void Open(const std::string& message);
    void ShowNextWaiting();

    QWidget* parent_;
    QPointer<QMessageBox> box_;
    std::string shown_;
    std::deque<std::string> waiting_;
};

}  // namespace mt
