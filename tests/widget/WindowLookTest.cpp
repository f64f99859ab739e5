/*
 * Checks the main window's look by measurement: fonts through the face and metrics Qt resolves,
 * painted parts by rendering widgets into images and reading the pixels back. Window tests start
 * from the fixture's new window, and several show it and wait for exposure before they measure.
 * The image helpers leave their results as plain rows, runs or pixels, and ink is whatever differs
 * exactly from one flat background colour. The last test needs no window; it installs a translator
 * for the whole application and must take it out again.
 */
#include "app/main.h"
#include "platform/session/QtTranslations.h"
#include "platform/widgets/GroupBoxStyle.h"
#include "tests/QtPrinters.h"
#include "tests/widget/WindowFixture.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace platform;

namespace {

class WindowLookTest : public WindowFixture {};

// ---- Fonts: faces with the metrics the fixed-size controls are laid out for --------------------

const QString ReferenceText = QStringLiteral("RGB = ffffff / FFFFFF / 255,255,255");
// Tahoma 11 px writes the reference text 172 pixels wide.
constexpr int ReferenceWidth = 172;
// Widths from 169 to 175 pixels pass.
constexpr int ReferenceTolerance = 3;

// One expected font: a control's object name, the family it must resolve to, and the package named
// in the failure message.
struct FaceCase {
    const char* control;
    const char* family;
    const char* package;
};

const FaceCase Faces[] = {
    {"TfrmSwatchhound", "DejaVu Sans Condensed", "fonts-dejavu-extra"},
    {"dxBarDockControl1", "DejaVu Sans Condensed", "fonts-dejavu-extra"},
    {"Label1", "VL Gothic", "fonts-vlgothic"},
    {"ListBoxHistory", "VL Gothic", "fonts-vlgothic"},
};

TEST_F(WindowLookTest, ControlsUseFacesWithTheLayoutsMetrics)
{
    // findChild searches only descendants, so the window's own entry has to be recognised by its
    // object name; Find would report it as missing.
    for (const FaceCase& c : Faces) {
        QWidget* control =
            QString::fromLatin1(c.control) == window->objectName() ? window.get() : Find(c.control);
        ASSERT_NE(control, nullptr);
        // QFontInfo gives the face actually in use. The font's own family() would repeat the
        // requested name even when a substitute is drawn.
        EXPECT_EQ(QFontInfo(control->font()).family(), QString::fromLatin1(c.family))
            << c.control << " does not get the face \"" << c.family << "\"; is its package, "
            << c.package << ", installed?";
    }
}

TEST_F(WindowLookTest, TheCaptureListShowsSevenRowsOfTwelvePixels)
{
    auto* list = Find<QListWidget>("ListBoxHistory");
    // Nine rows are more than the seven expected in view, so the list is filled past its lower
    // edge.
    for (int line = 0; line < 9; ++line) {
        list->addItem(ReferenceText);
    }
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const int rowHeight = list->visualItemRect(list->item(0)).height();
    EXPECT_EQ(rowHeight, 12) << QFontInfo(list->font()).family().toStdString();
    // The distance between two row tops also catches spacing between rows, which the height of one
    // row would not show.
    EXPECT_EQ(list->visualItemRect(list->item(1)).top() - list->visualItemRect(list->item(0)).top(),
              12);
    // The division drops a partly visible row: with 12-pixel rows, a viewport of 84 to 95 pixels
    // gives 7.
    EXPECT_EQ(list->viewport()->height() / rowHeight, 7) << "whole rows in view";
    // Half-width Latin of a fixed-pitch Gothic.
    EXPECT_EQ(QFontMetrics(list->font()).horizontalAdvance(QStringLiteral("RGB = ")), 6 * 6);
}

TEST_F(WindowLookTest, TheArrowFitsItsSixteenPixelLabel)
{
    auto* arrow = Find<QLabel>("Label1");
    const QFontMetrics metrics(arrow->font());
    EXPECT_EQ(metrics.ascent(), 14);
    EXPECT_EQ(metrics.descent(), 2);
    // Ascent and descent add up to the font's height, 14 + 2 = 16, so a label lower than 16 pixels
    // would cut the arrow's face.
    EXPECT_LE(metrics.height(), arrow->height());
}

TEST_F(WindowLookTest, TheWindowFontWritesTheReferenceAsWideAsTahoma)
{
    const QFontMetrics metrics(window->font());
    EXPECT_EQ(metrics.height(), 13);
    EXPECT_NEAR(metrics.horizontalAdvance(ReferenceText), ReferenceWidth, ReferenceTolerance);
    // The live label is sized to its text in that font.
    auto* live = Find<QLabel>("LabelColorFormat");
    live->setText(ReferenceText);
    // Setting the text does not resize the label by itself; without this call the width and height
    // below would be those of the old geometry.
    live->adjustSize();
    EXPECT_NEAR(live->width(), ReferenceWidth, ReferenceTolerance);
    EXPECT_EQ(live->height(), 13);
}

// The lowest row holding ink in the columns [0, width) of an image over one background colour.
int LowestInkRow(const QImage& image, int width, QRgb background)
{
    // Rows are searched from the bottom up, so the first differing pixel found is already on the
    // lowest inked row.
    for (int y = image.height() - 1; y >= 0; --y) {
        // The clamp keeps the search inside an image narrower than the requested width.
        for (int x = 0; x < std::min(width, image.width()); ++x) {
            if (image.pixel(x, y) != background) {
                return y;
            }
        }
    }
    // No ink at all gives -1, which cannot be mistaken for a row.
    return -1;
}

TEST_F(WindowLookTest, JapaneseInTheLiveLabelKeepsTheLatinBaseline)
{
    auto* live = Find<QLabel>("LabelColorFormat");
    const QString latin = QStringLiteral("RGB");
    // Only the columns of "RGB" are searched. Japanese glyphs further right may reach lower
    // without affecting the result, so each text tried below has to begin with these letters.
    const int latinWidth = QFontMetrics(live->font()).horizontalAdvance(latin);
    const QRgb face = live->palette().color(QPalette::Window).rgb();
    const auto bottom = [&](const QString& text) {
        live->setText(text);
        // The label is resized before it is grabbed, since the image takes the widget's current
        // size.
        live->adjustSize();
        return LowestInkRow(live->grab().toImage(), latinWidth, face);
    };
    const int alone = bottom(latin);
    // Rejects -1, so that two images without ink cannot agree with each other and pass.
    ASSERT_GT(alone, 0);
    for (const char* text : {"RGB 色は", "RGB = 赤&緑", "RGB & ａｂｃ"}) {
        EXPECT_EQ(bottom(QString::fromUtf8(text)), alone)
            << "the bottom of \"RGB\" moved in " << text;
    }
}

// ---- Group boxes: the caption on the frame line, the client area below it -------------------

/// The group box alone, over the window's colour, without its children.
QImage Drawn(QGroupBox* box)
{
    QImage image(box->size(), QImage::Format_RGB32);
    // Magenta marks what the box leaves unpainted: such pixels differ from the window's colour and
    // count as marks in the tests.
    image.fill(Qt::magenta);
    // The flags leave out DrawChildren, so controls inside the box cannot hide or add pixels.
    box->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

// The lengths of the runs of non-white pixels along a row (or a column) of an image.
std::vector<int> MarkRuns(const QImage& image, int at, bool alongRow)
{
    std::vector<int> runs;
    int run = 0;
    const int length = alongRow ? image.width() : image.height();
    // One step past the end counts as white and closes a run that touches the edge. With five
    // pixels white, marked, marked, white, marked, the runs are 2 and 1, the last stored at i = 5.
    for (int i = 0; i <= length; ++i) {
        const bool marked = i < length && (alongRow ? image.pixel(i, at) : image.pixel(at, i)) !=
                                              qRgb(255, 255, 255);
        if (marked) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    return runs;
}

TEST_F(WindowLookTest, TheCrossHairsLinesAreAllOneWidthAtAFractionalScale)
{
    // At scale 1.5 one logical pixel starts on a whole device pixel or halfway into one, as the
    // two lines of each of the cross-hair's bars do.
    constexpr qreal Scale = 1.5;
    auto* panel = Find("Panel2");
    QImage image((QSizeF(panel->size()) * Scale).toSize(), QImage::Format_RGB32);
    // With the ratio set, painting uses logical coordinates, so the bars' positions need no
    // scaling here.
    image.setDevicePixelRatio(Scale);
    image.fill(Qt::white);
    for (const char* name : {"Shape1", "Shape2"}) {
        QWidget* bar = Find(name);
        // Without DrawWindowBackground the bar's own background is not filled in, and the white
        // between its lines remains to separate the runs.
        bar->render(&image, bar->pos(), QRegion(), QWidget::DrawChildren);
    }
    // Across the horizontal bar's two lines, and across the vertical bar's two.
    const int middle = int(std::lround(20 * Scale));
    // Column 30 (20 * 1.5) is read downwards for the horizontal bar, then row 30 across for the
    // vertical one.
    std::vector<int> widths = MarkRuns(image, middle, false);
    const std::vector<int> vertical = MarkRuns(image, middle, true);
    widths.insert(widths.end(), vertical.begin(), vertical.end());
    const int expected = qRound(Scale);
    // 1.5 rounds to 2, so the result must be {2, 2, 2, 2}. Comparing whole vectors also fails when
    // a line is missing or two have merged.
    EXPECT_EQ(widths, std::vector<int>(4, expected)) << "device pixels of each line";
}

TEST_F(WindowLookTest, GroupBoxesCarryTheCaptionOnTheFrameLine)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const int textHeight = QFontMetrics(window->font()).height();
    for (const char* name : {"GroupBox1", "GroupBox2"}) {
        SCOPED_TRACE(name);
        auto* box = Find<QGroupBox>(name);
        ASSERT_NE(box, nullptr);
        const QImage image = Drawn(box);
        const QRgb face = box->palette().color(QPalette::Window).rgb();
        const int middle = box->height() / 2;
        // The frame's left line is the box's first column, and the inside is the window's colour.
        EXPECT_NE(image.pixel(0, middle), face) << "left line";
        EXPECT_EQ(image.pixel(4, middle), face) << "just inside the left line";
        EXPECT_EQ(image.pixel(box->width() / 2, middle), face) << "middle of the inside";
        // The top line runs at half the caption's height, left of the caption.
        int top = -1;
        // Walks down column 4 and stops at the first pixel that is not background; top stays -1 if
        // there is none, which the check for a positive row then reports.
        for (int y = 0; y < box->height() && top < 0; ++y) {
            if (image.pixel(4, y) != face) {
                top = y;
            }
        }
        EXPECT_GT(top, 0);
        EXPECT_LT(top, textHeight) << "the top line meets the caption's text";
    }
}

TEST_F(WindowLookTest, GroupBoxCaptionsAreDrawnWholeOnTheLatinBaseline)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const char* name : {"GroupBox1", "GroupBox2"}) {
        SCOPED_TRACE(name);
        auto* box = Find<QGroupBox>(name);
        ASSERT_NE(box, nullptr);
        const QImage drawn = Drawn(box);
        const QFontMetrics metrics(box->font());
        const QRgb face = box->palette().color(QPalette::Window).rgb();
        // The caption's text alone, unclipped, with its baseline at the font's own ascent.
        QImage whole(drawn.size(), QImage::Format_RGB32);
        // The same background as the box's inside, so that the two images can differ only where
        // something is drawn.
        whole.fill(face);
        {
            QPainter painter(&whole);
            painter.setFont(box->font());
            painter.setPen(box->palette().color(QPalette::WindowText));
            // With a QPointF, drawText takes y as the baseline, so the ascent puts the top of the
            // font's line at row 0.
            painter.drawText(QPointF(GroupBoxStyle::CaptionIndent, metrics.ascent()), box->title());
        }
        // Eight rows below the font's height are compared too, to include glyphs reaching lower
        // and any frame pixels there.
        const QRect caption(GroupBoxStyle::CaptionIndent, 0,
                            metrics.horizontalAdvance(box->title()), metrics.height() + 8);
        int differing = 0;
        int ink = 0;
        for (int y = caption.top(); y <= caption.bottom(); ++y) {
            for (int x = caption.left(); x <= caption.right(); ++x) {
                // Counts differences both ways: caption ink that is cut off or shifted, and extra
                // pixels such as a frame line running through the text.
                differing += drawn.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
                ink += whole.pixel(x, y) != face ? 1 : 0;
            }
        }
        // Guards against an empty comparison: a blank title would give no ink and no differences.
        EXPECT_GT(ink, 0);
        EXPECT_EQ(differing, 0) << "of the caption's " << ink << " ink pixels";
    }
}

