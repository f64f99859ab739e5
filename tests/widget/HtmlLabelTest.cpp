#include "platform/widgets/HtmlLabel.h"
#include "tests/QtPrinters.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

using namespace platform;

namespace {

const QString HelperText = QStringLiteral(
    "<b>キャプチャに利用できる文字列</b><br /><a href=\"%rd\">%rd</a> <a href=\"%gd\">%gd</a> "
    "<a href=\"%bd\">%bd</a>：10進数表記(0-255)<br><a href=\"%r\">%r</a> <a href=\"%g\">%g</a> "
    "<a href=\"%b\">%b</a>：16進数表記小文字(00-ff)<br><a href=\"%R\">%R</a> <a href=\"%G\">%G</a> "
    "<a href=\"%B\">%B</a>：16進数表記大文字(00-FF)<br><br><b>組み合わせ例:</b><br>"
    "<a href=\"(%rd, %gd, %bd)\">(%rd, %gd, %bd)</a> => (255, 255, 255)<br>"
    "<a href=\"#%r%g%b\">#%r%g%b</a> => #ffffff<br><a href=\"#%R%G%B\">#%R%G%B</a> => "
    "#FFFFFF<br /><hr /><br />リンクをクリックすると「書式」に追加されます");

const QString PanelHint = QStringLiteral("リンクをクリックすると、\r\n「書式」に追加されます。");

// In the order the links have in the helper text; the screen reader test matches the label's
// children to this list by index.
const QStringList HelperTargets = {QStringLiteral("%rd"),     QStringLiteral("%gd"),
                                   QStringLiteral("%bd"),     QStringLiteral("%r"),
                                   QStringLiteral("%g"),      QStringLiteral("%b"),
                                   QStringLiteral("%R"),      QStringLiteral("%G"),
                                   QStringLiteral("%B"),      QStringLiteral("(%rd, %gd, %bd)"),
                                   QStringLiteral("#%r%g%b"), QStringLiteral("#%R%G%B")};

// Placed at (267, 99), the panel ends at 476 by 264, inside the window of 484 by 322, so a point
// on the panel can be reached through the window.
constexpr QSize PanelSize{209, 165};
constexpr QPoint PanelPos{267, 99};
constexpr QSize WindowSize{484, 322};
constexpr int WindowFontPixels = 11;

// The window's font: the design face first, then a Latin and a Japanese fallback.
QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Noto Sans CJK JP")});
    // Pixels, not points, so the line height does not follow the screen's resolution setting.
    font.setPixelSize(WindowFontPixels);
    return font;
}

// Records what the desktop would have been asked to open.
class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, given as the string "Open", so it must remain a
    // slot that takes one QUrl.
    void Open(const QUrl& url) { opened.append(url); }
};

class HtmlLabelTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(WindowSize);
        window->setFont(WindowFont());
        // The window owns the label and deletes it; the pointer is not valid after TearDown.
        label = new HtmlLabel(window.get());
        label->setGeometry(QRect(PanelPos, PanelSize));
        label->setToolTip(PanelHint);
        // Turns on the tooltips that show a link's target; the label's own tooltip text is set
        // separately above.
        label->SetAnchorHint(true);
        label->SetHtml(HelperText);
        QObject::connect(label, &HtmlLabel::AnchorClick, window.get(),
                         [this](const QString& target) { reports.append(target); });
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        // Tooltips belong to the application, not to the window, so one left showing would be seen
        // by the next test.
        QToolTip::hideText();
        window.reset();
    }

    // A point on the link with the given target, found the way a user finds it: by looking.
    std::optional<QPoint> PointOn(const QString& target) const
    {
        for (int y = 0; y < label->height(); ++y) {
            for (int x = 0; x < label->width(); ++x) {
                // The whole target must match, so a search for %r does not stop at %rd, which
                // stands earlier in the text.
                if (label->AnchorAt({x, y}) == target) {
                    return QPoint(x + 2, y + label->fontMetrics().height() / 2);
                }
            }
        }
        return std::nullopt;
    }

    QPoint InWindow(const QPoint& pos) const { return label->mapTo(window.get(), pos); }

    // The link tooltip, when it shows.
    QLabel* AnchorHintWindow() const
    {
        // Looked up again on each call, as the hint may not have been made yet. One that exists
        // but is hidden counts as none.
        auto* hint = label->findChild<QLabel*>(QStringLiteral("AnchorHint"));
        return hint != nullptr && hint->isVisible() ? hint : nullptr;
    }

    // The text of whichever tooltip shows over the label: a link's or the label's own.
    QString ShownTip() const
    {
        // A link's tip is a separate QLabel that QToolTip knows nothing about, so both have to be
        // asked. The link's tip wins if both are visible.
        if (const QLabel* hint = AnchorHintWindow()) {
            return hint->text();
        }
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    void SendToolTipEvent(const QPoint& pos) const
    {
        // The event carries the position both in the label and on the screen. It is delivered at
        // once, so a test can check the tip without waiting for the hover delay.
        QHelpEvent help(QEvent::ToolTip, pos, label->mapToGlobal(pos));
        QApplication::sendEvent(label, &help);
    }

    std::unique_ptr<QWidget> window;
    HtmlLabel* label = nullptr;
    // The targets received through AnchorClick, in order; a target handed to the desktop does not
    // appear here.
    QStringList reports;
};

