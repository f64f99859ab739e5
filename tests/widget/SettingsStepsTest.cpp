#include "app/SettingsFiles.h"
#include "app/main.h"
#include "platform/widgets/BarCombo.h"
#include "tests/QtPrinters.h"
#include "tests/widget/ReportRecorder.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace platform;

namespace {

const QString DefaultFormat = QStringLiteral("RGB = %r%g%b / %R%G%B / %rd,%gd,%bd");

// A program folder of the test's own: the history file is <folder>/Swatchhound.ini.
class SettingsStepsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        SettingsFiles::SetProgramPathForTesting(folder.filePath(QStringLiteral("Swatchhound")));
    }
    void TearDown() override
    {
        window.reset();
        SettingsFiles::SetProgramPathForTesting(QString());
    }

    QString HistoryFile() const { return folder.filePath(QStringLiteral("Swatchhound.ini")); }

    void WriteFile(const QByteArray& text) const
    {
        QFile file(HistoryFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QByteArray ReadFile() const
    {
        QFile file(HistoryFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void Start()
    {
        window = std::make_unique<TfrmSwatchhound>();
        field = window->findChild<BarCombo*>(QStringLiteral("dxBarComboFormatHistory"));
    }

    std::vector<QString> History() const
    {
        std::vector<QString> entries;
        for (int i = 0; i < field->Count(); ++i) {
            entries.push_back(field->Item(i));
        }
        return entries;
    }

    // The close's saves run on another thread: the close ends once the window is gone or a
    // failure is reported.
    bool Close()
    {
        window->show();
        const size_t reported = reports.Reports().size();
        window->close();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !window->isVisible() || reports.Reports().size() > reported; }, 20000));
        QCoreApplication::processEvents(); // a failure's report opens once the loop runs
        return !window->isVisible();
    }

    QTemporaryDir folder;
    ReportRecorder reports;
    std::unique_ptr<TfrmSwatchhound> window;
    BarCombo* field = nullptr;
};

// Lines "item<i>=t<i>" for first <= i < end.
QByteArray NumberedItems(int first, int end)
{
    QByteArray lines;
    for (int i = first; i < end; ++i) {
        lines += "item" + QByteArray::number(i) + "=t" + QByteArray::number(i) + "\n";
    }
    return lines;
}

// The given entries, then "t<i>" for first <= i < end.
std::vector<QString> Entries(std::initializer_list<const char*> entries, int first = 0, int end = 0)
{
    std::vector<QString> all;
    for (const char* entry : entries) {
        all.push_back(QString::fromUtf8(entry));
    }
    for (int i = first; i < end; ++i) {
        all.push_back(QStringLiteral("t%1").arg(i));
    }
    return all;
}

struct LoadCase {
    const char* name;
    std::optional<QByteArray> file; ///< none: no history file
    QString format;
    std::vector<QString> history;
};

TEST_F(SettingsStepsTest, StartReadsTheTemplateFromItem0AndTheHistoryFromItem0To15)
{
    const LoadCase cases[] = {
        {"without a file the default template and no history", std::nullopt, DefaultFormat, {}},
        // item0 is used twice; item2 is empty and item3 missing, so both are skipped; item16 and
        // later are never read.
        {"missing and empty keys skipped, no more than sixteen read",
         "[FormatHistory]\nitem0=#%R%G%B\nitem1=a=b\nitem2=\nitem4=%rd\n" + NumberedItems(5, 20),
         QStringLiteral("#%R%G%B"), Entries({"#%R%G%B", "a=b", "%rd"}, 5, 16)},
        {"an empty item0 gives an empty template", "[FormatHistory]\nitem0=\nitem1=#%r%g%b\n",
         QString(), Entries({"#%r%g%b"})},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(HistoryFile());
        if (c.file) {
            WriteFile(*c.file);
        }
        Start();
        EXPECT_EQ(window->IniFileName, HistoryFile());
        EXPECT_EQ(window->ColorFormat, c.format);
        EXPECT_EQ(field->Text(), c.format);
        EXPECT_EQ(History(), c.history);
    }
}

