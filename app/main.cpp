#include "app/main.h"
#include "app/FrozenScreen.h"

#include "app/SettingsFiles.h"
#include "platform/Exception.h"
#include "platform/screen/ScreenSource.h"
#include "platform/session/Application.h"
#include "platform/session/AtExit.h"
#include "platform/session/Timer.h"
#include "platform/session/WindowFrame.h"
#include "platform/settings/BusyRetry.h"
#include "platform/settings/IniFile.h"
#include "platform/widgets/FormSize.h"
#include "platform/widgets/GroupBoxStyle.h"
#include "platform/widgets/ResourceIcon.h"
#include "platform/widgets/StretchCopy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace platform;

namespace {

const QString DefaultFormat = QStringLiteral("RGB = %r%g%b / %R%G%B / %rd,%gd,%bd");

// The format field's edit box with its drop-down button.
constexpr int FormatEditWidth = 141;

const QString HistorySection = QStringLiteral("FormatHistory");
const QString PositionSection = QStringLiteral("WindowState");
// The desktop's screen cast permission, so that later starts do not ask again.
const QString ScreenCastSection = QStringLiteral("ScreenCast");
const QString RestoreTokenKey = QStringLiteral("RestoreToken");
constexpr int LoadedHistoryEntries = 16;
// How long a history save waits for one another thread has under way (the close's, as a
// termination request comes): a large file takes seconds, a session manager waits longer.
constexpr auto OtherSaveWait = std::chrono::seconds(20);

QString HistoryKey(int index)
{
    return QStringLiteral("item%1").arg(index);
}

const QString FormatHelperText = QStringLiteral(
    "<b>キャプチャに利用できる文字列</b><br /><a href=\"%rd\">%rd</a> <a href=\"%gd\">%gd</a> "
    "<a href=\"%bd\">%bd</a>：10進数表記(0-255)<br><a href=\"%r\">%r</a> <a href=\"%g\">%g</a> "
    "<a href=\"%b\">%b</a>：16進数表記小文字(00-ff)<br><a href=\"%R\">%R</a> <a href=\"%G\">%G</a> "
    "<a href=\"%B\">%B</a>：16進数表記大文字(00-FF)<br><br><b>組み合わせ例:</b><br>"
    "<a href=\"(%rd, %gd, %bd)\">(%rd, %gd, %bd)</a> => (255, 255, 255)<br>"
    "<a href=\"#%r%g%b\">#%r%g%b</a> => #ffffff<br><a href=\"#%R%G%B\">#%R%G%B</a> => "
    "#FFFFFF<br /><hr /><br />リンクをクリックすると「書式」に追加されます");

const QString FormatHelperToolTip =
    QStringLiteral("リンクをクリックすると、\r\n「書式」に追加されます。");

const QString LinkCaption = QStringLiteral("使い方の説明");

// The live label where the screen cannot be read but F2 freezes it to pick on the copy.
const QString FreezeText = QStringLiteral("ライブ表示不可：F2で画面を止めて色を選択");

// The live label where the screen cannot be read: the key words first, as the label is cut at
// its group's edge.
QString UnreadableText(ScreenUnreadable why, bool picksOnRequest)
{
    if (why == ScreenUnreadable::CastStarting) {
        return QStringLiteral("画面共有の開始を待っています");
    }
    if (why == ScreenUnreadable::CastEnded) {
        return QStringLiteral("画面を読めません：画面共有が終了しました");
    }
    if (why == ScreenUnreadable::CastDeclined) {
        return QStringLiteral("画面を読めません：画面共有が拒否されました");
    }
    if (why == ScreenUnreadable::CastWithoutPointer) {
        return picksOnRequest ? QStringLiteral("ポインタ位置不明：F2で色を選択できます")
                              : QStringLiteral("画面を読めません：ポインタ位置が届きません");
    }
    if (why == ScreenUnreadable::Disconnected) {
        return QStringLiteral("画面を読めません：X接続が切れました");
    }
    if (picksOnRequest) {
        return QStringLiteral("ライブ表示不可：F2で色を選択できます");
    }
    switch (why) {
    case ScreenUnreadable::XWayland:
        return QStringLiteral("画面を読めません：XWayland経由のため");
    case ScreenUnreadable::Wayland:
        return QStringLiteral("画面を読めません：Waylandで読取手段なし");
    case ScreenUnreadable::ScreenDepth:
        return QStringLiteral("画面を読めません：この画面の色数のため");
    case ScreenUnreadable::CastStarting:
    case ScreenUnreadable::CastEnded:
    case ScreenUnreadable::CastDeclined:
    case ScreenUnreadable::CastWithoutPointer:
    case ScreenUnreadable::Disconnected:
    case ScreenUnreadable::None:
        break;
    }
    return {};
}

// Fonts of the layout, each asked for first and then left to the system's fallback, which
// must show Japanese.
QFont LayoutFont(const QStringList& families, int pixelSize, bool bold = false)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QStringList UiFamilies(const QString& first)
{
    // Where Tahoma is missing, a Latin face of its width and line height (DejaVu Sans, 13-15 %
    // wider, would cut the live label and the format field sooner); the CJK font's taller lines
    // would not fit the fixed-size controls, so it only fills in the Japanese characters.
    return {first, QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Noto Sans CJK JP")};
}

QStringList GothicFamilies()
{
    // Named, not left to a fontconfig alias: Qt takes the next family of the list rather than
    // an alias. VL Gothic has the MS Gothic metrics the list's 12-pixel rows need (height 12,
    // half-width Latin 6 pixels); Noto's 12-pixel lines are 17 high.
    return {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
            QStringLiteral("VL Gothic"), QStringLiteral("Noto Sans Mono CJK JP"),
            QStringLiteral("DejaVu Sans Mono")};
}

// Where the manual may be: the build tree's only in a build run from its tree (a build to
// install holds no path of the tree, where anyone could later put a file of their own), then the
// installed one.
QStringList ManualPlaces()
{
    return {
#ifdef SWATCHHOUND_BUILT_MANUAL
        QStringLiteral(SWATCHHOUND_BUILT_MANUAL),
#endif
        QStringLiteral(SWATCHHOUND_INSTALLED_MANUAL)};
}

// The manual that ships with the program, unless the build names another address: only where
// the build or the install put it, and never through a link.
QString ManualAddress()
{
    const QString configured = QStringLiteral(SWATCHHOUND_MANUAL_URL);
    if (!configured.isEmpty()) {
        return configured;
    }
    for (const QString& place : ManualPlaces()) {
        const QFileInfo manual(place);
        if (manual.isFile() && !manual.isSymLink()) {
            return QUrl::fromLocalFile(manual.absoluteFilePath()).toString();
        }
    }
    return {};
}

QString LinkHtml(const QString& address, const QString& caption)
{
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(address.toHtmlEscaped(), caption.toHtmlEscaped());
}

bool IsOtherForm(const QWindow* window)
{
    if (window == nullptr || (window->type() != Qt::Window && window->type() != Qt::Dialog)) {
        return false;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == window) {
            // The default error report's box is no form of the program's own.
            return qobject_cast<QMessageBox*>(widget) == nullptr;
        }
    }
    return false;
}

} // namespace