TEST_F(WindowLookTest, NoFrameLineCrossesTheToolBar)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* box = Find<QGroupBox>("GroupBox2");
    auto* dock = Find("dxBarDockControl1");
    const QImage image = Drawn(box);
    const QRgb face = box->palette().color(QPalette::Window).rgb();
    // geometry() is relative to the dock's parent, so using it on the box's image relies on the
    // dock being a direct child of the box.
    const QRect bar = dock->geometry();
    int crossing = 0;
    for (int y = bar.top(); y <= bar.bottom(); ++y) {
        for (int x = bar.left(); x <= bar.right(); ++x) {
            // The tool bar is not in this image, so a differing pixel here was drawn by the group
            // box itself.
            crossing += image.pixel(x, y) != face ? 1 : 0;
        }
    }
    EXPECT_EQ(crossing, 0) << "pixels of the group box drawn behind the tool bar";
    // The tool bar lies in the client area.
    EXPECT_TRUE(box->contentsRect().contains(bar))
        << "client area " << box->contentsRect().top() << ".." << box->contentsRect().bottom();
}

// ---- Qt's own texts ------------------------------------------------------------------------

TEST(QtTranslationsTest, QtsOwnTextsAreJapanese)
{
    QTranslator* translator = QtTranslations::Install();
    ASSERT_NE(translator, nullptr) << "Qt's Japanese texts are missing; install the package "
                                      "qt6-translations-l10n";
    // Created after the translator is installed, because the menu's texts are looked up when the
    // menu is built.
    QLineEdit field;
    // The caller owns the returned menu. Declared after the field, it is destroyed before it.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            texts.append(action->text());
        }
    }
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // translator active for later tests. The collected texts are already translated strings and
    // stay valid.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(QStringLiteral("Undo")) ||
                     text.contains(QStringLiteral("Paste")))
            << text.toStdString();
        // Kana and the common kanji lie above U+3000 and Latin letters far below. One such
        // character is enough, so a Latin shortcut in the same text does no harm.
        const bool japanese =
            std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; });
        EXPECT_TRUE(japanese) << text.toStdString();
    }
}

} // namespace