// Found by name and by kind only, so that it holds for any format field built of a line edit.
TEST_F(SettingsStepsTest, TheFormatFieldShowsTheStartOfTheTemplateAtStart)
{
    struct Case {
        const char* name;
        QByteArray file;
    };
    const Case cases[] = {
        {"no settings file", {}},
        {"the default template with a history",
         "[FormatHistory]\nitem0=RGB = %r%g%b / %R%G%B / %rd,%gd,%bd\nitem1=#%R%G%B\n"},
        {"a long template alone", "[FormatHistory]\nitem0=R %rd G %gd B %bd / #%R%G%B / %r%g%b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(HistoryFile());
        if (!c.file.isEmpty()) {
            WriteFile(c.file);
        }
        Start();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        auto* edit = window->findChild<QWidget*>(QStringLiteral("dxBarComboFormatHistory"))
                         ->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        ASSERT_GT(edit->fontMetrics().horizontalAdvance(edit->text()), edit->width())
            << "the template is longer than the field";
        EXPECT_EQ(edit->cursorPosition(), 0);
        // What the field shows is what it shows once told to show the start.
        const QImage shown = edit->grab().toImage();
        edit->setCursorPosition(0);
        EXPECT_TRUE(edit->grab().toImage() == shown) << "the field is scrolled away from the start";
        window.reset();
    }
}

TEST_F(SettingsStepsTest, AnEmptyHistoryWritesNoFile)
{
    Start();
    EXPECT_TRUE(Close());
    EXPECT_FALSE(QFile::exists(HistoryFile()));
}

TEST_F(SettingsStepsTest, SaveWritesEveryEntryAndLeavesHigherKeysAndOtherLines)
{
    WriteFile("; kept\n[WindowState]\nLeft=10\n[FormatHistory]\nitem0=a\nitem1=b\nitem2=c\n"
              "item4=old\n");
    Start();
    ASSERT_EQ(field->Count(), 4);
    EXPECT_TRUE(Close());
    EXPECT_EQ(ReadFile(), QByteArray("; kept\n[WindowState]\nLeft=10\n[FormatHistory]\nitem0=a\n"
                                     "item1=b\nitem2=c\nitem4=old\nitem3=old\n"));
    Start();
    EXPECT_EQ(field->Count(), 5) << "old item4 and new item3 are both read";
}

// The screen cast's permission lives in the history file, in a section that the history's
// reading passes over; a new one is written at once, and nothing else in the file changes.
TEST_F(SettingsStepsTest, TheScreenCastPermissionIsKeptInItsOwnSection)
{
    WriteFile("; kept\n[FormatHistory]\nitem0=#%R%G%B\nitem1=%rd\n[ScreenCast]\n"
              "RestoreToken=token-1\n[WindowState]\nLeft=10\n");
    Start();
    EXPECT_EQ(History(), Entries({"#%R%G%B", "%rd"}));
    EXPECT_EQ(window->ColorFormat, QStringLiteral("#%R%G%B"));
    const ScreenCastToken permission = window->ScreenCastPermission();
    EXPECT_EQ(permission.stored(), QStringLiteral("token-1"));
    ASSERT_TRUE(permission.renewed);
    permission.renewed(QStringLiteral("token-2"));
    EXPECT_EQ(ReadFile(), QByteArray("; kept\n[FormatHistory]\nitem0=#%R%G%B\nitem1=%rd\n"
                                     "[ScreenCast]\nRestoreToken=token-2\n[WindowState]\n"
                                     "Left=10\n"));
    EXPECT_TRUE(Close());
    Start();
    EXPECT_EQ(window->ScreenCastPermission().stored(), QStringLiteral("token-2"));
    EXPECT_EQ(History(), Entries({"#%R%G%B", "%rd"}));

    // The first permission of a program that has no settings file yet.
    window.reset();
    QFile::remove(HistoryFile());
    Start();
    EXPECT_TRUE(window->ScreenCastPermission().stored().isEmpty());
    window->ScreenCastPermission().renewed(QStringLiteral("token-3"));
    EXPECT_EQ(ReadFile(), QByteArray("[ScreenCast]\nRestoreToken=token-3\n"));
}

TEST_F(SettingsStepsTest, CapturedTemplatesComeBackInOrderAtTheNextStart)
{
    Start();
    window->ActionCaptureExecute();
    field->SetText(QStringLiteral("#%R%G%B"));
    window->ActionCaptureExecute();
    EXPECT_TRUE(Close());
    EXPECT_EQ(ReadFile(),
              QByteArray("[FormatHistory]\nitem0=#%R%G%B\nitem1=") + DefaultFormat.toUtf8() + "\n");
    Start();
    EXPECT_EQ(window->ColorFormat, QStringLiteral("#%R%G%B"));
    EXPECT_EQ(History(), (std::vector<QString>{QStringLiteral("#%R%G%B"), DefaultFormat}));
}

TEST_F(SettingsStepsTest, AFailingSaveKeepsTheWindowOpenAndEveryCloseTriesAgain)
{
    Start();
    window->ActionCaptureExecute();
    // A folder where the file should be: no user, not even root, can replace it.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Swatchhound.ini")));
    EXPECT_FALSE(Close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(reports.Reports().size(), 1u);
    EXPECT_EQ(reports.Reports()[0].text, HistoryFile() + QStringLiteral(" に書き込めません."));
    EXPECT_FALSE(Close()) << "the second close tries again";
    EXPECT_EQ(reports.Reports().size(), 2u);
    ASSERT_TRUE(QDir(folder.path()).rmdir(QStringLiteral("Swatchhound.ini")));
    EXPECT_TRUE(Close()) << "and succeeds once the file can be written";
    EXPECT_FALSE(window->isVisible());
}

TEST_F(SettingsStepsTest, AProgramFolderMovedAwayIsNeverMadeAgain)
{
    Start();
    window->ActionCaptureExecute();
    const QString moved = folder.path() + QStringLiteral("-moved");
    ASSERT_TRUE(QDir().rename(folder.path(), moved));
    const auto back = qScopeGuard([&] { QDir().rename(moved, folder.path()); });
    EXPECT_FALSE(Close()) << "the history was written somewhere";
    EXPECT_FALSE(QFileInfo::exists(folder.path())) << "the old folder was made again";
    ASSERT_EQ(reports.Reports().size(), 1u);
    EXPECT_EQ(reports.Reports()[0].text, HistoryFile() + QStringLiteral(" に書き込めません."));
}

struct IniNameCase {
    const char* program;
    const char* ini;
};

TEST(SettingsFilesTest, TheHistoryFileIsNamedAfterTheProgram)
{
    const IniNameCase cases[] = {
        {"/opt/tools/Swatchhound", "/opt/tools/Swatchhound.ini"},
        {"/opt/tools/Swatchhound.exe", "/opt/tools/Swatchhound.ini"},
        {"/opt/tools/swatch.hound.bin", "/opt/tools/swatch.hound.ini"},
        {"/opt/to.ols/Swatchhound", "/opt/to.ols/Swatchhound.ini"},
    };
    for (const IniNameCase& c : cases) {
        EXPECT_EQ(SettingsFiles::IniNameFor(QString::fromLatin1(c.program)),
                  QString::fromLatin1(c.ini));
    }
}

TEST(SettingsFilesTest, AProgramInAFolderItCannotWriteKeepsSettingsPerUser)
{
    const QTemporaryDir home;
    const QString program = home.filePath(QStringLiteral("Swatchhound"));
    const SettingsFiles portable = SettingsFiles::Locate(program, home.path());
    EXPECT_EQ(portable.history, home.filePath(QStringLiteral("Swatchhound.ini")));
    EXPECT_EQ(portable.position, QStringLiteral("./Swatchhound.ini"));

    // A folder that does not exist cannot be written, whoever runs the program.
    const SettingsFiles installed = SettingsFiles::Locate(
        QStringLiteral("/nonexistent-swatchhound/bin/Swatchhound"), home.path());
    const QString user = home.filePath(QStringLiteral("Swatchhound/Swatchhound.ini"));
    EXPECT_EQ(installed.history, user);
    EXPECT_EQ(installed.position, user);
}

// Root can write /usr/bin, but a packaged program must never leave its settings there: the folder
// the build installs to means "installed", however it is reached.
TEST(SettingsFilesTest, AProgramInItsInstalledFolderKeepsSettingsPerUserThoughItCouldWrite)
{
    const QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("usr/bin")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("portable")));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("usr/bin")),
                            root.filePath(QStringLiteral("bin"))));
    const QString installedFolder = root.filePath(QStringLiteral("usr/bin"));
    const QString user = root.filePath(QStringLiteral("Swatchhound/Swatchhound.ini"));
    struct Case {
        const char* program;
        bool perUser;
    };
    const Case cases[] = {
        {"usr/bin/swatchhound", true},
        {"bin/swatchhound", true}, // a merged /usr: the same folder by another name
        {"portable/Swatchhound", false},
    };
    for (const Case& c : cases) {
        const QString program = root.filePath(QString::fromLatin1(c.program));
        const SettingsFiles files = SettingsFiles::Locate(program, root.path(), installedFolder);
        EXPECT_EQ(files.history, c.perUser ? user : SettingsFiles::IniNameFor(program))
            << c.program;
        EXPECT_EQ(files.position, c.perUser ? user : QStringLiteral("./Swatchhound.ini"))
            << c.program;
    }
}