TfrmSwatchhound::TfrmSwatchhound(std::unique_ptr<ScreenSource> screen,
                                 std::unique_ptr<Clipboard> clipboard, QWidget* parent)
    : QWidget(parent), Screen(std::move(screen)),
      ClipboardText(clipboard ? std::move(clipboard) : CreateClipboard())
{
    Q_INIT_RESOURCE(swatchhound); // the resources live in a static library
    setupUi(this);
    UseDialogFrame(this);
    FixClientSize(size());
    ApplyFonts();
    // Opaque, on the window's colour as the group box shows it: a new text repaints the label
    // alone, never the group box and the window behind it.
    LabelColorFormat->setAutoFillBackground(true);
    FitLiveLabel();
    // The scratch image never shows anything; hidden, its picture changes on every tick cost no
    // repaint of the group box behind it.
    ImageSource->hide();
    ActionCopyToClipboard->setEnabled(false); // nothing is selected yet
    BindActions();
    BindEvents();
    move(DesignedPosition); // placed before showing, or the window manager picks a place
    FormSize1 = new FormSize(this, Settings.position, PositionSection,
                             Settings.ReadName(Settings.position));
    FormSize1->setObjectName(QStringLiteral("FormSize1"));
    FormSize1->Restore();
    FormCreate();
    if (!Screen) {
        Screen = CreateScreenSource(ScreenCastPermission());
        if (Screen->Unreadable() != ScreenUnreadable::None) {
            ScreenCopy = WlrScreenCopy::Create();
            if (ScreenCopy) {
                std::fprintf(stderr, "Swatchhound: F2 freezes the screen to pick a colour (the "
                                     "compositor offers wlroots' screen copy)\n");
            }
        }
    }
    CloseRetry = new BusyRetry(IniFile::DefaultLockWait, this);
    SaveAtExit = std::make_unique<AtExit>([this] {
        if (CloseSave.joinable()) {
            CloseSave.join(); // it never waits for this thread
        }
        SaveOnSessionEnd();
        Settings.MakeUserFolder();
        FormSize1->SaveLastKnown();
    });
    Application::SetUnansweredTermination([this] { return SaveKeptHistory(); });
}

