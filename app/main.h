#pragma once

#include "app/SettingsFiles.h"
#include "color/ColorItem.h"
#include "color/FormatColor.h"
#include "platform/screen/ScreenSource.h"
#include "platform/screen/WlrScreenCopy.h"
#include "platform/session/Clipboard.h"
#include "ui_main.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {
class AtExit;
class BusyRetry;
class FormSize;
class Timer;
} // namespace platform
class QCloseEvent;
class QMenu;
class QWindow;

/// The program's one window. Its handlers are short sequences of calls on its components.
class TfrmSwatchhound final : public QWidget, private Ui::TfrmSwatchhound {
    Q_OBJECT
public:
    static constexpr int CompactClientWidth = 268;
    static constexpr int PickerInterval = 300;
    static constexpr int BlockSize = 15;
    static constexpr int BlockOffset = 7;
    static constexpr QPoint DesignedPosition{400, 473};

    /// The screen is read through `screen`, or the platform's own source when none is given.
    /// The clipboard likewise.
    explicit TfrmSwatchhound(std::unique_ptr<platform::ScreenSource> screen = nullptr,
                             std::unique_ptr<platform::Clipboard> clipboard = nullptr,
                             QWidget* parent = nullptr);
    ~TfrmSwatchhound() override;

    /// The template expanded for one colour value; pure, uses nothing of the window.
    static QString FormatColor(const QString& format, ColorValue color)
    {
        return ::FormatColor(format, color);
    }

    // Handlers, named after the component and its event.
    void FormCreate();
    void FormActivate();
    void FormDeactivate();
    /// Gives true once the history and the position are saved as they are now. Until then it
    /// starts their save on another thread (unless one is under way), which closes the window
    /// when it ends; a failure is reported then, and the window stays open.
    bool FormClose();
    void ActionSwitchSizeExecute();
    void ActionExitExecute();
    void ActionCaptureExecute();
    void ActionCopyToClipboardExecute();
    void ActionCopyToClipboardUpdate();
    void ActionListClearExecute();
    void dxBarComboFormatHistoryChange();
    void HTMLabelFormatHelperAnchorClick(const QString& target);
    void TimerPickerTimer();
    void PromoteFormat();
    /// The desktop's screen cast permission as the history file keeps it, and where a new one
    /// goes.
    platform::ScreenCastToken ScreenCastPermission();

    int FullWidth = 0;
    QString IniFileName;
    QString ColorFormat;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    auto Handler(void (TfrmSwatchhound::*handler)());
    void LoadHistory();
    /// lockWait: how long to wait, blocking, for another program's lock on the file.
    void SaveHistory(std::chrono::milliseconds lockWait = {});
    /// The format history's entries, most recently used first.
    QStringList HistoryEntries() const;
    /// Writes `entries` as the history; touches no widget, so the termination watchdog's
    /// thread may call it. Nothing to write leaves the file as it is, and so do the entries this
    /// process last wrote: a termination during the close's save waits for it, then has nothing
    /// left to write.
    void WriteHistory(const QStringList& entries, std::chrono::milliseconds lockWait) const;
    /// The session ends or the program is told to terminate: save without any dialog; a
    /// failure goes to standard error and gives false.
    bool SaveOnSessionEnd();
    /// Keeps the screen cast's new restore token in the history file; a failure goes to standard
    /// error.
    void SaveRestoreToken(const QString& token);
    /// Told to terminate (SIGTERM and the like): save, then end with status 0, or 1 when the
    /// history could not be written.
    void Terminate();
    /// The close's saves ended on their thread: the window closes, or stays open and reports
    /// `error`.
    void CloseSaveEnded(const std::exception_ptr& error);
    /// The history is written as it is now (or there is none to write).
    bool HistoryWritten() const;
    /// Keeps a copy of the format history that a thread other than the GUI's may save.
    void KeepHistory();
    /// Saves that copy, from whichever thread, when a termination request finds the event loop
    /// blocked (a display or a bus that stopped answering): the position cannot be known then, so
    /// the stored one stays. Gives the exit status.
    int SaveKeptHistory();
    void ApplyFonts();
    /// The client area's size, which the user cannot change.
    void FixClientSize(QSize client);
    void BindActions();
    void BindEvents();
    void FocusWindowChanged(QWindow* now);

    static ColorValue PixelColor(const QImage& image, QPoint at);
    static ColorValue PixelColor(QRgb pixel);
    /// Adds the colour, written through the template, to the list, and promotes the template.
    void CaptureColor(ColorValue color);
    /// Where the sampler reads: the frozen copies while the user picks on them, else the screen.
    platform::ScreenSource& Source();
    void Freeze();
    /// A tick on the frozen picture, shown over it at this window's place.
    void FrozenPointerMoved();
    void EndFreeze(const QString& why);
    /// Where the screen cannot be read: empties the swatch and the magnifier, says why in the
    /// live label and gives true.
    bool ShowUnreadable();
    /// Empties the swatch and the magnifier, as a tick does before it fills them.
    void EmptyPictures();
    /// Fills the swatch and the magnifier from the block, unless they already show it.
    void ShowBlock(const QImage& block);
    /// Shows the colour through the current template in the live label.
    void ShowColor(ColorValue color);
    void SetLabelText(const QString& text);
    void FitLiveLabel();
    QString SelectedLinesText() const;

    std::unique_ptr<platform::ScreenSource> Screen;
    // F2's own pick on wlroots desktops: the screen frozen while the user points; null elsewhere.
    std::unique_ptr<platform::WlrScreenCopy> ScreenCopy;
    class FrozenScreen* Frozen = nullptr; // deleted later, never inside its windows' handlers
    std::unique_ptr<platform::Clipboard> ClipboardText;
    platform::Timer* TimerPicker = nullptr;
    platform::FormSize* FormSize1 = nullptr;
    /// A close whose settings file another program has locked is tried again for a while.
    platform::BusyRetry* CloseRetry = nullptr;
    /// The history and position are saved even when the display goes away.
    std::unique_ptr<platform::AtExit> SaveAtExit;
    /// The close's saves of the history and the position, while the window keeps sampling.
    std::thread CloseSave;
    /// The position that thread wrote; read only once it has ended.
    std::optional<QPoint> ClosePosition;
    std::mutex KeptHistoryMutex;
    QStringList KeptHistory;
    /// Held while the history is written, from either thread.
    mutable std::timed_mutex WritingHistory;
    mutable std::mutex WrittenHistoryMutex;
    /// The entries this process last wrote; nothing until it has written.
    mutable std::optional<QStringList> WrittenHistory;
    const SettingsFiles Settings = SettingsFiles::ForThisProgram();
    /// The keyboard focus is on another form of the program (or not yet on this one).
    bool FocusAway = true;
    QMenu* PopupMenuHistory = nullptr;
    /// The block the swatch and the magnifier were last filled from; null while they are empty.
    QImage ShownBlock;
    /// What the live label's text was made of, once a tick has set it.
    bool LabelSampled = false;
    ColorValue LabelColor = 0;
    QString LabelFormat;
};