// A point in the bold title: text, but no link.
const QPoint OnPlainText{3, 5};

TEST_F(HtmlLabelTest, EveryLinkOfTheHelperTextCanBeFound)
{
    for (const QString& target : HelperTargets) {
        const auto point = PointOn(target);
        ASSERT_TRUE(point.has_value()) << target.toStdString();
        EXPECT_EQ(label->AnchorAt(*point), target);
    }
    EXPECT_EQ(label->AnchorAt(OnPlainText), QString());
    // The last pixel inside the label, where no link reaches.
    EXPECT_EQ(label->AnchorAt({label->width() - 1, label->height() - 1}), QString());
}

TEST_F(HtmlLabelTest, TheHelperTextFitsThePanel)
{
    // The helper text makes 11 lines, counting the empty one and the rule, provided none of them
    // wraps. In a panel 165 pixels high that leaves at most 15 pixels for a line.
    EXPECT_LE(label->TextHeight(), label->height());
    // The last line is drawn, within the panel.
    const QImage image = label->grab().toImage();
    const int pitch = label->fontMetrics().height();
    bool inked = false;
    // Looks through the rows of the last line alone, from TextHeight minus one line height up to
    // TextHeight.
    for (int y = label->TextHeight() - pitch; y < label->TextHeight() && !inked; ++y) {
        for (int x = 0; x < image.width() && !inked; ++x) {
            // A pixel counts as ink when its grey value is more than 64 below the background's: on
            // a background of 240 it must be under 176. Faint smoothing at the edge of a letter is
            // not enough.
            inked = qGray(image.pixel(x, y)) <
                    qGray(label->palette().color(QPalette::Window).rgb()) - 0x40;
        }
    }
    EXPECT_TRUE(inked) << "the last line of the helper text is visible";
}

struct PressCase {
    const char* name;
    Qt::MouseButton button;
    bool doubleClick;
    bool onLink;
    // How many times the target must be reported, 0 for a press outside the links.
    int reports;
};