TfrmSwatchhound::~TfrmSwatchhound()
{
    Application::SetUnansweredTermination(nullptr);
    // The list resets its lines as it is destroyed, after this window's own part is gone.
    disconnect(ListBoxHistory->model(), nullptr, this, nullptr);
    disconnect(ListBoxHistory->selectionModel(), nullptr, this, nullptr);
    if (CloseSave.joinable()) {
        CloseSave.join(); // told to terminate during the close's saves
    }
    if (ClosePosition && *ClosePosition == FormSize1->NormalFramePosition()) {
        return; // the close wrote it
    }
    // A per-user settings folder may not exist yet.
    Settings.MakeUserFolder();
    FormSize1->Save(); // while the window still exists
}

void TfrmSwatchhound::ApplyFonts()
{
    setFont(LayoutFont(UiFamilies(QStringLiteral("Tahoma")), 11));
    dxBarDockControl1->setFont(LayoutFont(UiFamilies(QStringLiteral("Tahoma")), 12));
    Label1->setFont(LayoutFont(GothicFamilies(), 16, true));
    QFont listFont = LayoutFont(GothicFamilies(), 12);
    listFont.setFixedPitch(true);
    listFont.setStyleHint(QFont::Monospace);
    ListBoxHistory->setFont(listFont);
    // The group boxes put their captions on the frame line, in the window font set above.
    auto* groupBoxStyle = new GroupBoxStyle;
    groupBoxStyle->setParent(this);
    GroupBox1->setStyle(groupBoxStyle);
    GroupBox2->setStyle(groupBoxStyle);
}

void TfrmSwatchhound::BindActions()
{
    dxBarComboFormatHistory->SetCaption(QStringLiteral("書式"));
    dxBarComboFormatHistory->SetEditWidth(FormatEditWidth);
    dxBarComboFormatHistory->SetText(DefaultFormat);
    ActionCopyToClipboard->setIcon(ResourceIcon(QStringLiteral(":/glyphs/copy.png")));
    ActionListClear->setIcon(ResourceIcon(QStringLiteral(":/glyphs/clear.png")));
    dxBarButton3->setDefaultAction(ActionSwitchSize);
    dxBarButton1->setDefaultAction(ActionListClear);
    dxBarButton2->setDefaultAction(ActionCopyToClipboard);
    // An icon-only button; the caption is for the menu item.
    dxBarButton1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    dxBarButton2->setToolButtonStyle(Qt::ToolButtonIconOnly);
    dxBarButton3->setToolButtonStyle(Qt::ToolButtonTextOnly);

    PopupMenuHistory = new QMenu(this);
    PopupMenuHistory->setObjectName(QStringLiteral("PopupMenuHistory"));
    PopupMenuHistory->addAction(ActionCopyToClipboard);

    HTMLabelFormatHelper->SetHtml(FormatHelperText);
    HTMLabelFormatHelper->SetAnchorHint(true);
    // Set here: the layout file's XML would turn the CR LF into a bare LF.
    HTMLabelFormatHelper->setToolTip(FormatHelperToolTip);
    const QString manual = ManualAddress();
    // Without a manual, or without a program that opens it, a press says so.
    HTMLabel1->SetHtml(
        LinkHtml(manual.isEmpty() ? QStringLiteral("#manual") : manual, LinkCaption));
    connect(HTMLabel1, &HtmlLabel::AnchorClick, this, [] {
        const QStringList places = ManualPlaces();
        std::fprintf(stderr, "Swatchhound: manual.html is not at %s\n",
                     qUtf8Printable(places.join(QStringLiteral(", nor at "))));
        Application::Dispatch([&] {
            throw Exception(QStringLiteral("マニュアルが見つかりません：%1")
                                .arg(places.join(QStringLiteral("、"))));
        });
    });
    connect(HTMLabel1, &HtmlLabel::OpenFailed, this, [](const QString& target) {
        std::fprintf(stderr, "Swatchhound: no program opened %s\n", qUtf8Printable(target));
        Application::Dispatch([&] {
            throw Exception(QStringLiteral("マニュアルを開くプログラムがありません：%1")
                                .arg(QUrl(target).toDisplayString(QUrl::PreferLocalFile)));
        });
    });

    TimerPicker = new Timer(PickerInterval, this);
    TimerPicker->setObjectName(QStringLiteral("TimerPicker"));
}