TEST(SettingsFilesTest, AProgramFileWithTheSettingsNameNeverGetsSettings)
{
    const QTemporaryDir home;
    const QString program = home.filePath(QStringLiteral("Swatchhound.ini"));
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString user = home.filePath(QStringLiteral("Swatchhound/Swatchhound.ini"));
    for (const bool writable : {true, false}) {
        const SettingsFiles files = SettingsFiles::Locate(program, home.path(), writable);
        EXPECT_EQ(files.history, user);
        EXPECT_EQ(files.position, user);
        EXPECT_EQ(files.startingPoint, QString());
    }
}

struct ReadOnlyFolderCase {
    const char* name;
    std::optional<QFile::Permissions> beside; ///< the history file beside the program
    bool userFileExists;
    bool besideUsed;     ///< for both files, updated in place
    bool besideReadFrom; ///< as the starting point
};

// A program whose folder cannot be written: its history file there is never hidden.
TEST(SettingsFilesTest, AReadOnlyProgramFolderKeepsTheUsersSettings)
{
    const QFile::Permissions writable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther;
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadOther;
    const ReadOnlyFolderCase cases[] = {
        {"WritableFileUsed", writable, false, true, false},
        {"ReadOnlyFileIsTheStartingPoint", readOnly, false, false, true},
        {"ReadOnlyFileAfterTheFirstSave", readOnly, true, false, false},
        {"NoFile", std::nullopt, false, false, false},
    };
    for (const ReadOnlyFolderCase& c : cases) {
        const QTemporaryDir home;
        const QString program = home.filePath(QStringLiteral("bin/Swatchhound"));
        const QString beside = home.filePath(QStringLiteral("bin/Swatchhound.ini"));
        const QString user = home.filePath(QStringLiteral("config/Swatchhound/Swatchhound.ini"));
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("bin"))));
        if (c.beside) {
            QFile file(beside);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[FormatHistory]\nitem0=#%R%G%B\n");
            file.close();
            ASSERT_TRUE(file.setPermissions(*c.beside));
        }
        if (c.userFileExists) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(user).path()));
            QFile file(user);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const SettingsFiles files =
            SettingsFiles::Locate(program, home.filePath(QStringLiteral("config")), false);
        const QString saved = c.besideUsed ? beside : user;
        EXPECT_EQ(files.history, saved) << c.name;
        EXPECT_EQ(files.position, saved) << c.name;
        const QString read = c.besideUsed || c.besideReadFrom ? beside : user;
        EXPECT_EQ(files.ReadName(files.history), read) << c.name;
        EXPECT_EQ(files.ReadName(files.position), read) << c.name;
    }
}

TEST(SettingsFilesTest, TheUserConfigurationFolderIgnoresARelativeSetting)
{
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/config-home");
    EXPECT_EQ(SettingsFiles::UserConfigHome(), QStringLiteral("/tmp/config-home"));
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(SettingsFiles::UserConfigHome(), QDir::homePath() + QStringLiteral("/.config"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFiles::UserConfigHome(), QDir::homePath() + QStringLiteral("/.config"));
    if (!old.isNull()) {
        qputenv("XDG_CONFIG_HOME", old);
    }
}

} // namespace