// Failures name the case, not its bytes.
void PrintTo(const PressCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the window and label from the fixture and adds GetParam for the table's row.
class HtmlLabelPressTest : public HtmlLabelTest, public testing::WithParamInterface<PressCase> {};

TEST_P(HtmlLabelPressTest, APressOnALinkReportsItsTarget)
{
    const PressCase& c = GetParam();
    const QString target = QStringLiteral("#%R%G%B");
    const auto link = PointOn(target);
    ASSERT_TRUE(link.has_value());
    const QPoint pos = InWindow(c.onLink ? *link : OnPlainText);
    QWindow* handle = window->windowHandle();
    if (c.doubleClick) {
        // QTest plays both clicks, and each of the two presses reports, which is why the table
        // expects 2.
        QTest::mouseDClick(handle, c.button, {}, pos);
    } else {
        QTest::mousePress(handle, c.button, {}, pos);
        // Looked at between press and release; a label that waited for the release would still
        // have nothing here.
        EXPECT_EQ(reports.size(), c.reports) << "reported on the press, before any release";
        QTest::mouseRelease(handle, c.button, {}, pos);
    }
    // The list holds the target as many times as the row says, so a count of 0 gives an empty
    // list.
    EXPECT_EQ(reports, QStringList(c.reports, target));
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, HtmlLabelPressTest,
    testing::Values(PressCase{"Left", Qt::LeftButton, false, true, 1},
                    PressCase{"Right", Qt::RightButton, false, true, 1},
                    PressCase{"Middle", Qt::MiddleButton, false, true, 1},
                    PressCase{"DoubleClickCountsTwice", Qt::LeftButton, true, true, 2},
                    PressCase{"RightDoubleClickCountsTwice", Qt::RightButton, true, true, 2},
                    PressCase{"OutsideTheLinks", Qt::LeftButton, false, false, 0},
                    PressCase{"DoubleClickOutside", Qt::LeftButton, true, false, 0}),
    [](const testing::TestParamInfo<PressCase>& row) { return std::string(row.param.name); });

TEST_F(HtmlLabelTest, ExternalTargetsGoToTheDesktopInsteadOfTheReport)
{
    UrlCatcher catcher;
    const QStringList schemes = {QStringLiteral("https"), QStringLiteral("mailto"),
                                 QStringLiteral("file")};
    for (const QString& scheme : schemes) {
        // While this is set, openUrl calls for the scheme go to the catcher, so no browser, mail
        // program or file viewer starts during the test.
        QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
    }
    // The entity in the first target has to be decoded: "b=1&amp;c=2" is found and opened as
    // "b=1&c=2".
    label->SetHtml(QStringLiteral("<a href=\"https://example.org/a?b=1&amp;c=2\">web</a><br>"
                                  "<a href=\"mailto:someone@example.org\">mail</a><br>"
                                  "<a href=\"file:///usr/share/doc/manual.html\">file</a><br>"
                                  "<a href=\"%r\">local</a>"));
    const QStringList targets = {QStringLiteral("https://example.org/a?b=1&c=2"),
                                 QStringLiteral("mailto:someone@example.org"),
                                 QStringLiteral("file:///usr/share/doc/manual.html"),
                                 QStringLiteral("%r")};
    for (const QString& target : targets) {
        const auto point = PointOn(target);
        ASSERT_TRUE(point.has_value()) << target.toStdString();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, InWindow(*point));
    }
    // The handlers apply to the whole process and the catcher is local to this test, so they are
    // withdrawn before the results are compared.
    for (const QString& scheme : schemes) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
    EXPECT_EQ(reports, QStringList{QStringLiteral("%r")});
    ASSERT_EQ(catcher.opened.size(), 3);
    // The three external targets come first in the list, so index i means the same link on both
    // sides; the fourth, %r, went to the report.
    for (int i = 0; i < catcher.opened.size(); ++i) {
        EXPECT_EQ(catcher.opened.at(i).toString(), targets.at(i));
    }
}

// What a screen reader finds: the label's text, and each link as a link of its own, with its text,
// its target, the place where it is drawn and a press that does what a mouse press does.
TEST_F(HtmlLabelTest, ScreenReadersFindEveryLinkWithItsTargetWhereItIsDrawn)
{
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->role(), QAccessible::StaticText);
    // The name is the text without its tags, and a line break in the markup becomes a newline.
    EXPECT_TRUE(panel->text(QAccessible::Name)
                    .startsWith(QStringLiteral("キャプチャに利用できる文字列\n%rd %gd %bd：")))
        << panel->text(QAccessible::Name).toStdString();
    EXPECT_EQ(panel->text(QAccessible::Description), PanelHint);
    // Stops the test when the counts differ, since the loop uses the child's index to read
    // HelperTargets.
    ASSERT_EQ(panel->childCount(), HelperTargets.size());
    for (int index = 0; index < panel->childCount(); ++index) {
        const QString& target = HelperTargets.at(index);
        SCOPED_TRACE(target.toStdString());
        QAccessibleInterface* link = panel->child(index);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->role(), QAccessible::Link);
        EXPECT_EQ(link->text(QAccessible::Name), target);
        EXPECT_EQ(link->text(QAccessible::Description), target);
        ASSERT_NE(link->hyperlinkInterface(), nullptr);
        EXPECT_EQ(link->hyperlinkInterface()->anchorTarget(), target);
        EXPECT_EQ(link->parent(), panel);
        EXPECT_EQ(panel->indexOfChild(link), index);
        // An accessible rectangle is in screen coordinates, so it is mapped back before the label
        // is asked, while childAt takes the screen point as it is.
        const QPoint middle = link->rect().center();
        EXPECT_EQ(label->AnchorAt(label->mapFromGlobal(middle)), target)
            << "the link's place is where it is drawn";
        EXPECT_EQ(panel->childAt(middle.x(), middle.y()), link);
    }
    const QPoint plain = label->mapToGlobal(OnPlainText);
    EXPECT_EQ(panel->childAt(plain.x(), plain.y()), nullptr);
}