// A handler bound to an event: whatever it raises ends it and goes to the error report.
auto TfrmSwatchhound::Handler(void (TfrmSwatchhound::*handler)())
{
    return [this, handler] { Application::Dispatch([&] { (this->*handler)(); }); };
}

void TfrmSwatchhound::BindEvents()
{
    connect(Button1, &QPushButton::clicked, ActionExit, &QAction::trigger);
    connect(ActionExit, &QAction::triggered, this, Handler(&TfrmSwatchhound::ActionExitExecute));
    connect(ActionCapture, &QAction::triggered, this,
            Handler(&TfrmSwatchhound::ActionCaptureExecute));
    connect(ActionCopyToClipboard, &QAction::triggered, this,
            Handler(&TfrmSwatchhound::ActionCopyToClipboardExecute));
    connect(ActionListClear, &QAction::triggered, this,
            Handler(&TfrmSwatchhound::ActionListClearExecute));
    connect(ActionSwitchSize, &QAction::triggered, this,
            Handler(&TfrmSwatchhound::ActionSwitchSizeExecute));
    connect(dxBarComboFormatHistory, &BarCombo::OnChange, this,
            Handler(&TfrmSwatchhound::dxBarComboFormatHistoryChange));
    connect(HTMLabelFormatHelper, &HtmlLabel::AnchorClick, this, [this](const QString& target) {
        Application::Dispatch([&] { HTMLabelFormatHelperAnchorClick(target); });
    });
    connect(TimerPicker, &Timer::OnTimer, this, Handler(&TfrmSwatchhound::TimerPickerTimer));
    connect(PopupMenuHistory, &QMenu::aboutToShow, this,
            Handler(&TfrmSwatchhound::ActionCopyToClipboardUpdate));
    // Copy is enabled while a line is selected: updated whenever the selection or the lines
    // change, rather than on every pass of the event loop (a tick would pay for it too). A reset
    // (clearing the list) drops the selection without reporting it, so the lines' own changes
    // count as well.
    const auto updateCopy = Handler(&TfrmSwatchhound::ActionCopyToClipboardUpdate);
    connect(ListBoxHistory->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            updateCopy);
    connect(ListBoxHistory->model(), &QAbstractItemModel::modelReset, this, updateCopy);
    connect(ListBoxHistory->model(), &QAbstractItemModel::rowsRemoved, this, updateCopy);
    connect(ListBoxHistory->model(), &QAbstractItemModel::layoutChanged, this, updateCopy);
    connect(ListBoxHistory, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenuHistory->popup(ListBoxHistory->viewport()->mapToGlobal(pos));
    });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TfrmSwatchhound::FocusWindowChanged);
    // Logging out or being told to terminate must not lose the history.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { SaveOnSessionEnd(); });
    if (auto* application = qobject_cast<Application*>(qApp)) {
        connect(application, &Application::TerminationRequested, this, &TfrmSwatchhound::Terminate);
    }
}

