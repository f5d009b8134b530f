#pragma once

#include <QComboBox>
#include <QStringList>

namespace mt {

// The HUD string combo box: a thin light outline around the selected item's text, small up and
// down arrows, and a nearly black drop-down list of at most eight rows below the box.
//
// The program reads and sets the selection through ItemIndex, never through QComboBox's own
// current index. Only a pick by the user raises Changed: a program that sets the index or the
// items does not, so filling a box never runs its handler. A pick of the entry already selected
// raises it as well (QComboBox itself tells only of a change), so that picking the same entry
// again can mean something; each pick raises it once. When the items change, the selection
// stays where it was while that index still exists, otherwise it moves to the last item (-1 for
// no items). The designed index holds until the box is first filled, so a box designed with
// index 0 shows its first item once items arrive.
class HudComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit HudComboBox(QWidget* parent = nullptr, int designedIndex = 0);

    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    // The selected item's text; empty when nothing is selected.
    QString SelectedText() const;

    void AddItem(const QString& text);
    void AddItems(const QStringList& texts);
    void SetItems(const QStringList& texts);
    void ClearItems();

    // The focus look is drawn while this box is its window's focus widget, as the check box
    // draws its glow.
    bool ShowsFocus() const;

  signals:
    void Changed();
    // The drop-down list is about to open: the last moment to bring its items up to date.
    void DropDown();

  public:
    // Raises DropDown, then shows the drop-down list (made on its first showing).
    void showPopup() override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void PrepareList();
    void FollowItemsChange();
    void MirrorIndex();
    void OnCurrentIndexChanged(int index);
    void OnActivated(int index);

    int itemIndex_;
    bool everFilled_ = false;
    bool listPrepared_ = false;
    int programmaticChanges_ = 0;  // > 0 while the program changes items or index
    // The index of a change just raised: QComboBox tells of the pick that made it right after
    // the change (also after a handler's own message loop), and that must not raise Changed a
    // second time.
    int changeRaisedFor_ = -1;
};

}  // namespace mt
