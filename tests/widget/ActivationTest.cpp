#include "app/main.h"
#include "platform/session/Timer.h"
#include "tests/QtPrinters.h"

#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace platform;

namespace {

// The activation hooks switch the sampling timer when the keyboard focus moves between the
// program's own forms, and never otherwise. These tests move the real focus (the offscreen
// platform activates windows as a desktop would) instead of calling the hooks.
class ActivationTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TfrmSwatchhound>();
        window->show();
        timer = window->findChild<Timer*>(QStringLiteral("TimerPicker"));
        ASSERT_NE(timer, nullptr);
        Focus(window->windowHandle());
    }

    static void Focus(QWindow* target)
    {
        target->requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([target] { return QGuiApplication::focusWindow() == target; }))
            << "the focus did not move";
    }

    std::unique_ptr<TfrmSwatchhound> window;
    Timer* timer = nullptr;
};

TEST_F(ActivationTest, FocusGoingElsewhereAndComingBackNeverStopsTheSampling)
{
    // Another program's window, as far as the program's forms are concerned: no form of its own.
    QWindow elsewhere;
    elsewhere.resize(50, 50);
    elsewhere.show();
    QMenu popup;
    popup.addAction(QStringLiteral("item"));

    const struct {
        const char* what;
        std::function<QWindow*()> away;
    } cases[] = {
        {"a window that is no form of the program", [&] { return &elsewhere; }},
        {"a popup menu",
         [&] {
             popup.popup(window->mapToGlobal(QPoint(10, 10)));
             return popup.windowHandle();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 3; ++round) {
            Focus(c.away());
            EXPECT_TRUE(timer->Enabled()) << "round " << round << ": away";
            popup.hide();
            Focus(window->windowHandle());
            EXPECT_TRUE(timer->Enabled()) << "round " << round << ": back";
        }
    }
}

TEST_F(ActivationTest, TheErrorReportsBoxIsNoFormOfTheProgram)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Swatchhound"), QStringLiteral("x"),
                    QMessageBox::Ok);
    box.show();
    Focus(box.windowHandle());
    EXPECT_TRUE(timer->Enabled());
    box.hide();
    Focus(window->windowHandle());
    EXPECT_TRUE(timer->Enabled());
}

TEST_F(ActivationTest, AnotherFormOfTheProgramStopsTheSamplingUntilTheFocusComesBack)
{
    QDialog form;
    form.resize(50, 50);
    form.show();
    for (int round = 0; round < 2; ++round) {
        Focus(form.windowHandle());
        EXPECT_FALSE(timer->Enabled()) << "round " << round << ": on the other form";
        Focus(window->windowHandle());
        EXPECT_TRUE(timer->Enabled()) << "round " << round << ": back on the window";
    }
}

} // namespace