// Activation counts only focus moving between this program's own forms. Another program, a
// popup, a tooltip or the error report taking the focus, and the focus coming back from any of
// them, must never stop the sampling.
void TfrmSwatchhound::FocusWindowChanged(QWindow* now)
{
    if (now == windowHandle()) {
        if (FocusAway) {
            FocusAway = false;
            Application::Dispatch([this] { FormActivate(); });
        }
    } else if (!FocusAway && IsOtherForm(now)) {
        FocusAway = true;
        Application::Dispatch([this] { FormDeactivate(); });
    }
}

void TfrmSwatchhound::closeEvent(QCloseEvent* event)
{
    // Abandoned until the close's saves have got through: they run while the window keeps
    // painting and sampling, and close it when they end.
    event->ignore();
    Application::Dispatch([&] {
        if (FormClose()) {
            event->accept();
        }
    });
}

void TfrmSwatchhound::FormCreate()
{
    IniFileName = Settings.history;
    LoadHistory();
    FullWidth = width();
    ActionSwitchSizeExecute();
}

void TfrmSwatchhound::LoadHistory()
{
    // What saves that were killed left beside the file goes before anything is read.
    IniFile(IniFileName).RemoveLeftovers();
    const IniFile ini(Settings.ReadName(IniFileName));
    ColorFormat = ini.ReadString(HistorySection, HistoryKey(0), DefaultFormat);
    dxBarComboFormatHistory->SetText(ColorFormat);
    for (int index = 0; index < LoadedHistoryEntries; ++index) {
        const QString entry = ini.ReadString(HistorySection, HistoryKey(index), QString());
        if (!entry.isEmpty()) {
            dxBarComboFormatHistory->AppendItem(entry);
        }
    }
    KeepHistory();
}

void TfrmSwatchhound::SaveHistory(std::chrono::milliseconds lockWait)
{
    WriteHistory(HistoryEntries(), lockWait);
}

QStringList TfrmSwatchhound::HistoryEntries() const
{
    QStringList entries;
    for (int index = 0; index < dxBarComboFormatHistory->Count(); ++index) {
        entries.append(dxBarComboFormatHistory->Item(index));
    }
    return entries;
}

void TfrmSwatchhound::WriteHistory(const QStringList& entries,
                                   std::chrono::milliseconds lockWait) const
{
    if (entries.isEmpty()) {
        return; // nothing to write: the file is neither created nor changed
    }
    // Another thread's save of a large file takes seconds; past the wait, this one goes ahead (the
    // file's own lock still keeps the two apart).
    std::unique_lock writing(WritingHistory, std::defer_lock);
    (void)writing.try_lock_for(OtherSaveWait);
    if (const std::lock_guard written(WrittenHistoryMutex); WrittenHistory == entries) {
        return;
    }
    Settings.MakeUserFolder();
    IniFile ini(IniFileName);
    for (int index = 0; index < entries.size(); ++index) {
        ini.WriteString(HistorySection, HistoryKey(index), entries.at(index));
    }
    ini.UpdateFile(lockWait);
    const std::lock_guard written(WrittenHistoryMutex);
    WrittenHistory = entries;
}

ScreenCastToken TfrmSwatchhound::ScreenCastPermission()
{
    // Kept beside the history, in a section of its own that older builds pass over; read only
    // where a cast is set up, so an X11 start reads the file once.
    return {[this] {
                return IniFile(Settings.ReadName(IniFileName))
                    .ReadString(ScreenCastSection, RestoreTokenKey, QString());
            },
            [this](const QString& token) { SaveRestoreToken(token); }};
}

void TfrmSwatchhound::SaveRestoreToken(const QString& token)
{
    // Kept at once: a crash before the close must not make the next start ask again. The window
    // is in use, so the save does not wait for another copy's lock: a failure costs only that
    // question.
    try {
        Settings.MakeUserFolder();
        IniFile ini(IniFileName);
        ini.WriteString(ScreenCastSection, RestoreTokenKey, token);
        ini.UpdateFile(std::chrono::milliseconds::zero());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Swatchhound: the screen cast permission was not kept: %s\n",
                     error.what());
    }
}

bool TfrmSwatchhound::SaveOnSessionEnd()
{
    try {
        SaveHistory(IniFile::DefaultLockWait);
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return false;
    }
}