TEST_F(HtmlLabelTest, ThePressActionOfALinkDoesWhatAMousePressDoes)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
    label->SetHtml(
        QStringLiteral("<a href=\"%r\">local</a> <a href=\"https://example.org/\">web</a>"));
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(label);
    // The children have to follow the current text: SetHtml replaced the twelve helper links with
    // these two.
    ASSERT_EQ(panel->childCount(), 2) << "the new text's links";
    for (int index = 0; index < panel->childCount(); ++index) {
        QAccessibleActionInterface* action = panel->child(index)->actionInterface();
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        action->doAction(QAccessibleActionInterface::pressAction());
    }
    // Waits with the event loop running, so the actions may take effect after doAction has
    // returned. Both results are needed, one in the report and one at the desktop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty() && !catcher.opened.isEmpty(); }));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(reports, QStringList{QStringLiteral("%r")});
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/"))});
    // Here the link's text and its target differ, which shows that the name comes from the text
    // "local" and not from %r.
    EXPECT_EQ(panel->child(0)->text(QAccessible::Name), QStringLiteral("local"));
}

TEST_F(HtmlLabelTest, ThePointerIsAHandOverLinksOnly)
{
    const auto link = PointOn(QStringLiteral("%gd"));
    ASSERT_TRUE(link.has_value());
    QTest::mouseMove(window->windowHandle(), InWindow(*link));
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    // Leaving the link must bring the arrow back; the pointer is still a hand from the step
    // before.
    QTest::mouseMove(window->windowHandle(), InWindow(OnPlainText));
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(HtmlLabelTest, TheTooltipOverALinkShowsItsTargetBesideThePointer)
{
    const QString target = QStringLiteral("(%rd, %gd, %bd)");
    const auto link = PointOn(target);
    ASSERT_TRUE(link.has_value());
    SendToolTipEvent(*link);
    EXPECT_EQ(ShownTip(), target);
    QLabel* tip = AnchorHintWindow();
    ASSERT_NE(tip, nullptr);
    // The tip is a child of the label and yet a window of its own, so the panel's edges do not cut
    // it off.
    EXPECT_TRUE(tip->isWindow());
    // To the right of the pointer and above it: the offset is added across and subtracted down.
    const QPoint offset(HtmlLabel::AnchorHintOffset, -HtmlLabel::AnchorHintOffset);
    EXPECT_EQ(tip->pos(), label->mapToGlobal(*link) + offset);

    SendToolTipEvent(OnPlainText);
    // This also proves that the link's tip has gone, because ShownTip would return it first if it
    // were still visible.
    EXPECT_EQ(ShownTip(), PanelHint) << "elsewhere the panel's own tooltip";
}

TEST_F(HtmlLabelTest, MovingOntoALinkWithdrawsTheTipAndShowsTheTargetAfterTheDelay)
{
    const auto first = PointOn(QStringLiteral("%r"));
    const auto second = PointOn(QStringLiteral("%g"));
    ASSERT_TRUE(first.has_value() && second.has_value());
    QTest::mouseMove(window->windowHandle(), InWindow(OnPlainText));
    // Puts up the panel's own tip first, so that the move onto the first link has something to
    // withdraw.
    SendToolTipEvent(OnPlainText);
    ASSERT_TRUE(QToolTip::isVisible());

    struct Move {
        QPoint to;
        QString shows;
    };
    // The second step goes straight from one link to another, so the tip for %r must vanish before
    // the one for %g appears.
    const Move moves[] = {{*first, QStringLiteral("%r")}, {*second, QStringLiteral("%g")}};
    for (const Move& move : moves) {
        SCOPED_TRACE(move.shows.toStdString());
        QTest::mouseMove(window->windowHandle(), InWindow(move.to));
        // The empty state has to be seen before the new tip arrives. No tooltip event is sent
        // here, so the tip must come from the mouse move itself.
        QTRY_VERIFY_WITH_TIMEOUT(ShownTip().isEmpty(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!ShownTip().isEmpty(), 3000);
        EXPECT_EQ(ShownTip(), move.shows);
    }
}

TEST_F(HtmlLabelTest, ALabelWithoutHintsShowsNoTooltip)
{
    // The link label: no tooltip text of its own and no link tooltips.
    label->setToolTip(QString());
    label->SetAnchorHint(false);
    label->SetHtml(QStringLiteral("<a href=\"file:///manual.html\">使い方の説明</a>"));
    const auto link = PointOn(QStringLiteral("file:///manual.html"));
    ASSERT_TRUE(link.has_value());
    // Tries a point on the link and one away from it, since the two kinds of tip are switched off
    // separately.
    for (const QPoint& pos : {*link, QPoint(label->width() - 1, label->height() - 1)}) {
        SendToolTipEvent(pos);
        EXPECT_EQ(ShownTip(), QString());
    }
}

struct LinesCase {
    const char* name;
    QString html;
    int lines; // in line heights; a rule takes one
};

// Failures name the case, not its bytes.
void PrintTo(const LinesCase& c, std::ostream* os)
{
    *os << c.name;
}

class HtmlLabelLinesTest : public HtmlLabelTest, public testing::WithParamInterface<LinesCase> {};

TEST_P(HtmlLabelLinesTest, BreaksAndRulesMakeLines)
{
    const LinesCase& c = GetParam();
    label->SetHtml(c.html);
    // The height is a whole number of line heights: with a line of 13 pixels, "a<br><br>b" must
    // give 3 * 13 = 39.
    EXPECT_EQ(label->TextHeight(), c.lines * label->fontMetrics().height());
}

// Four breaks make five lines, whichever way the tag is spelled. A rule takes a line of its own
// and ends the one before it, so "a<hr>b" has 3 lines, and breaks directly around the rule add no
// empty ones. No text means height 0, not one line. In the last row 40 characters of 11 pixels
// need 440 pixels; at most 19 fit into the panel's 209, which makes 3 lines.
INSTANTIATE_TEST_SUITE_P(
    Markup, HtmlLabelLinesTest,
    testing::Values(LinesCase{"OneLine", QStringLiteral("plain"), 1},
                    LinesCase{"EveryBreakSpelling", QStringLiteral("a<br>b<br/>c<br />d<BR>e"), 5},
                    LinesCase{"EmptyLines", QStringLiteral("a<br><br>b"), 3},
                    LinesCase{"RuleBetweenBreaks", QStringLiteral("a<br /><hr /><br />b"), 3},
                    LinesCase{"RuleEndsALine", QStringLiteral("a<hr>b"), 3},
                    LinesCase{"Nothing", QString(), 0},
                    // Japanese wider than the panel wraps.
                    LinesCase{"LongLineWraps", QString(40, u'あ'), 3}),
    [](const testing::TestParamInfo<LinesCase>& row) { return std::string(row.param.name); });

TEST_F(HtmlLabelTest, UnderstandsEntitiesAndUnknownTags)
{
    // Unknown tags are skipped but their text stays. In the target, "&amp;" becomes & and "&#x25;"
    // becomes %, giving "a&b%". The link's visible "<link>" is written with entities, so it is
    // text and not a tag.
    label->SetHtml(
        QStringLiteral("<u>x</u> <foo>y</foo> <a href=\"a&amp;b&#x25;\">&lt;link&gt;</a>"));
    EXPECT_TRUE(PointOn(QStringLiteral("a&b%")).has_value());
    EXPECT_EQ(label->TextHeight(), label->fontMetrics().height());
}

TEST_F(HtmlLabelTest, DrawsBlueLinksOnATransparentBackground)
{
    const QColor background(0x12, 0x80, 0x34);
    // Makes the window paint the test colour itself, which must then show through the label.
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, background);
    window->setPalette(palette);
    label->SetHtml(QStringLiteral("<a href=\"x\">MMMMMMMM</a>"));
    // Grabs the window, not the label, because the background under the text is the window's.
    const QImage image = window->grab(QRect(PanelPos, PanelSize)).toImage();
    // No text reaches this corner, so the window's colour must be there unchanged.
    EXPECT_EQ(image.pixelColor(label->width() - 1, label->height() - 1), background);
    QSet<QRgb> colours;
    for (int y = 0; y < label->fontMetrics().height(); ++y) {
        for (int x = 0; x < label->width(); ++x) {
            colours.insert(image.pixelColor(x, y).rgb());
        }
    }
    // Smoothed edges mix blue with the background, so the search is for at least one fully covered
    // pixel; the row of wide letters has strokes to provide it.
    EXPECT_TRUE(colours.contains(qRgb(0, 0, 0xff))) << "links are pure blue";
}

} // namespace

#include "HtmlLabelTest.moc"
