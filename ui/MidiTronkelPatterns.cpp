// The main window's pattern file commands: the panel's context menu, the shortcuts, the file
// dialogs and dropped files.
#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "pattern/PatternFiles.h"
#include "ui/MidiTronkel.h"
#include "ui/PatternDialog.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt {
namespace {

constexpr const char* kProposedName = "pattern.mid";

std::filesystem::path PathOf(const QString& file) {
    return std::filesystem::path(QFile::encodeName(file).toStdString());
}

// The one pattern file a drag carries, or nothing: a single local file ending in .mid or .midi.
QString DroppedPatternFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) {
        return {};
    }
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile()) {
        return {};
    }
    const QString file = url.toLocalFile();
    const QString suffix = QFileInfo(file).suffix().toLower();
    return suffix == QStringLiteral("mid") || suffix == QStringLiteral("midi") ? file : QString();
}

QString MenuStyleSheet() {
    return QStringLiteral(
        "QMenu { background: #141414; color: white; border: 1px solid rgba(255, 255, 255, 140);"
        "  padding: 2px; }"
        "QMenu::item { padding: 4px 16px 4px 10px; background: transparent; }"
        "QMenu::item:selected { background: rgba(246, 158, 45, 200); }");
}

}  // namespace

void TMidiTronkel::CreatePatternCommands() {
    patternFolder_ = QDir::homePath();
    patternName_ = QString::fromLatin1(kProposedName);

    const auto command = [this](const char* name, const QString& text, const QKeySequence& keys,
                                void (TMidiTronkel::*handler)()) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setShortcutVisibleInContextMenu(true);
        connect(action, &QAction::triggered, this,
                [this, handler] { guard_.Run([this, handler] { (this->*handler)(); }); });
        // On the window, so the shortcut works wherever the focus is, the playing step included.
        addAction(action);
        return action;
    };
    OpenPatternAction =
        command("OpenPatternAction", QStringLiteral("Open Pattern\u2026"),
                QKeySequence(Qt::CTRL | Qt::Key_O), &TMidiTronkel::OpenPatternClick);
    SavePatternAction =
        command("SavePatternAction", QStringLiteral("Save Pattern\u2026"),
                QKeySequence(Qt::CTRL | Qt::Key_S), &TMidiTronkel::SavePatternClick);

    PanelMenu = new QMenu(this);
    PanelMenu->setObjectName(QStringLiteral("PanelMenu"));
    // In the look of the drop-down lists: nearly black, a light outline, the orange highlight.
    PanelMenu->setStyleSheet(MenuStyleSheet());
    PanelMenu->addAction(OpenPatternAction);
    PanelMenu->addAction(SavePatternAction);

    SendMidiClockAction = new QAction(QStringLiteral("Send MIDI Clock"), this);
    SendMidiClockAction->setObjectName(QStringLiteral("SendMidiClockAction"));
    SendMidiClockAction->setCheckable(true);
    connect(SendMidiClockAction, &QAction::triggered, this,
            [this] { guard_.Run([this] { SendMidiClockClick(); }); });
    PanelMenu->addSeparator();
    PanelMenu->addAction(SendMidiClockAction);

    Root1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Root1, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        guard_.Run([this, position] { Root1ContextMenu(position); });
    });
    setAcceptDrops(true);
}

void TMidiTronkel::Root1ContextMenu(const QPoint& position) {
    // A control that has no menu of its own passes the right click up to the panel; only the
    // bare background offers the pattern menu.
    if (Root1->childAt(position) != nullptr) {
        return;
    }
    PanelMenu->popup(Root1->mapToGlobal(position));
}

QString TMidiTronkel::ChoosePatternFile(bool save, const QString& proposal) {
    if (services_.ChoosePatternFile) {
        return QString::fromStdString(services_.ChoosePatternFile(save, proposal.toStdString()));
    }
    return AskForPatternFile(*this, save, proposal);
}

void TMidiTronkel::RememberPatternFile(const QString& file) {
    const QFileInfo info(file);
    patternFolder_ = info.absolutePath();
    patternName_ = info.fileName();
}

void TMidiTronkel::OpenPatternClick() {
    const QString file = ChoosePatternFile(false, patternFolder_);
    if (!file.isEmpty()) {
        OpenPattern(file);
    }
}

void TMidiTronkel::SavePatternClick() {
    if (session_.Save) {
        session_.Save();
        return;
    }
    const QString file = ChoosePatternFile(true, QDir(patternFolder_).filePath(patternName_));
    if (file.isEmpty()) {
        return;
    }
    RememberPatternFile(file);
    SavePatternSetFile(*patternFiles_, PathOf(file), SetSnapshot());
}

void TMidiTronkel::OpenPattern(const QString& file) {
    RememberPatternFile(file);
    // A file that cannot be opened throws before anything is applied.
    const OpenedSet opened = OpenPatternSetFile(*patternFiles_, PathOf(file));
    ApplySet(opened.Set);
    if (session_.Imported) {
        session_.Imported();
    }
    const std::string notKept = NotKeptMessage(PathOf(file), opened);
    if (!notKept.empty()) {
        ShowMessage(notKept);
    }
}

PatternData TMidiTronkel::PatternSnapshot() const {
    PatternData pattern;
    pattern.Steps = grid_.Snapshot();
    pattern.Measure = controlRec_.BeatsPerMeasure == 4 ? 4 : 3;
    pattern.Bpm = conductor_.Tempo();
    pattern.Lengths = conductor_.Lengths();
    pattern.Swing = grid_.SwingItem();
    pattern.Channel = conductor_.Channel();
    return pattern;
}

void TMidiTronkel::ApplyPattern(const PatternData& pattern) {
    grid_.Apply(pattern.Steps);
    // The channel is the program's: a file's notes on another do not change it.
    ShowSwing(pattern.Swing);
    MeasureSelectionComboBox->SetItemIndex(pattern.Measure == 4 ? 0 : 1);
    MeasureSelectionComboBoxChange();
    SpinBox1->SetValue(pattern.Bpm);
    SpinBox1Change();
}

void TMidiTronkel::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedPatternFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void TMidiTronkel::dropEvent(QDropEvent* event) {
    const QString file = DroppedPatternFile(event->mimeData());
    if (file.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    // Opened once the drop is over: a message box shown inside the drop would hold up the
    // program the file came from until it is closed.
    QTimer::singleShot(0, this, [this, file] { guard_.Run([this, file] { OpenPattern(file); }); });
}

}  // namespace mt