// Saves as a close would, then ends the event loops (an open report box's too) without closing
// the window: a close would run the close handler again, and a failing save would then keep the
// program alive behind an error box that nobody is there to answer.
void TfrmSwatchhound::Terminate()
{
    QCoreApplication::exit(SaveOnSessionEnd() ? EXIT_SUCCESS : EXIT_FAILURE);
}

void TfrmSwatchhound::KeepHistory()
{
    QStringList entries = HistoryEntries();
    const std::lock_guard lock(KeptHistoryMutex);
    KeptHistory = std::move(entries);
}

int TfrmSwatchhound::SaveKeptHistory()
{
    QStringList entries;
    {
        const std::lock_guard lock(KeptHistoryMutex);
        entries = KeptHistory;
    }
    // Nothing here may touch a widget: the GUI thread is stuck somewhere inside them.
    try {
        WriteHistory(entries, IniFile::DefaultLockWait);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return EXIT_FAILURE;
    }
}

void TfrmSwatchhound::FormActivate()
{
    TimerPicker->SetEnabled(true);
}

void TfrmSwatchhound::FormDeactivate()
{
    TimerPicker->SetEnabled(false);
}

bool TfrmSwatchhound::FormClose()
{
    if (CloseSave.joinable() || CloseRetry->Waiting()) {
        return false; // the save under way, or the next try, closes the window
    }
    const QPoint corner = FormSize1->NormalFramePosition();
    if (HistoryWritten() && ClosePosition == corner) {
        return true;
    }
    CloseSave = std::thread([this, entries = HistoryEntries(), corner] {
        // Touches no widget. What the save throws is carried to the GUI thread, which reports it
        // as any handler's failure.
        std::exception_ptr error;
        try {
            WriteHistory(entries, {});
            Settings.MakeUserFolder();
            FormSize1->SaveCorner(corner); // a failure goes to standard error, as at the end
            ClosePosition = corner;
        } catch (...) {
            error = std::current_exception();
        }
        try {
            QMetaObject::invokeMethod(
                this, [this, error] { CloseSaveEnded(error); }, Qt::QueuedConnection);
        } catch (...) {
            std::fputs("Swatchhound: the close's save could not report its end\n", stderr);
        }
    });
    return false;
}

void TfrmSwatchhound::CloseSaveEnded(const std::exception_ptr& error)
{
    CloseSave.join();
    Application::Dispatch([&] {
        // A history file locked by another program is tried again from the event loop for a
        // while; any other failure is reported and keeps the window open.
        const auto rethrow = [&] {
            if (error) {
                std::rethrow_exception(error);
            }
        };
        if (CloseRetry->Run(rethrow, [this] { close(); })) {
            close(); // saves again what changed meanwhile, else closes
        }
    });
}

bool TfrmSwatchhound::HistoryWritten() const
{
    const QStringList entries = HistoryEntries();
    const std::lock_guard written(WrittenHistoryMutex);
    return entries.isEmpty() || WrittenHistory == entries;
}

void TfrmSwatchhound::ActionSwitchSizeExecute()
{
    const bool full = FullWidth != width();
    FixClientSize({full ? FullWidth : CompactClientWidth, height()});
    // The helper panel begins on the compact window's last pixel column: shown there, that column
    // would carry a slice of its links, which would also answer the pointer.
    HTMLabelFormatHelper->setVisible(full);
}

void TfrmSwatchhound::FixClientSize(QSize client)
{
    setFixedSize(client);
    // Under Qt's interface scaling the window's size increment becomes the scale rounded (2 at
    // 1.5) and its base size -2: a window manager that honours them turns 483 device pixels into
    // 482 at the first resize. Based on its own size, every size the window takes is a whole
    // number of increments.
    setBaseSize(client);
}

void TfrmSwatchhound::ActionExitExecute()
{
    close();
}

