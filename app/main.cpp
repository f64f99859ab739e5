#include "app/main.h"

#include "platform/StretchCopy.h"
#include "platform/Timer.h"
#include "platform/screen/ScreenSource.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>
#include <QWindow>

namespace {

const QString DefaultFormat = QStringLiteral("RGB = %r%g%b / %R%G%B / %rd,%gd,%bd");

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
    // A Latin fallback with compact line metrics first: the CJK font's taller lines would not
    // fit the fixed-size controls.
    return {first, QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK JP")};
}

QStringList GothicFamilies()
{
    return {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
            QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("DejaVu Sans Mono")};
}

// The manual that ships with the program, unless the build names another address.
QString ManualAddress()
{
    const QString configured = QStringLiteral(SWATCHHOUND_MANUAL_URL);
    if (!configured.isEmpty()) {
        return configured;
    }
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QStringList candidates = {
        programDir.filePath(QStringLiteral("manual.html")),
        programDir.filePath(QStringLiteral("../share/doc/swatchhound/manual.html"))};
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            return QUrl::fromLocalFile(QFileInfo(candidate).canonicalFilePath()).toString();
        }
    }
    return QUrl::fromLocalFile(candidates.last()).toString();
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
    : QWidget(parent), Screen(screen ? std::move(screen) : CreateScreenSource()),
      ClipboardText(clipboard ? std::move(clipboard) : CreateClipboard())
{
    Q_INIT_RESOURCE(swatchhound); // the resources live in a static library
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ApplyFonts();
    LabelColorFormat->adjustSize();
    ActionCopyToClipboard->setEnabled(false); // nothing is selected yet
    BindActions();
    BindEvents();
    move(DesignedPosition); // placed before showing, or the window manager picks a place
    FormCreate();
}

TfrmSwatchhound::~TfrmSwatchhound() = default;

void TfrmSwatchhound::ApplyFonts()
{
    setFont(LayoutFont(UiFamilies(QStringLiteral("Tahoma")), 11));
    dxBarDockControl1->setFont(LayoutFont(UiFamilies(QStringLiteral("Tahoma")), 12));
    Label1->setFont(LayoutFont(GothicFamilies(), 16, true));
    QFont listFont = LayoutFont(GothicFamilies(), 12);
    listFont.setFixedPitch(true);
    listFont.setStyleHint(QFont::Monospace);
    ListBoxHistory->setFont(listFont);
}

void TfrmSwatchhound::BindActions()
{
    dxBarComboFormatHistory->SetCaption(QStringLiteral("書式"));
    dxBarComboFormatHistory->SetEditWidth(141);
    dxBarComboFormatHistory->SetText(DefaultFormat);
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
    HTMLabel1->SetHtml(LinkHtml(ManualAddress(), LinkCaption));

    TimerPicker = new Timer(PickerInterval, this);
    TimerPicker->setObjectName(QStringLiteral("TimerPicker"));
}

void TfrmSwatchhound::BindEvents()
{
    connect(Button1, &QPushButton::clicked, ActionExit, &QAction::trigger);
    connect(ActionExit, &QAction::triggered, this, &TfrmSwatchhound::ActionExitExecute);
    connect(ActionCapture, &QAction::triggered, this, &TfrmSwatchhound::ActionCaptureExecute);
    connect(ActionCopyToClipboard, &QAction::triggered, this,
            &TfrmSwatchhound::ActionCopyToClipboardExecute);
    connect(ActionListClear, &QAction::triggered, this, &TfrmSwatchhound::ActionListClearExecute);
    connect(ActionSwitchSize, &QAction::triggered, this, &TfrmSwatchhound::ActionSwitchSizeExecute);
    connect(dxBarComboFormatHistory, &BarCombo::OnChange, this,
            &TfrmSwatchhound::dxBarComboFormatHistoryChange);
    connect(HTMLabelFormatHelper, &HtmlLabel::AnchorClick, this,
            &TfrmSwatchhound::HTMLabelFormatHelperAnchorClick);
    connect(TimerPicker, &Timer::OnTimer, this, &TfrmSwatchhound::TimerPickerTimer);
    connect(ListBoxHistory, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenuHistory->popup(ListBoxHistory->viewport()->mapToGlobal(pos));
    });
    connect(PopupMenuHistory, &QMenu::aboutToShow, this,
            &TfrmSwatchhound::ActionCopyToClipboardUpdate);
    // Idle-time update: whenever the event loop has worked through its events and is about to
    // wait.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TfrmSwatchhound::ActionCopyToClipboardUpdate);
    // Activation counts only focus moving between this program's own forms; switching to
    // another program must never stop the sampling.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* now) {
        static bool away = true;
        if (now != nullptr && now == windowHandle() && away) {
            away = false;
            FormActivate();
        } else if (!away && IsOtherForm(now)) {
            away = true;
            FormDeactivate();
        }
    });
}

void TfrmSwatchhound::closeEvent(QCloseEvent* event)
{
    if (FormClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TfrmSwatchhound::FormCreate()
{
    ColorFormat = dxBarComboFormatHistory->Text();
    FullWidth = width();
    ActionSwitchSizeExecute();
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
    return true;
}

void TfrmSwatchhound::ActionSwitchSizeExecute()
{
    setFixedSize(FullWidth == width() ? CompactClientWidth : FullWidth, height());
}

void TfrmSwatchhound::ActionExitExecute()
{
    close();
}

void TfrmSwatchhound::ActionCaptureExecute()
{
    const ColorValue color = PixelColor(ImageCaptureColor->Canvas(), {0, 0});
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
    ImageCaptureColor->ClearPicture();
    ImageMagnify->ClearPicture();
    const QPoint pointer = Screen->PointerPosition();
    const QPoint corner = pointer - QPoint(BlockOffset, BlockOffset);
    Screen->CopyBlock(QRect(corner, QSize(BlockSize, BlockSize)), ImageSource->Canvas(), {0, 0});
    const QImage& block = ImageSource->Canvas();
    QImage& swatch = ImageCaptureColor->Canvas();
    StretchCopy(block, QRect(BlockOffset, BlockOffset, 1, 1), swatch, swatch.rect());
    QImage& magnifier = ImageMagnify->Canvas();
    StretchCopy(block, QRect(0, 0, BlockSize, BlockSize), magnifier, magnifier.rect());
    ImageSource->ClearPicture();
    const ColorValue color = PixelColor(ImageCaptureColor->Canvas(), {0, 0});
    SetLabelText(FormatColor(ColorFormat, color));
}

ColorValue TfrmSwatchhound::PixelColor(const QImage& image, QPoint at)
{
    const QRgb pixel = image.pixel(at);
    return static_cast<ColorValue>(qRed(pixel)) | static_cast<ColorValue>(qGreen(pixel)) << 8 |
           static_cast<ColorValue>(qBlue(pixel)) << 16;
}

void TfrmSwatchhound::SetLabelText(const QString& text)
{
    if (LabelColorFormat->text() == text) {
        return; // redraw only on a change
    }
    LabelColorFormat->setText(text);
    LabelColorFormat->adjustSize();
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
}