void TfrmSwatchhound::ActionCaptureExecute()
{
    if (Frozen != nullptr) {
        return; // the frozen picture's windows take the keys meanwhile
    }
    if (Screen->Unreadable() != ScreenUnreadable::None && ScreenCopy) {
        Freeze();
        return;
    }
    if (Screen->Unreadable() != ScreenUnreadable::None) {
        // The swatch holds no colour read from the screen; the desktop's picker may give one.
        Screen->RequestPick([this](QRgb picked) {
            Application::Dispatch([&] { CaptureColor(PixelColor(picked)); });
        });
        return;
    }
    if (ShownBlock.isNull()) {
        // The swatch holds nothing read from the screen yet (before the first tick, or after a
        // failed one): its white must never pass for the colour under the pointer.
        TimerPickerTimer();
        if (ShownBlock.isNull()) {
            return;
        }
    }
    CaptureColor(PixelColor(ImageCaptureColor->Canvas(), {0, 0}));
}

ScreenSource& TfrmSwatchhound::Source()
{
    return Frozen != nullptr ? Frozen->Source() : *Screen;
}

void TfrmSwatchhound::Freeze()
{
    try {
        std::vector<platform::OutputCopy> copies = ScreenCopy->CopyOutputs();
        // Drawn as the copies show it, so that it can be found on them.
        Frozen = new FrozenScreen(std::move(copies), grab().toImage());
    } catch (const Exception& error) {
        std::fprintf(stderr, "Swatchhound: F2 took no colour: %s\n", error.what());
        return;
    }
    if (!Frozen->ShowsProgramWindow()) {
        std::fprintf(stderr, "Swatchhound: the window is not shown whole on one screen, so the "
                             "frozen screen covers its magnifier\n");
    }
    connect(Frozen, &FrozenScreen::Moved, this, Handler(&TfrmSwatchhound::FrozenPointerMoved));
    connect(Frozen, &FrozenScreen::Captured, this, [this] {
        Application::Dispatch([&] {
            // As F2 on a readable screen: the swatch's colour, read at the clicked pixel.
            TimerPickerTimer();
            if (!ShownBlock.isNull()) {
                CaptureColor(PixelColor(ImageCaptureColor->Canvas(), {0, 0}));
            }
            EndFreeze(QString());
        });
    });
    connect(Frozen, &FrozenScreen::Cancelled, this,
            [this](const QString& why) { Application::Dispatch([&] { EndFreeze(why); }); });
    FrozenPointerMoved();
}

void TfrmSwatchhound::FrozenPointerMoved()
{
    TimerPickerTimer();
    // The frozen screen covers this window: it shows the magnifier, the swatch and the label
    // as they are now at this window's place.
    Frozen->ShowProgramWindow(grab().toImage());
}

void TfrmSwatchhound::EndFreeze(const QString& why)
{
    if (!why.isEmpty()) {
        std::fprintf(stderr, "Swatchhound: F2 took no colour: %s\n", qUtf8Printable(why));
    }
    Frozen->disconnect(this);
    Frozen->deleteLater();
    Frozen = nullptr;
    activateWindow();
    TimerPickerTimer();
}

void TfrmSwatchhound::CaptureColor(ColorValue color)
{
    ListBoxHistory->addItem(FormatColor(ColorFormat, color));
    PromoteFormat();
}

void TfrmSwatchhound::ActionCopyToClipboardExecute()
{
    // Composed once and set once: rewriting the clipboard line by line would let another
    // program's write land in the middle, and costs quadratic time on long lists.
    ClipboardText->SetText(SelectedLinesText());
}

QString TfrmSwatchhound::SelectedLinesText() const
{
    static const QString LineEnd = QStringLiteral("\r\n");
    const std::vector<bool> selected = ListBoxHistory->SelectedLines();
    QString text;
    for (size_t line = 0; line < selected.size(); ++line) {
        if (selected[line]) {
            text += ListBoxHistory->item(static_cast<int>(line))->text() + LineEnd;
        }
    }
    return text;
}

void TfrmSwatchhound::ActionCopyToClipboardUpdate()
{
    ActionCopyToClipboard->setEnabled(ListBoxHistory->HasSelection());
}

void TfrmSwatchhound::ActionListClearExecute()
{
    ListBoxHistory->clear();
}

void TfrmSwatchhound::dxBarComboFormatHistoryChange()
{
    ColorFormat = dxBarComboFormatHistory->Text();
}

void TfrmSwatchhound::HTMLabelFormatHelperAnchorClick(const QString& target)
{
    dxBarComboFormatHistory->SetText(dxBarComboFormatHistory->Text() + target);
}

void TfrmSwatchhound::TimerPickerTimer()
{
    if (ShowUnreadable()) {
        return;
    }
    // A tick that fails before its copies are made leaves the swatch and the magnifier empty.
    auto emptyOnFailure = qScopeGuard([this] { EmptyPictures(); });
    const QPoint pointer = Source().PointerPosition();
    if (ShowUnreadable()) {
        return; // the pointer is where the screen cannot be read
    }
    const QPoint corner = pointer - QPoint(BlockOffset, BlockOffset);
    Source().CopyBlock(QRect(corner, QSize(BlockSize, BlockSize)), ImageSource->Canvas(), {0, 0});
    emptyOnFailure.dismiss();
    ShowBlock(ImageSource->Canvas());
    ImageSource->ClearPicture();
    ShowColor(PixelColor(ImageCaptureColor->Canvas(), {0, 0}));
}

bool TfrmSwatchhound::ShowUnreadable()
{
    const ScreenUnreadable why = Source().Unreadable();
    if (why == ScreenUnreadable::None) {
        return false;
    }
    // Nothing is shown as if it were the screen; the label says why, and how F2 picks.
    EmptyPictures();
    SetLabelText(ScreenCopy ? FreezeText : UnreadableText(why, Screen->PicksOnRequest()));
    LabelSampled = false; // the next colour read is written out whatever it is
    return true;
}

void TfrmSwatchhound::EmptyPictures()
{
    ImageCaptureColor->ClearPicture();
    ImageMagnify->ClearPicture();
    ShownBlock = QImage();
}

void TfrmSwatchhound::ShowBlock(const QImage& block)
{
    // The same pixels as on the last tick make the same swatch and magnifier: nothing to redo.
    if (!ShownBlock.isNull() && block == ShownBlock) {
        return;
    }
    EmptyPictures();
    QImage& swatch = ImageCaptureColor->Canvas();
    StretchCopy(block, QRect(BlockOffset, BlockOffset, 1, 1), swatch, swatch.rect());
    QImage& magnifier = ImageMagnify->Canvas();
    StretchCopy(block, QRect(0, 0, BlockSize, BlockSize), magnifier, magnifier.rect());
    ShownBlock = block;
}

void TfrmSwatchhound::ShowColor(ColorValue color)
{
    // The same colour through the same template gives the text the label already shows.
    if (LabelSampled && color == LabelColor && ColorFormat == LabelFormat) {
        return;
    }
    SetLabelText(FormatColor(ColorFormat, color));
    LabelSampled = true;
    LabelColor = color;
    LabelFormat = ColorFormat;
}

ColorValue TfrmSwatchhound::PixelColor(const QImage& image, QPoint at)
{
    return PixelColor(image.pixel(at));
}

ColorValue TfrmSwatchhound::PixelColor(QRgb pixel)
{
    return static_cast<ColorValue>(qRed(pixel)) | static_cast<ColorValue>(qGreen(pixel)) << 8 |
           static_cast<ColorValue>(qBlue(pixel)) << 16;
}

void TfrmSwatchhound::SetLabelText(const QString& text)
{
    if (LabelColorFormat->text() == text) {
        return; // redraw only on a change
    }
    LabelColorFormat->setText(text);
    FitLiveLabel();
}

void TfrmSwatchhound::FitLiveLabel()
{
    // Sized to its text and cut at the group box's client area, where the frame line begins: the
    // label fills its background, which would wipe the line out.
    const QSize text = LabelColorFormat->sizeHint();
    const int room =
        LabelColorFormat->parentWidget()->contentsRect().right() + 1 - LabelColorFormat->x();
    LabelColorFormat->resize(std::min(text.width(), room), text.height());
}

void TfrmSwatchhound::PromoteFormat()
{
    const QString format = dxBarComboFormatHistory->Text();
    const int index = dxBarComboFormatHistory->IndexOf(format);
    if (index < 0) {
        dxBarComboFormatHistory->InsertItemAtTop(format);
    } else {
        dxBarComboFormatHistory->MoveItemToTop(index);
    }
    dxBarComboFormatHistory->SetText(ColorFormat);
    KeepHistory();
}
