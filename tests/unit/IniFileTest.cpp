#include "platform/settings/IniFile.h"
#include "platform/settings/FileReplacement.h"
#include "platform/settings/IniText.h"
#include "tests/JournalRecord.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace platform;

namespace {

QString Q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray B(const std::string& bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QByteArray Repeat(const char* piece, int count)
{
    return QByteArray(piece).repeated(count);
}

// ---- Reading ---------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    std::optional<std::string> expected; ///< UTF-8; nothing when the key counts as missing
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string LongAscii(3000, 'a');
// Two ASCII bytes and then three-byte characters: the limit falls inside the 682nd one.
const std::string LongJapanese = "aa" + Repeat("あ", 1000).toStdString();
const std::string LongJapaneseCut = "aa" + Repeat("あ", 681).toStdString();

const ReadCase ReadCases[] = {
    {"NamesIgnoreCase", "[formathistory]\nITEM0=abc\n", "FormatHistory", "item0", "abc"},
    {"ValueIsAfterFirstEquals", "[S]\nitem0=RGB = %r%g%b\n", "S", "item0", "RGB = %r%g%b"},
    {"NamesAndValuesTrimmed", "  [ S ]  \n  k  =  v v  \n", "S", "k", "v v"},
    {"TabsAreBlanks", "[S]\nk\t=\tv\t\n", "S", "k", "v"},
    {"CallerNameTrimmed", "[S]\nk=v\n", " S ", " k\t", "v"},
    {"OnePairOfQuotesRemoved", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
    {"QuotesRemovedAfterTrim", "[S]\nk=  \"  a \"  \n", "S", "k", "  a "},
    {"LoneQuoteKept", "[S]\nk=\"abc\n", "S", "k", "\"abc"},
    {"SingleQuoteCharKept", "[S]\nk=\"\n", "S", "k", "\""},
    {"EmptyQuotes", "[S]\nk=\"\"\n", "S", "k", ""},
    {"SingleQuotesRemoved", "[S]\nTop='130'\n", "S", "Top", "130"},
    {"OnePairOfSingleQuotesRemoved", "[S]\nk=''x''\n", "S", "k", "'x'"},
    {"UnpairedQuotesKept", "[S]\nk='x\"\n", "S", "k", "'x\""},
    {"EmptyValueIsPresent", "[S]\nk=\n", "S", "k", ""},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
    {"CrLf", "[S]\r\nk=v\r\n", "S", "k", "v"},
    {"MixedLineEndings", "[S]\r\na=1\nb=2\r\nc=3", "S", "b", "2"},
    {"NoFinalLineBreak", "[S]\nk=v", "S", "k", "v"},
    {"FirstRepeatedKeyRead", "[S]\nk=1\nK=2\n", "S", "k", "1"},
    {"FirstRepeatedSectionRead", "[S]\nk=1\n[s]\nk=2\n", "S", "k", "1"},
    {"RepeatedSectionNotMerged", "[S]\nk=1\n[s]\nj=3\n", "S", "j", std::nullopt},
    {"KeyInOtherSection", "[S]\nk=1\n[T]\nj=2\n", "S", "j", std::nullopt},
    {"MissingSection", "[S]\nk=1\n", "T", "k", std::nullopt},
    {"KeyBeforeAnySection", "k=1\n[S]\n", "S", "k", std::nullopt},
    {"CommentLine", "[S]\n;k=1\n  ; j=2\n", "S", "k", std::nullopt},
    {"LineWithoutEquals", "[S]\nk\n", "S", "k", std::nullopt},
    {"HeaderWithTrailingText", "[S] ; note\nk=v\n", "S", "k", "v"},
    {"NonAsciiNames", "[設定]\n項目=値\n", "設定", "項目", "値"},
    {"NonAsciiNamesIgnoreCase", "[ÄBC]\nÖ=1\n", "äbc", "ö", "1"},
    {"LoneCrIsText", "[S]\nk=a\rb\n", "S", "k", "a\rb"},
    {"CrOnlyLineEnds", "[T]\rk=1\r[S]\rj=2\rk=v\r", "S", "k", "v"},
    {"NulBytesInValue", std::string("[S]\nk=a\0b\n", 10), "S", "k", std::string("a\0b", 3)},
    {"CutToLimit", "[S]\nk=" + LongAscii + "\n", "S", "k", LongAscii.substr(0, 2047)},
    {"CutNeverInsideCharacter", "[S]\nk=" + LongJapanese + "\n", "S", "k", LongJapaneseCut},
    // U+FEFF at the start of a value or name is text, not a byte-order mark.
    {"NoBreakSpaceStartingAValueKept", "[S]\nk=\xEF\xBB\xBF; x\n", "S", "k", "\xEF\xBB\xBF; x"},
    {"NoBreakSpaceStartingANameKept", "[S]\n\xEF\xBB\xBFk=1\nk=2\n", "S", "k", "2"},
};

class IniTextReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(IniTextReadTest, ReadsValue)
{
    const ReadCase& c = GetParam();
    const IniText text(B(c.file));
    const std::optional<QString> value = text.Value(Q(c.section), Q(c.key));
    if (!c.expected) {
        EXPECT_FALSE(value.has_value()) << value->toStdString();
        return;
    }
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->toUtf8().toStdString(), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(Profile, IniTextReadTest, testing::ValuesIn(ReadCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Writing ---------------------------------------------------------------------------------

struct Write {
    const char* section;
    const char* key;
    const char* value;
};

struct WriteCase {
    const char* name;
    std::string before;
    std::vector<Write> writes;
    std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

// Comments, unknown sections and keys, odd blanks, blank lines and mixed line endings.
const std::string Untidy = "; settings\r\n"
                           "\r\n"
                           "[Other]\n"
                           "  x = 1 \n"
                           "[FormatHistory]\r\n"
                           "item0=#%R%G%B\r\n"
                           "junk line\n"
                           "item1 = RGB = %r\r\n"
                           "\n"
                           "; trailing comment\r\n"
                           "[WindowState]\n"
                           "Left=412";

const WriteCase WriteCases[] = {
    {"ReplaceInPlace", "[S]\nk=old\nj=2\n", {{"S", "k", "new"}}, "[S]\nk=new\nj=2\n"},
    {"ReplaceKeepsKeySpelling", "[S]\n  Key = old\n", {{"s", "KEY", "new"}}, "[S]\nKey=new\n"},
    {"ReplaceFirstOfRepeatedKeys", "[S]\nk=1\nk=2\n", {{"S", "k", "9"}}, "[S]\nk=9\nk=2\n"},
    {"AddKeyAfterLastKeyLine",
     "[S]\na=1\n\n; c\n[T]\nb=2\n",
     {{"S", "c", "3"}},
     "[S]\na=1\nc=3\n\n; c\n[T]\nb=2\n"},
    {"AddKeyToKeylessSection", "[S]\n\n[T]\n", {{"S", "k", "v"}}, "[S]\nk=v\n\n[T]\n"},
    {"AddKeysInWriteOrder",
     "[S]\na=1\n",
     {{"S", "b", "2"}, {"S", "c", "3"}},
     "[S]\na=1\nb=2\nc=3\n"},
    {"AddSectionAtEnd", "[S]\na=1\n", {{"T", "k", "v"}}, "[S]\na=1\n[T]\nk=v\n"},
    {"AddToNewSectionAfterAnother",
     "",
     {{"A", "a", "1"}, {"B", "b", "2"}, {"A", "c", "3"}},
     "[A]\na=1\nc=3\n[B]\nb=2\n"},
    {"WriteSameNewKeyTwice", "", {{"S", "k", "1"}, {"s", "K", "2"}}, "[S]\nk=2\n"},
    {"RepeatedSectionWritesFirst",
     "[S]\na=1\n[T]\n[S]\nb=2\n",
     {{"S", "b", "3"}},
     "[S]\na=1\nb=3\n[T]\n[S]\nb=2\n"},
    {"EveryOtherLineUntouched",
     Untidy,
     {{"FormatHistory", "item1", "#%r%g%b"}},
     "; settings\r\n\r\n[Other]\n  x = 1 \n[FormatHistory]\r\nitem0=#%R%G%B\r\njunk line\n"
     "item1=#%r%g%b\r\n\n; trailing comment\r\n[WindowState]\nLeft=412"},
    {"AddedLinesUseDominantEnding",
     Untidy,
     {{"FormatHistory", "item2", "x"}, {"WindowState", "Top", "300"}},
     "; settings\r\n\r\n[Other]\n  x = 1 \n[FormatHistory]\r\nitem0=#%R%G%B\r\njunk line\n"
     "item1 = RGB = %r\r\nitem2=x\r\n\n; trailing comment\r\n[WindowState]\nLeft=412\r\nTop=300"},
    {"LineEndingKeptPerLine", "[S]\r\na=1\nb=2\r\n", {{"S", "a", "9"}}, "[S]\r\na=9\nb=2\r\n"},
    {"NewFileUsesLf", "", {{"S", "k", "v"}}, "[S]\nk=v\n"},
    {"MissingFinalBreakKeptOnReplace", "[S]\nk=1", {{"S", "k", "2"}}, "[S]\nk=2"},
    {"MissingFinalBreakKeptOnAdd", "[S]\nk=1", {{"S", "j", "2"}}, "[S]\nk=1\nj=2"},
    {"MissingFinalBreakKeptOnNewSection", "[S]\nk=1", {{"T", "x", "1"}}, "[S]\nk=1\n[T]\nx=1"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[S]\nk=1\n", {{"S", "k", "2"}}, "\xEF\xBB\xBF[S]\nk=2\n"},
    {"ByteOrderMarkOnly", "\xEF\xBB\xBF", {{"S", "k", "v"}}, "\xEF\xBB\xBF[S]\nk=v\n"},
    {"ValueWrittenAsIs", "", {{"S", "k", " \"a=b\" "}}, "[S]\nk= \"a=b\" \n"},
    {"LineBreaksCannotInjectLines", "", {{"S", "k", "a\r\n[X]\nb"}}, "[S]\nk=a  [X] b\n"},
    {"NonAsciiKeyFoundIgnoringCase", "[S]\nÄ=1\n", {{"S", "ä", "2"}}, "[S]\nÄ=2\n"},
    {"CrOnlyLinesStayCrOnly",
     "[S]\rk=1\r[T]\r",
     {{"S", "k", "2"}, {"S", "j", "3"}, {"U", "x", "4"}},
     "[S]\rk=2\rj=3\r[T]\r[U]\rx=4\r"},
};

class IniTextWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(IniTextWriteTest, ChangesOnlyWhatIsWritten)
{
    const WriteCase& c = GetParam();
    IniText text(B(c.before));
    for (const Write& w : c.writes) {
        text.SetValue(Q(w.section), Q(w.key), Q(w.value));
    }
    EXPECT_EQ(text.ToBytes().toStdString(), c.after);
    // What was written reads back as the reader would see it, from the text as saved.
    const IniText saved(text.ToBytes());
    for (const Write& w : c.writes) {
        EXPECT_EQ(saved.Value(Q(w.section), Q(w.key)), text.Value(Q(w.section), Q(w.key)));
    }
}

INSTANTIATE_TEST_SUITE_P(Profile, IniTextWriteTest, testing::ValuesIn(WriteCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(IniTextTest, ValueWithoutBlanksOrQuotesReadsBackUnchanged)
{
    IniText text;
    const QString format = QStringLiteral("RGB = %r%g%b / %R%G%B / %rd,%gd,%bd");
    const QString longJapanese = QString(2000, QChar(u'色'));
    text.SetValue(u"FormatHistory", u"item0", format);
    text.SetValue(u"FormatHistory", u"item1", longJapanese);
    const IniText saved(text.ToBytes());
    EXPECT_EQ(saved.Value(u"FormatHistory", QStringLiteral("item0")), format);
    // 2047 bytes hold 682 three-byte characters.
    EXPECT_EQ(saved.Value(u"FormatHistory", QStringLiteral("item1")), longJapanese.left(682));
}

TEST(IniTextTest, BadInputNeverBreaksParsingOrOtherLines)
{
    QRandomGenerator random(20240611);
    std::vector<QByteArray> inputs;
    for (int i = 0; i < 50; ++i) {
        QByteArray garbage(qsizetype(random.bounded(1, 4096)), Qt::Uninitialized);
        for (char& c : garbage) {
            c = char(random.bounded(256));
        }
        inputs.push_back(garbage);
    }
    inputs.push_back(QByteArray(1 << 20, 'x'));                           // one very long line
    inputs.push_back("[S]\nk=" + QByteArray(1 << 20, '=') + "\n");        // a very long value
    inputs.push_back(QByteArray("[S\0]\nk\0=v\0\n\0\0", 14));             // NUL bytes everywhere
    inputs.push_back(QByteArray("\xEF\xBB"));                             // half a byte-order mark
    inputs.push_back(QByteArray("[\xC3]\n\xFF\xFE=\xC3\n\r\r\n[]\n=\n")); // invalid UTF-8
    for (const QByteArray& input : inputs) {
        IniText text(input);
        (void)text.Value(u"S", QStringLiteral("k"));
        text.SetValue(u"Swatchhound test", u"key", QStringLiteral("value"));
        const QByteArray out = text.ToBytes();
        // A new section only adds lines at the end: all that was there stays in front.
        EXPECT_TRUE(out.startsWith(input));
        EXPECT_EQ(IniText(out).Value(u"Swatchhound test", QStringLiteral("key")),
                  QStringLiteral("value"));
    }
}

/// The peak of this process's resident memory, in bytes, since the last ResetPeakMemory().
std::optional<qint64> PeakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
        }
    }
    return std::nullopt;
}

bool ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

struct FootprintCase {
    const char* name;
    QByteArray text;
};

void PrintTo(const FootprintCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr int FootprintLines = 3'000'000;

const FootprintCase FootprintCases[] = {
    // The shortest lines of each kind that the model keeps something for.
    {"EmptySections", Repeat("[]\n", FootprintLines)},
    {"ShortKeysInTheHistory", "[FormatHistory]\n" + Repeat("a=\n", FootprintLines)},
};

class IniTextFootprintTest : public testing::TestWithParam<FootprintCase> {};

TEST_P(IniTextFootprintTest, MemoryStaysASmallMultipleOfTheText)
{
    const FootprintCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine count in the peak";
#endif
    if (!ResetPeakMemory() || !PeakMemory()) {
        GTEST_SKIP() << "no /proc/self/clear_refs or VmHWM to measure the peak with";
    }
    const qint64 before = *PeakMemory();
    {
        IniText text(c.text);
        EXPECT_EQ(text.Value(u"FormatHistory", QStringLiteral("item0")), std::nullopt);
        text.SetValue(u"FormatHistory", u"item0", QStringLiteral("#%R%G%B"));
        EXPECT_GT(text.ToBytes().size(), c.text.size());
    }
    const qint64 used = *PeakMemory() - before;
    // The text itself, the index of the section's keys (8 bytes a key line) and the new text.
    constexpr qint64 Multiple = 4;
    EXPECT_LE(used, Multiple * c.text.size())
        << used / c.text.size() << " times the text's " << c.text.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Lines, IniTextFootprintTest, testing::ValuesIn(FootprintCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Numbers ---------------------------------------------------------------------------------

struct NumberCase {
    const char* text;
    std::optional<int> expected;
};

void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

const NumberCase NumberCases[] = {
    {"0", 0},
    {"412", 412},
    {"-5", -5},
    {"+7", 7},
    {"00012", 12},
    {"2147483647", INT_MAX},
    {"-2147483648", INT_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999999", std::nullopt},
    {"0x1F", 31},
    {"0X1f", 31},
    {"0x7FFFFFFF", INT_MAX},
    {"0x80000000", std::nullopt},
    {"0x", std::nullopt},
    {"0x-1", std::nullopt},
    {"-0x1", std::nullopt},
    {"0xG", std::nullopt},
    {"", std::nullopt},
    {"-", std::nullopt},
    {"--1", std::nullopt},
    {"12a", std::nullopt},
    {"1e3", std::nullopt},
    {"1 2", std::nullopt},
    {"yes", std::nullopt},
    {"１２", std::nullopt}, // full-width digits are no number
};

class ParseIntegerTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseIntegerTest, ReadsWholeNumbers)
{
    EXPECT_EQ(IniFile::ParseInteger(Q(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Profile, ParseIntegerTest, testing::ValuesIn(NumberCases));

// ---- The file --------------------------------------------------------------------------------

const QString Section = QStringLiteral("FormatHistory");

class IniFileTest : public testing::Test {
protected:
    QString Path(const QString& name = QStringLiteral("Swatchhound.ini")) const
    {
        return m_dir.filePath(name);
    }

    static void Put(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray Get(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static std::string WriteFailure(const QString& path, const QString& key = QStringLiteral("k"))
    {
        try {
            IniFile ini(path);
            ini.WriteString(Section, key, QStringLiteral("v"));
            ini.UpdateFile();
        } catch (const EIniFileException& error) {
            return error.Message().toStdString();
        }
        return "(no failure)";
    }

    /// The key k of section S reads as `read` (the first of several), a save goes through, and
    /// what it leaves reads the same with the saved key beside it: the reader and the save take
    /// a file alike.
    static void ExpectReadAndSaved(const QString& path, const char* read)
    {
        const QString s = QStringLiteral("S");
        EXPECT_EQ(IniFile(path).ReadString(s, QStringLiteral("k"), QStringLiteral("none")),
                  QString::fromLatin1(read));
        EXPECT_EQ(WriteFailure(path, QStringLiteral("j")), "(no failure)");
        const IniFile after(path);
        EXPECT_EQ(after.ReadString(s, QStringLiteral("k"), QStringLiteral("none")),
                  QString::fromLatin1(read));
        EXPECT_EQ(after.ReadString(Section, QStringLiteral("j"), QString()), QStringLiteral("v"));
    }

    static std::string CannotWrite(const QString& path)
    {
        return (path + QStringLiteral(" に書き込めません")).toStdString();
    }

    QStringList Entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

TEST_F(IniFileTest, MissingOrUnusableFileGivesDefaults)
{
    const IniFile missing(Path());
    EXPECT_EQ(missing.ReadString(Section, QStringLiteral("item0"), QStringLiteral("def")),
              QStringLiteral("def"));
    EXPECT_EQ(missing.ReadInteger(Section, QStringLiteral("Left"), 400), 400);
    EXPECT_TRUE(missing.ReadBool(Section, QStringLiteral("Maximized"), true));

    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.ini")));
    const IniFile folder(Path(QStringLiteral("folder.ini")));
    EXPECT_EQ(folder.ReadString(Section, QStringLiteral("k"), QStringLiteral("def")),
              QStringLiteral("def"));

    ASSERT_EQ(::mkfifo(Path(QStringLiteral("fifo.ini")).toLocal8Bit().constData(), 0600), 0);
    const IniFile fifo(Path(QStringLiteral("fifo.ini"))); // must not wait for a writer
    EXPECT_EQ(fifo.ReadString(Section, QStringLiteral("k"), QStringLiteral("def")),
              QStringLiteral("def"));
}

TEST_F(IniFileTest, NumbersAndYesNoThroughTheFile)
{
    Put(Path(), "[WindowState]\nLeft=-12\nTop=0x20\nBad=4O0\nMaximized=2\nNo=0\nWord=yes\n");
    const IniFile ini(Path());
    const QString s = QStringLiteral("WindowState");
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Left"), 1), -12);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Top"), 1), 32);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Bad"), 7), 7);
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("Maximized"), false));
    EXPECT_FALSE(ini.ReadBool(s, QStringLiteral("No"), true));
    EXPECT_FALSE(ini.ReadBool(s, QStringLiteral("Word"), false));
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("Word"), true));
}

TEST_F(IniFileTest, WritesArePendingUntilUpdateAndVisibleToReads)
{
    IniFile ini(Path());
    ini.WriteString(Section, QStringLiteral("item0"), QStringLiteral("  \"#%R%G%B\"  "));
    ini.WriteInteger(QStringLiteral("WindowState"), QStringLiteral("Left"), -40);
    EXPECT_FALSE(QFileInfo::exists(Path()));
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("ITEM0"), QString()),
              QStringLiteral("#%R%G%B"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("WindowState"), QStringLiteral("Left"), 0), -40);
    ini.UpdateFile();
    EXPECT_EQ(Get(Path()), "[FormatHistory]\nitem0=  \"#%R%G%B\"  \n[WindowState]\nLeft=-40\n");
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("Swatchhound.ini")}) << "no lock or temp left";
}

TEST_F(IniFileTest, NothingWrittenCreatesNoFile)
{
    IniFile ini(Path());
    ini.UpdateFile();
    EXPECT_FALSE(QFileInfo::exists(Path()));
}

TEST_F(IniFileTest, DestructorUpdatesTheFile)
{
    {
        IniFile ini(Path());
        ini.WriteString(Section, QStringLiteral("item0"), QStringLiteral("x"));
    }
    EXPECT_EQ(Get(Path()), "[FormatHistory]\nitem0=x\n");
}

TEST_F(IniFileTest, ReadsSeeTheFileChangeBetweenCalls)
{
    Put(Path(), "[S]\nk=1\n");
    const IniFile ini(Path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), QString()),
              QStringLiteral("1"));
    {
        IniFile other(Path());
        other.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2"));
    }
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), QString()),
              QStringLiteral("2"));
}

TEST_F(IniFileTest, TwoInstancesKeepEachOthersKeysAndLastWriteWins)
{
    IniFile first(Path());
    IniFile second(Path());
    first.WriteString(Section, QStringLiteral("item0"), QStringLiteral("first"));
    first.WriteString(Section, QStringLiteral("shared"), QStringLiteral("first"));
    second.WriteInteger(QStringLiteral("WindowState"), QStringLiteral("Left"), 5);
    second.WriteString(Section, QStringLiteral("shared"), QStringLiteral("second"));
    first.UpdateFile();
    second.UpdateFile();
    const IniFile check(Path());
    EXPECT_EQ(check.ReadString(Section, QStringLiteral("item0"), QString()),
              QStringLiteral("first"));
    EXPECT_EQ(check.ReadInteger(QStringLiteral("WindowState"), QStringLiteral("Left"), 0), 5);
    EXPECT_EQ(check.ReadString(Section, QStringLiteral("shared"), QString()),
              QStringLiteral("second"));
}

struct TooLargeCase {
    const char* name;
    qint64 size;     ///< the file's size: a hole after the text
    QByteArray text; ///< at its start
};

void PrintTo(const TooLargeCase& c, std::ostream* os)
{
    *os << c.name;
}

const TooLargeCase TooLargeCases[] = {
    // What anyone can plant in a shared folder without using any disk.
    {"Sparse64GB", qint64(64) << 30, ""},
    {"JustOverTheLimit", IniFile::MaxFileBytes + 1, "[FormatHistory]\nitem0=#%R%G%B\n"},
};

class IniFileTooLargeTest : public IniFileTest, public testing::WithParamInterface<TooLargeCase> {};

TEST_P(IniFileTooLargeTest, GivesDefaultsAndIsLeftAlone)
{
    const TooLargeCase& c = GetParam();
    Put(Path(), c.text);
    ASSERT_EQ(::truncate(Path().toLocal8Bit().constData(), off_t(c.size)), 0);
    const IniFile ini(Path());
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("item0"), QStringLiteral("default")),
              QStringLiteral("default"));
    EXPECT_EQ(WriteFailure(Path(), QStringLiteral("item0")), CannotWrite(Path()));
    EXPECT_EQ(QFileInfo(Path()).size(), c.size);
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(c.text.size()), c.text);
}

INSTANTIATE_TEST_SUITE_P(Size, IniFileTooLargeTest, testing::ValuesIn(TooLargeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(IniFileTest, AFileAtTheLimitIsRead)
{
    const QByteArray text = "[FormatHistory]\nitem0=#%R%G%B\n";
    Put(Path(), text + ';' + QByteArray(IniFile::MaxFileBytes - text.size() - 2, 'x') + '\n');
    EXPECT_EQ(IniFile(Path()).ReadString(Section, QStringLiteral("item0"), QString()),
              QStringLiteral("#%R%G%B"));
}

/// Every entry under a folder with its kind and mode, and a link's target or a file's bytes:
/// what a save that fails must leave as it was.
std::string FolderState(const QString& folder)
{
    QStringList lines;
    QDirIterator entries(folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        struct stat st {};
        if (::lstat(path.toLocal8Bit().constData(), &st) != 0) {
            lines.append(path + QStringLiteral(" vanished"));
            continue;
        }
        QString line = path + QStringLiteral(" mode ") + QString::number(st.st_mode, 8);
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX] = {};
            const ssize_t size = ::readlink(path.toLocal8Bit().constData(), target, sizeof target);
            line += QStringLiteral(" -> ") + QString::fromLocal8Bit(target, qMax<ssize_t>(size, 0));
        } else if (S_ISREG(st.st_mode)) {
            QFile file(path);
            line += QStringLiteral(" holds ") + QString::fromLatin1(file.open(QIODevice::ReadOnly)
                                                                        ? file.readAll().toHex()
                                                                        : QByteArray("?"));
        }
        lines.append(line);
    }
    lines.sort();
    return lines.join(u'\n').toStdString();
}

/// What stands where the settings file is to be written.
enum class Obstacle { None, ReadOnlyFile, Folder, LinkToItself };

struct RefusedCase {
    const char* name;
    Obstacle obstacle; ///< at Swatchhound.ini in the test's folder
    const char* path;  ///< the settings file as opened, relative to the test's folder
    bool asGiven;      ///< opened by that relative path from the folder, else by its full path
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefusedCase RefusedCases[] = {
    {"ReadOnlyFile", Obstacle::ReadOnlyFile, "Swatchhound.ini", false},
    // The message names the file as it was opened.
    {"ReadOnlyFileByARelativePath", Obstacle::ReadOnlyFile, "./Swatchhound.ini", true},
    {"FolderInPlaceOfFile", Obstacle::Folder, "Swatchhound.ini", false},
    {"MissingFolder", Obstacle::None, "no such folder/Swatchhound.ini", false},
    {"LinkLoop", Obstacle::LinkToItself, "Swatchhound.ini", false},
};

class IniFileRefusedTest : public IniFileTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(IniFileRefusedTest, FailsWithTheMessageAndLeavesEverythingAsItWas)
{
    const RefusedCase& c = GetParam();
    switch (c.obstacle) {
    case Obstacle::None:
        break;
    case Obstacle::ReadOnlyFile:
        Put(Path(), "[FormatHistory]\nitem0=old\n");
        ASSERT_EQ(::chmod(Path().toLocal8Bit().constData(), 0444), 0);
        break;
    case Obstacle::Folder:
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("Swatchhound.ini")));
        break;
    case Obstacle::LinkToItself:
        ASSERT_EQ(::symlink("Swatchhound.ini", Path().toLocal8Bit().constData()), 0);
        break;
    }
    const std::string before = FolderState(m_dir.path());
    const QString path = c.asGiven ? QString::fromUtf8(c.path) : Path(QString::fromUtf8(c.path));
    std::string message;
    {
        const QString cwd = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(cwd); });
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
        message = WriteFailure(path);
    }
    EXPECT_EQ(message, CannotWrite(path));
    EXPECT_EQ(FolderState(m_dir.path()), before) << "nothing changed, nothing left behind";
}

INSTANTIATE_TEST_SUITE_P(Refused, IniFileRefusedTest, testing::ValuesIn(RefusedCases),
                         [](const auto& param) { return std::string(param.param.name); });

/// A child process running body and nothing else: it ends with body's result, or 1 when body
/// throws, and never goes on with the parent's tests. Killed when the handle goes.
class Child final {
public:
    explicit Child(const std::function<int()>& body) : m_pid(::fork())
    {
        if (m_pid == 0) {
            int result = 1;
            try {
                result = body();
            } catch (...) {
            }
            ::_exit(result);
        }
    }
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// The exit code, or -1 when it did not exit by itself.
    int Wait()
    {
        if (m_pid < 0) {
            return m_status;
        }
        int status = 0;
        ::waitpid(std::exchange(m_pid, -1), &status, 0);
        return m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    /// Whether it has ended (then Wait() gives its code at once).
    bool Exited()
    {
        int status = 0;
        if (m_pid < 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid) {
            return m_pid < 0;
        }
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    void Kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

/// Runs body in a child process that, when we are root, has given up root's right to write
/// anywhere; gives body's exit code.
int RunUnprivileged(const std::function<int()>& body)
{
    constexpr uid_t Nobody = 65534;
    constexpr int NoDrop = 100;
    Child child([&body] {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) {
            return NoDrop;
        }
        return body();
    });
    return child.Wait();
}

TEST_F(IniFileTest, WritableFileInUnwritableFolderIsUpdatedInPlace)
{
    const QString folder = Path(QStringLiteral("shared"));
    const QString path = folder + QStringLiteral("/Swatchhound.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    Put(path, "; kept\n[FormatHistory]\nitem0=old\nitem1=also old\n");
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0666), 0); // the file itself is writable
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0555), 0);
    ASSERT_EQ(::chmod(m_dir.path().toLocal8Bit().constData(), 0755), 0);
    const int result = RunUnprivileged([&] {
        IniFile ini(path);
        ini.WriteString(Section, QStringLiteral("item0"), QStringLiteral("new"));
        ini.WriteString(Section, QStringLiteral("item1"), QStringLiteral("x"));
        ini.UpdateFile();
        return 0;
    });
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    ::chmod(folder.toLocal8Bit().constData(), 0755);
    EXPECT_EQ(result, 0) << "the update failed";
    EXPECT_EQ(Get(path), "; kept\n[FormatHistory]\nitem0=new\nitem1=x\n") << "shorter, so cut";
    EXPECT_EQ(entries, QStringList{QStringLiteral("Swatchhound.ini")});
}

/// A file of Keys history entries, each holding the same value, as one save writes it.
void SaveGeneration(const QString& path, int keys, const QString& value)
{
    IniFile ini(path);
    for (int k = 0; k < keys; ++k) {
        ini.WriteString(Section, QStringLiteral("item%1").arg(k), value);
    }
    ini.UpdateFile();
}

/// The text SaveGeneration writes into a new file.
QByteArray GenerationText(int keys, const QByteArray& value)
{
    QByteArray text = "[FormatHistory]\n";
    for (int k = 0; k < keys; ++k) {
        text += "item" + QByteArray::number(k) + '=' + value + '\n';
    }
    return text;
}

/// Whether the file reads as one complete save: every entry there and all alike.
testing::AssertionResult ReadsAsOneSave(const QString& path, int keys)
{
    const IniFile ini(path);
    const QString first = ini.ReadString(Section, QStringLiteral("item0"), QString());
    for (int k = 0; k < keys; ++k) {
        const QString value = ini.ReadString(Section, QStringLiteral("item%1").arg(k), QString());
        if (value.isEmpty() || value != first) {
            return testing::AssertionFailure()
                   << "item" << k << " is \"" << value.left(20).toStdString() << "\", item0 \""
                   << first.left(20).toStdString() << "\"";
        }
    }
    return testing::AssertionSuccess();
}

class IniFileInPlaceTest : public IniFileTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(m_dir.path().toLocal8Bit().constData(), 0755), 0);
        SaveGeneration(path, Keys, QStringLiteral("start"));
        ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0666), 0);   // the file is writable
        ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0555), 0); // the folder is not
    }
    void TearDown() override { ::chmod(folder.toLocal8Bit().constData(), 0755); }

    static constexpr int Keys = 300;
    const QString folder = Path(QStringLiteral("shared"));
    const QString path = folder + QStringLiteral("/Swatchhound.ini");
};

TEST_F(IniFileInPlaceTest, AFullDiskLeavesTheOldFile)
{
    const QByteArray before = Get(path);
    const int result = RunUnprivileged([&] {
        // The file may grow by a few bytes only, as on a disk with no room left.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(before.size() + 100), rlim_t(before.size() + 100)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            SaveGeneration(path, Keys, QStringLiteral("a longer value than before"));
        } catch (const EIniFileException&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(result, 0) << "1: the save reported no failure";
    EXPECT_EQ(Get(path), before) << "the old file is changed";
}

/// Gives up root, as a user whose saves must take the in-place way in the test's folder does.
bool BecomeNobody()
{
    constexpr uid_t Nobody = 65534;
    return ::geteuid() != 0 ||
           (::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0);
}

/// A system call as a traced process entered it.
struct SystemCall {
    long number;
    std::array<std::uint64_t, 6> args;
};

/// How a traced child ended, and the system calls it entered on the way.
struct Traced {
    int exitCode = -1; ///< -1: killed
    std::vector<SystemCall> calls;
};

/// Runs body in a child process traced by this one, which notes every system call the child
/// enters. With `killAt`, the child is killed by SIGKILL as it enters the system call of that
/// number for the `nth` time, before the call is made: a crash at exactly that step, also at a
/// later call of a kind the save makes several times.
Traced RunTraced(const std::function<int()>& body, long killAt = -1, int nth = 1)
{
    Traced traced;
    const pid_t pid = ::fork();
    if (pid == 0) {
        int result = 1;
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 && ::raise(SIGSTOP) == 0) {
            try {
                result = body();
            } catch (...) {
            }
        }
        ::_exit(result);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ADD_FAILURE() << "the child cannot be traced here";
        return traced;
    }
    int seen = 0;
    int pass = 0; ///< a signal of the child's own, passed on
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t(pass))) != 0 ||
            ::waitpid(pid, &status, 0) != pid) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "lost the traced child";
            return traced;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            traced.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return traced;
        }
        pass = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <=
                0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY) {
            continue;
        }
        const auto number = long(info.entry.nr);
        traced.calls.push_back({number, std::to_array(info.entry.args)});
        if (number == killAt && ++seen == nth) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return traced;
        }
    }
}

struct CrashCase {
    const char* name;
    long systemCall;
    int nth;
};

void PrintTo(const CrashCase& c, std::ostream* os)
{
    *os << c.name;
}

// An in-place save syncs its data four times: the "pending" record, the journal's copy of the new
// text, the "committed" record, the copy at the front. A kill before each shows a step done out
// of order.
const CrashCase CrashCases[] = {
    {"AtTheTruncate", SYS_ftruncate, 1},       {"AtTheFirstDataSync", SYS_fdatasync, 1},
    {"AtTheSecondDataSync", SYS_fdatasync, 2}, {"AtTheThirdDataSync", SYS_fdatasync, 3},
    {"AtTheFourthDataSync", SYS_fdatasync, 4}, {"AtTheAllocation", SYS_fallocate, 1},
    {"AtTheFirstSync", SYS_fsync, 1},
};

class IniFileInPlaceCrashTest : public IniFileInPlaceTest,
                                public testing::WithParamInterface<CrashCase> {};

TEST_P(IniFileInPlaceCrashTest, LeavesTheOldOrTheNewFile)
{
    const Traced traced = RunTraced(
        [&] {
            if (!BecomeNobody()) {
                return 100;
            }
            SaveGeneration(path, Keys, QStringLiteral("new")); // shorter than "start"
            return 0;
        },
        GetParam().systemCall, GetParam().nth);
    ASSERT_EQ(traced.exitCode, -1) << "the save ended before the call it was to be killed at";
    EXPECT_TRUE(ReadsAsOneSave(path, Keys));
    // The next save finishes or undoes what the crash left.
    EXPECT_EQ(RunUnprivileged([&] {
                  SaveGeneration(path, Keys, QStringLiteral("next"));
                  return 0;
              }),
              0);
    EXPECT_EQ(Get(path), GenerationText(Keys, "next")) << "something of the crashed save stays";
}

INSTANTIATE_TEST_SUITE_P(Crash, IniFileInPlaceCrashTest, testing::ValuesIn(CrashCases),
                         [](const auto& param) { return std::string(param.param.name); });

// What a power cut keeps is what was synced: each step's data must be on the disk before the next
// step's write that relies on it.
TEST_F(IniFileInPlaceTest, EachStepIsSyncedBeforeTheNextOneWrites)
{
    const QByteArray before = GenerationText(Keys, "start");
    const QByteArray after = GenerationText(Keys, "new");
    const Traced traced = RunTraced([&] {
        if (!BecomeNobody()) {
            return 100;
        }
        SaveGeneration(path, Keys, QStringLiteral("new"));
        return 0;
    });
    ASSERT_EQ(traced.exitCode, 0);
    ASSERT_EQ(Get(path), after);
    const qint64 copyAt = std::max(before.size(), after.size());
    std::vector<std::string> steps;
    for (const SystemCall& call : traced.calls) {
        switch (call.number) {
        case SYS_pwrite64: {
            const auto size = qint64(call.args[2]);
            const auto at = qint64(call.args[3]);
            if (at == 0 && size == after.size()) {
                steps.emplace_back("front");
            } else if (at == copyAt && size == after.size()) {
                steps.emplace_back("copy");
            } else if (size == journal::Slot && at >= copyAt + after.size()) {
                steps.emplace_back("record");
            } else {
                steps.push_back("write of " + std::to_string(size) + " at " + std::to_string(at));
            }
            break;
        }
        case SYS_write:
            steps.emplace_back("write");
            break;
        case SYS_fdatasync:
        case SYS_fsync:
            steps.emplace_back("sync");
            break;
        case SYS_ftruncate:
            steps.emplace_back("cut");
            break;
        default:
            break;
        }
    }
    // The record says "pending" before the copy goes after the old text, and "committed" only
    // once the copy is on the disk; the front is overwritten only after that.
    const std::vector<std::string> expected = {"record", "sync",  "copy", "sync", "record",
                                               "sync",   "front", "sync", "cut",  "sync"};
    EXPECT_EQ(steps, expected);
}

TEST_F(IniFileInPlaceTest, AKillAtAnyMomentLeavesTheOldOrTheNewFile)
{
    constexpr int Rounds = 20;
    constexpr int MaxDelayUs = 60000;
    // Large enough that a kill often lands while the text is being written.
    constexpr int ManyKeys = 4000;
    SaveGeneration(path, ManyKeys, QStringLiteral("start"));
    QRandomGenerator random(20261216);
    for (int round = 0; round < Rounds; ++round) {
        Child writer([&] {
            constexpr uid_t Nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) {
                return 100;
            }
            // Texts of changing lengths, so that a cut one shows as a mix.
            for (int generation = 0;; ++generation) {
                SaveGeneration(path, ManyKeys,
                               QString(generation % 3 * 300 + 1, QChar(u'a' + generation % 26)));
            }
            return 0;
        });
        ::usleep(useconds_t(random.bounded(MaxDelayUs)));
        writer.Kill();
        ASSERT_TRUE(ReadsAsOneSave(path, ManyKeys)) << "killed in round " << round;
    }
    // The next save puts right what a killed one left, and nothing of its journal stays.
    const int result = RunUnprivileged([&] {
        SaveGeneration(path, ManyKeys, QStringLiteral("after"));
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Get(path), GenerationText(ManyKeys, "after"))
        << "something of the killed saves stays";
}

// Files that an interrupted in-place save leaves, or that look like one: the old text, the
// journal's copy of the new one after it, and a record in the last slot saying which counts.
namespace planted {

constexpr QByteArrayView OldText = "[S]\nk=old\n";
constexpr QByteArrayView NewText = "[S]\nk=new\n";

/// A record as a save of OldText to NewText writes it, where a case says nothing else.
struct Planted {
    char state = 'C';
    qint64 oldSize = OldText.size();
    qint64 newAt = OldText.size();
    qint64 newSize = NewText.size();
    bool copyIsNamedText = true;
    bool checksumRight = true;
};

QByteArray FileOf(const Planted& p)
{
    const quint64 hash = journal::Fnv1a(NewText) + (p.copyIsNamedText ? 0 : 1);
    return journal::FileWith(OldText.toByteArray() + NewText.toByteArray(),
                             {p.state, p.oldSize, p.newAt, p.newSize, hash, p.checksumRight});
}

struct Case {
    const char* name;
    Planted planted;
    const char* read; ///< the value of k that a reader sees
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const Case Cases[] = {
    {"CommittedReadsTheCopy", {}, "new"},
    {"PendingReadsTheOldText", {.state = 'P'}, "old"},
    // Not a journal: the file is read as the text it holds, whose first k is the old one.
    {"ACopyThatIsNotTheNamedTextIsText", {.copyIsNamedText = false}, "old"},
    {"ARecordWithAWrongChecksumIsText", {.checksumRight = false}, "old"},
    {"AnUnknownStateIsText", {.state = 'X'}, "old"},
    {"ACopyPastTheRecordIsText", {.newSize = journal::Slot}, "old"},
    {"AnOffsetAndLengthPastTheLargestNumberAreText",
     {.oldSize = 0, .newAt = 0x7fffffffffffff80, .newSize = 0x100},
     "old"},
    {"ALengthPastTheLargestNumberIsText", {.newSize = 0x7fffffffffffffff}, "old"},
    {"AnOldTextPastTheCopyIsText", {.oldSize = OldText.size() + 1}, "old"},
};

} // namespace planted

class IniFileJournalTest : public IniFileTest, public testing::WithParamInterface<planted::Case> {};

// The reader and the save decide alike: what is read is what the save starts from, and the save
// goes through and leaves a plain file.
TEST_P(IniFileJournalTest, ReadAndSavedAsTheRecordSays)
{
    Put(Path(), planted::FileOf(GetParam().planted));
    ExpectReadAndSaved(Path(), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(Files, IniFileJournalTest, testing::ValuesIn(planted::Cases),
                         [](const auto& param) { return std::string(param.param.name); });

struct LargeJournalCase {
    const char* name;
    char state;
    const char* read;
};

void PrintTo(const LargeJournalCase& c, std::ostream* os)
{
    *os << c.name;
}

const LargeJournalCase LargeJournalCases[] = {
    {"Pending", 'P', "old"},
    {"Committed", 'C', "new"},
};

class IniFileLargeJournalTest : public IniFileTest,
                                public testing::WithParamInterface<LargeJournalCase> {};

// An in-place save cut short holds two texts, each up to the largest a settings file may be: the
// file is more than one text's limit, and still read and saved like any other.
TEST_P(IniFileLargeJournalTest, TwoLargeTextsAreReadAndSaved)
{
    constexpr qint64 TextSize = qint64(40) << 20;
    static_assert(2 * TextSize > IniFile::MaxFileBytes && TextSize % journal::Slot == 0);
    // Each text is its lines and then a hole, which reads as zero bytes and takes no disk.
    const QByteArray oldLines = "[S]\nk=old\n";
    const QByteArray newLines = "[S]\nk=new\n";
    QByteArray copy = newLines;
    copy.resize(TextSize, '\0');
    const QByteArray record =
        journal::RecordText({GetParam().state, TextSize, TextSize, TextSize, journal::Fnv1a(copy)});
    {
        const QByteArray path = Path().toLocal8Bit();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const auto closer = qScopeGuard([fd] { ::close(fd); });
        ASSERT_EQ(::pwrite(fd, oldLines.constData(), size_t(oldLines.size()), 0), oldLines.size());
        ASSERT_EQ(::pwrite(fd, newLines.constData(), size_t(newLines.size()), TextSize),
                  newLines.size());
        ASSERT_EQ(::pwrite(fd, record.constData(), size_t(record.size()), 2 * TextSize),
                  record.size());
    }
    copy = QByteArray();
    ExpectReadAndSaved(Path(), GetParam().read);
    EXPECT_LE(QFileInfo(Path()).size(), TextSize + 100) << "the journal was not finished";
}

INSTANTIATE_TEST_SUITE_P(Files, IniFileLargeJournalTest, testing::ValuesIn(LargeJournalCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct ModeCase {
    const char* name;
    std::optional<mode_t> before; ///< the existing file's mode; none: no file yet
    mode_t umask;
    mode_t after;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

const ModeCase ModeCases[] = {
    // The umask would give a new file 0644.
    {"AnExistingFileKeepsItsMode", 0640, 022, 0640},
    {"ANewFileFollowsTheUmask", std::nullopt, 027, 0640},
};

class IniFileModeTest : public IniFileTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(IniFileModeTest, SaveGivesTheFileItsMode)
{
    const ModeCase& c = GetParam();
    if (c.before) {
        Put(Path(), "[S]\n");
        ASSERT_EQ(::chmod(Path().toLocal8Bit().constData(), *c.before), 0);
    }
    {
        const mode_t old = ::umask(c.umask);
        const auto restore = qScopeGuard([old] { ::umask(old); });
        IniFile ini(Path());
        ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
        ini.UpdateFile();
    }
    struct stat st {};
    ASSERT_EQ(::stat(Path().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
}

INSTANTIATE_TEST_SUITE_P(Modes, IniFileModeTest, testing::ValuesIn(ModeCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct LinkCase {
    const char* name;
    const char* target; ///< relative, so resolved against the link's own folder
    std::optional<QByteArray> before;
    QByteArray after;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

const LinkCase LinkCases[] = {
    {"TargetInAnotherFolderWritten", "real/target.ini", "[S]\na=1\n", "[S]\na=1\nk=v\n"},
    {"DanglingLinkCreatesItsTarget", "created.ini", std::nullopt, "[S]\nk=v\n"},
};

class IniFileLinkTest : public IniFileTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(IniFileLinkTest, TheLinkIsKeptAndItsTargetWritten)
{
    const LinkCase& c = GetParam();
    const QString target = Path(QString::fromUtf8(c.target));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    if (c.before) {
        Put(target, *c.before);
    }
    ASSERT_EQ(::symlink(c.target, Path().toLocal8Bit().constData()), 0);
    {
        IniFile ini(Path());
        ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
        ini.UpdateFile();
    }
    EXPECT_TRUE(QFileInfo(Path()).isSymLink());
    EXPECT_EQ(Get(target), c.after);
}

INSTANTIATE_TEST_SUITE_P(Links, IniFileLinkTest, testing::ValuesIn(LinkCases),
                         [](const auto& param) { return std::string(param.param.name); });

/// Holds the save lock (an exclusive flock on the settings file) the way a writer does, in a
/// child process, until it is killed.
std::unique_ptr<Child> HoldLockInChild(const QString& lockPath)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return nullptr;
    }
    auto child = std::make_unique<Child>([&] {
        const int fd = ::open(lockPath.toLocal8Bit().constData(), O_RDONLY | O_CREAT, 0666);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            return 1;
        }
        [[maybe_unused]] const auto n = ::write(ready[1], "x", 1);
        for (;;) {
            ::pause();
        }
    });
    char byte = 0;
    [[maybe_unused]] const auto n = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
}

TEST_F(IniFileTest, LockOfKilledWriterDoesNotBlock)
{
    const std::unique_ptr<Child> writer = HoldLockInChild(Path());
    ASSERT_TRUE(writer);
    writer->Kill();
    IniFile ini(Path());
    ini.WriteString(Section, QStringLiteral("item0"), QStringLiteral("x"));
    EXPECT_NO_THROW(ini.UpdateFile());
    EXPECT_EQ(Get(Path()), "[FormatHistory]\nitem0=x\n");
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("Swatchhound.ini")});
}

struct LeftoverCase {
    const char* name; ///< beside Swatchhound.ini
    bool ours;        ///< what a killed save leaves, so removed
};

void PrintTo(const LeftoverCase& c, std::ostream* os)
{
    *os << c.name;
}

const LeftoverCase LeftoverCases[] = {
    {"Swatchhound.ini.0123456789abcdef.tmp", true},
    {"Swatchhound.ini.tmp", false}, // the user's own file
    {"Swatchhound.ini.0123456789ABCDEF.tmp", false},
    {"Swatchhound.ini.0123456789abcde.tmp", false},
    {"Other.ini.0123456789abcdef.tmp", false},
};

class IniFileLeftoverTest : public IniFileTest, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(IniFileLeftoverTest, OnlyWhatAKilledSaveLeftIsRemoved)
{
    const LeftoverCase& c = GetParam();
    Put(Path(), "[FormatHistory]\nitem0=x\n");
    const QString beside = Path(QString::fromLatin1(c.name));
    Put(beside, "half a file");
    IniFile(Path()).RemoveLeftovers(); // as at start
    EXPECT_EQ(QFileInfo::exists(beside), !c.ours);
    Put(beside, "half a file");
    IniFile ini(Path());
    ini.WriteString(Section, QStringLiteral("item0"), QStringLiteral("y")); // and at every save
    ini.UpdateFile();
    EXPECT_EQ(QFileInfo::exists(beside), !c.ours);
    EXPECT_EQ(Get(Path()), "[FormatHistory]\nitem0=y\n");
}

INSTANTIATE_TEST_SUITE_P(Leftovers, IniFileLeftoverTest, testing::ValuesIn(LeftoverCases));

TEST_F(IniFileTest, AFileWithSeveralLinksIsUpdatedUnderEveryName)
{
    const QString other = Path(QStringLiteral("other name.ini"));
    Put(Path(), "[FormatHistory]\nitem0=old\n");
    ASSERT_EQ(::link(Path().toLocal8Bit().constData(), other.toLocal8Bit().constData()), 0);
    IniFile ini(Path());
    ini.WriteString(Section, QStringLiteral("item0"), QStringLiteral("new"));
    ini.UpdateFile();
    EXPECT_EQ(Get(other), "[FormatHistory]\nitem0=new\n");
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat(Path().toLocal8Bit().constData(), &a), 0);
    ASSERT_EQ(::stat(other.toLocal8Bit().constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "the link was split";
}

TEST_F(IniFileTest, ConcurrentWritersLoseNoKeys)
{
    constexpr int Writers = 4;
    constexpr int KeysEach = 25;
    std::vector<std::unique_ptr<Child>> children;
    for (int w = 0; w < Writers; ++w) {
        children.push_back(std::make_unique<Child>([this, w] {
            for (int k = 0; k < KeysEach; ++k) {
                IniFile ini(Path());
                ini.WriteInteger(QStringLiteral("W%1").arg(w), QStringLiteral("k%1").arg(k), k);
                ini.UpdateFile();
            }
            return 0;
        }));
    }
    for (const auto& child : children) {
        EXPECT_EQ(child->Wait(), 0);
    }
    const IniFile ini(Path());
    for (int w = 0; w < Writers; ++w) {
        for (int k = 0; k < KeysEach; ++k) {
            EXPECT_EQ(
                ini.ReadInteger(QStringLiteral("W%1").arg(w), QStringLiteral("k%1").arg(k), -1), k)
                << "writer " << w << " key " << k;
        }
    }
}

QByteArray ValueOfLine(const QByteArray& bytes, qsizetype begin)
{
    const qsizetype end = bytes.indexOf('\n', begin);
    const qsizetype equals = bytes.indexOf('=', begin);
    return bytes.mid(equals + 1, end - equals - 1);
}

QByteArray FirstValue(const QByteArray& bytes)
{
    return ValueOfLine(bytes, bytes.indexOf("\nitem0=") + 1);
}

/// The file of one save: a header and every key, the first and the last with the same value.
/// Plain byte scans, so that a reader can look often while a writer saves.
testing::AssertionResult OneCompleteSave(const QByteArray& bytes, int keys)
{
    if (!bytes.endsWith('\n') || bytes.count('\n') != keys + 1) {
        return testing::AssertionFailure() << "cut short or mixed: " << bytes.size() << " bytes";
    }
    const qsizetype last = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    if (!bytes.contains("\nitem0=") || FirstValue(bytes) != ValueOfLine(bytes, last)) {
        return testing::AssertionFailure() << "a mix of two saves";
    }
    return testing::AssertionSuccess();
}

TEST_F(IniFileTest, ReadersAndKilledWritersSeeOldOrNewCompleteFile)
{
    constexpr int Keys = 2000;
    constexpr int Padding = 200;
    constexpr int Rounds = 3;
    constexpr int SavesPerRound = 3;
    constexpr qint64 PatienceMs = 60000;
    constexpr useconds_t KillStepUs = 7000;
    {
        IniFile ini(Path());
        for (int k = 0; k < Keys; ++k) {
            ini.WriteString(Section, QStringLiteral("item%1").arg(k), QStringLiteral("start"));
        }
    }
    for (int round = 0; round < Rounds; ++round) {
        Child writer([this, round] {
            for (int generation = 1;; ++generation) {
                IniFile ini(Path());
                const QString value = QStringLiteral("round %1 save %2 %3")
                                          .arg(round)
                                          .arg(generation)
                                          .arg(QString(Padding, u'x'));
                for (int k = 0; k < Keys; ++k) {
                    ini.WriteString(Section, QStringLiteral("item%1").arg(k), value);
                }
                ini.UpdateFile();
            }
            return 0;
        });
        // Readers meanwhile never see a file being written; they go on until they have seen
        // the writer's saves, however slow the machine.
        QSet<QByteArray> seen{FirstValue(Get(Path()))};
        QElapsedTimer running;
        running.start();
        while (seen.size() <= SavesPerRound) {
            ASSERT_LT(running.elapsed(), PatienceMs) << "the writer never saved";
            const QByteArray bytes = Get(Path());
            ASSERT_TRUE(OneCompleteSave(bytes, Keys)) << "read while saving";
            seen.insert(FirstValue(bytes));
        }
        ::usleep(KillStepUs * useconds_t(round)); // the kill lands elsewhere in each round
        writer.Kill();
        ASSERT_TRUE(OneCompleteSave(Get(Path()), Keys)) << "writer killed in round " << round;
    }
    // The killed writer's lock and temporary file do not stop the next save.
    IniFile ini(Path());
    ini.WriteString(Section, QStringLiteral("item0"), QStringLiteral("after"));
    EXPECT_NO_THROW(ini.UpdateFile());
    EXPECT_EQ(IniFile(Path()).ReadString(Section, QStringLiteral("item0"), QString()),
              QStringLiteral("after"));
}

// ---- Locks, things planted in the way, links ---------------------------------------------------

/// Runs body in a child process and gives its exit code, or -2 when it has not ended within the
/// time given (it is then killed): a save that hangs fails the test instead of hanging it.
int RunWithin(std::chrono::seconds limit, const std::function<int()>& body)
{
    Child child(body);
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < std::chrono::milliseconds(limit).count()) {
        if (child.Exited()) {
            return child.Wait();
        }
        ::usleep(10000);
    }
    return -2;
}

TEST_F(IniFileTest, LockHeldByALiveWriterGivesBusyWithinTheWaitAndLaterGetsThrough)
{
    Put(Path(), "[S]\nk=1\n");
    const std::unique_ptr<Child> writer = HoldLockInChild(Path());
    ASSERT_TRUE(writer);
    for (const std::chrono::milliseconds wait :
         {std::chrono::milliseconds(0), std::chrono::milliseconds(100)}) {
        IniFile ini(Path());
        ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2"));
        EXPECT_THROW(ini.UpdateFile(wait), EIniFileBusy) << "waiting " << wait.count() << " ms";
    }
    EXPECT_EQ(Get(Path()), "[S]\nk=1\n");
    writer->Kill();
    IniFile ini(Path());
    ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("3"));
    EXPECT_NO_THROW(ini.UpdateFile(std::chrono::milliseconds(0)));
    EXPECT_EQ(Get(Path()), "[S]\nk=3\n");
}

/// In the child: holds the save lock on `path` and stops the next open of that file by the
/// parent (a fanotify permission event) until it has renamed a new file over the name and let go
/// of the lock, so the parent's save meets the gap between its open and its lock every time.
/// Writes 'r' to `ready` once set up, 's' when fanotify's permission events are not allowed here.
int RenameOverTheNameWhileTheParentOpens(const QByteArray& path, const QByteArray& newFile,
                                         int ready)
{
    const int lock = ::open(path.constData(), O_RDWR);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        return 1;
    }
    const int events = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (events < 0 ||
        ::fanotify_mark(events, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.constData()) != 0) {
        [[maybe_unused]] const auto n = ::write(ready, "s", 1);
        return 0;
    }
    [[maybe_unused]] const auto n = ::write(ready, "r", 1);
    bool renamed = false;
    while (!renamed) {
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t size = ::read(events, buffer, sizeof buffer);
        if (size <= 0) {
            return 2;
        }
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = size; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (!renamed && event->pid == ::getppid()) {
                if (::rename(newFile.constData(), path.constData()) != 0) {
                    return 3;
                }
                ::close(lock); // the other writer is done: its lock goes
                renamed = true;
            }
            const fanotify_response allow{event->fd, FAN_ALLOW};
            [[maybe_unused]] const auto w = ::write(events, &allow, sizeof allow);
            ::close(event->fd);
        }
    }
    return 0;
}

// Another copy holds the lock while a save opens the file; before the save gets the lock, that
// copy renames its new file over the name and lets go. The save must then lock and update the
// new file, not the old one that no longer has a name.
TEST_F(IniFileTest, ASaveWhoseFileWasReplacedBeforeItsLockUpdatesTheNewFile)
{
    Put(Path(), "[Other]\nkey=old\n");
    const QString newFile = Path(QStringLiteral("other-copy.new"));
    Put(newFile, "[Other]\nkey=new\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const QByteArray path = QFile::encodeName(Path());
    const QByteArray renamed = QFile::encodeName(newFile);
    Child other([&] { return RenameOverTheNameWhileTheParentOpens(path, renamed, ready[1]); });
    char state = 0;
    [[maybe_unused]] const auto n = ::read(ready[0], &state, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    if (state == 's') {
        GTEST_SKIP() << "fanotify's permission events need CAP_SYS_ADMIN and a kernel with "
                        "CONFIG_FANOTIFY_ACCESS_PERMISSIONS";
    }
    ASSERT_EQ(state, 'r') << "the other copy could not take the lock";

    IniFile ini(Path());
    ini.WriteString(QStringLiteral("Mine"), QStringLiteral("key"), QStringLiteral("1"));
    EXPECT_NO_THROW(ini.UpdateFile(std::chrono::seconds(5)));
    EXPECT_EQ(other.Wait(), 0) << "the other copy never saw the save open the file";
    EXPECT_EQ(Get(Path()), "[Other]\nkey=new\n[Mine]\nkey=1\n")
        << "the save keeps what the other copy wrote";
}

struct PlantedCase {
    const char* name;
    const char* planted; ///< beside Swatchhound.ini
    bool fifo;           ///< a FIFO, else a link to another file of the user
    bool saves;
};

void PrintTo(const PlantedCase& c, std::ostream* os)
{
    *os << c.name;
}

const PlantedCase PlantedCases[] = {
    // Guards against the old design's lock file beside the settings file: today's saves lock the
    // file itself and never open this name, so these two rows cannot fail now; they would if a
    // lock file came back in a form that opens what is planted there.
    {"GuardOldDesignFifoAsLockFile", "Swatchhound.ini.lock", true, true},
    {"GuardOldDesignLinkAsLockFile", "Swatchhound.ini.lock", false, true},
    // The same for the old design's fixed temporary name: today's temporary files have a random
    // part in their names (IniFileTemporaryNameTest plants things at such a name).
    {"GuardOldDesignFifoAsTemporaryFile", "Swatchhound.ini.tmp", true, true},
    {"GuardOldDesignLinkAsTemporaryFile", "Swatchhound.ini.tmp", false, true},
    {"FifoAsSettingsFile", "Swatchhound.ini", true, false},
};

class IniFilePlantedTest : public IniFileTest, public testing::WithParamInterface<PlantedCase> {};

TEST_P(IniFilePlantedTest, NothingInTheWayBlocksTheSaveOrIsWrittenThrough)
{
    const PlantedCase& c = GetParam();
    const QString planted = Path(QString::fromLatin1(c.planted));
    const QString other = Path(QStringLiteral("other.txt"));
    const QByteArray otherText = "not a settings file\n";
    Put(other, otherText);
    if (c.fifo) {
        ASSERT_EQ(::mkfifo(planted.toLocal8Bit().constData(), 0666), 0);
    } else {
        ASSERT_EQ(::symlink(other.toLocal8Bit().constData(), planted.toLocal8Bit().constData()), 0);
    }
    const int result = RunWithin(std::chrono::seconds(10), [&] {
        const std::string failure = WriteFailure(Path());
        return failure == "(no failure)" ? 0 : failure == CannotWrite(Path()) ? 1 : 2;
    });
    ASSERT_NE(result, -2) << "the save hangs";
    EXPECT_EQ(result, c.saves ? 0 : 1) << "1: failed, 2: wrong message";
    if (c.saves) {
        EXPECT_EQ(Get(Path()), "[FormatHistory]\nk=v\n");
    }
    EXPECT_EQ(Get(other), otherText) << "written through the planted link";
}

INSTANTIATE_TEST_SUITE_P(Planted, IniFilePlantedTest, testing::ValuesIn(PlantedCases),
                         [](const auto& param) { return std::string(param.param.name); });

enum class InTheWay { Nothing, HardLink, SymbolicLink, Fifo };

struct TemporaryNameCase {
    const char* name;
    InTheWay planted; ///< at the temporary file's name, before the save
    Replacement outcome;
};

void PrintTo(const TemporaryNameCase& c, std::ostream* os)
{
    *os << c.name;
}

const TemporaryNameCase TemporaryNameCases[] = {
    {"NothingThere", InTheWay::Nothing, Replacement::Done},
    // Another file of the user, or one whose owner the user can write, under a second name.
    {"AHardLink", InTheWay::HardLink, Replacement::NotHere},
    {"ASymbolicLink", InTheWay::SymbolicLink, Replacement::NotHere},
    // Opened for writing, a FIFO without a reader fails, and with one feeds it.
    {"AFifo", InTheWay::Fifo, Replacement::NotHere},
};

class IniFileTemporaryNameTest : public IniFileTest,
                                 public testing::WithParamInterface<TemporaryNameCase> {};

// The temporary file's random name can be guessed or seen in the folder by another program of
// the user's (or by anyone, in a shared folder): whatever is found there is left alone, and the
// save takes the in-place way.
TEST_P(IniFileTemporaryNameTest, WhatIsInTheWayIsNeverOpened)
{
    const TemporaryNameCase& c = GetParam();
    const QByteArray folder = QFileInfo(m_dir.path()).canonicalFilePath().toLocal8Bit();
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray real = folder + "/Swatchhound.ini";
    const QByteArray temp = real + ".0123456789abcdef.tmp";
    const QByteArray other = folder + "/other.txt";
    Put(QString::fromLocal8Bit(real), "[FormatHistory]\nk=old\n");
    Put(QString::fromLocal8Bit(other), "not a settings file\n");
    switch (c.planted) {
    case InTheWay::Nothing:
        break;
    case InTheWay::HardLink:
        ASSERT_EQ(::link(other.constData(), temp.constData()), 0);
        break;
    case InTheWay::SymbolicLink:
        ASSERT_EQ(::symlink(other.constData(), temp.constData()), 0);
        break;
    case InTheWay::Fifo:
        ASSERT_EQ(::mkfifo(temp.constData(), 0666), 0);
        break;
    }
    const std::string before = FolderState(m_dir.path());
    struct stat st {};
    ASSERT_EQ(::stat(real.constData(), &st), 0);
    const QByteArray text = "[FormatHistory]\nk=new\n";
    EXPECT_EQ(ReplaceFileUsing(real, st, text, temp), c.outcome);
    if (c.outcome == Replacement::Done) {
        EXPECT_EQ(Get(QString::fromLocal8Bit(real)), text);
        QStringList entries = Entries();
        entries.sort();
        EXPECT_EQ(entries,
                  (QStringList{QStringLiteral("Swatchhound.ini"), QStringLiteral("other.txt")}))
            << "the temporary file stays";
    } else {
        EXPECT_EQ(FolderState(m_dir.path()), before) << "something was written or removed";
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, IniFileTemporaryNameTest, testing::ValuesIn(TemporaryNameCases),
                         [](const auto& param) { return std::string(param.param.name); });

/// Runs body in a child process as another user (needs root); gives body's exit code.
int RunAs(uid_t user, const std::function<int()>& body)
{
    constexpr int NoSwitch = 100;
    Child child([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
            return NoSwitch;
        }
        return body();
    });
    return child.Wait();
}

TEST_F(IniFileTest, AnotherUsersLinkInASharedStickyFolderIsNotFollowed)
{
    constexpr uid_t Attacker = 65534;
    constexpr uid_t Victim = 65533;
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as two users needs root";
    }
    // The setting is the whole machine's (no namespace has its own), so the test only reads it.
    if (Get(QStringLiteral("/proc/sys/fs/protected_symlinks")).trimmed() != "1") {
        GTEST_SKIP() << "fs.protected_symlinks is off on this machine (sysctl "
                        "fs.protected_symlinks=1, systemd's default, turns it on)";
    }
    ASSERT_EQ(::chmod(m_dir.path().toLocal8Bit().constData(), 0755), 0);
    // The victim's private folder with a private file, and a shared sticky folder.
    const QString home = Path(QStringLiteral("victim"));
    const QString secret = home + QStringLiteral("/private.ini");
    const QByteArray secretText = "[Private]\nsecret=1\n";
    const QString own = home + QStringLiteral("/own.ini");
    const QString shared = Path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(home));
    ASSERT_TRUE(QDir().mkdir(shared));
    Put(secret, secretText);
    Put(own, "[WindowState]\n");
    for (const QString& path : {home, secret, own}) {
        ASSERT_EQ(::chown(path.toLocal8Bit().constData(), Victim, Victim), 0);
    }
    ASSERT_EQ(::chmod(home.toLocal8Bit().constData(), 0700), 0);
    ASSERT_EQ(::chmod(secret.toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(::chmod(shared.toLocal8Bit().constData(), 01777), 0);
    const QString planted = shared + QStringLiteral("/Swatchhound.ini");
    const QString ownLink = shared + QStringLiteral("/Own.ini");
    ASSERT_EQ(RunAs(Attacker,
                    [&] {
                        return ::symlink(secret.toLocal8Bit().constData(),
                                         planted.toLocal8Bit().constData());
                    }),
              0);

    const int result = RunAs(Victim, [&] {
        IniFile ini(planted);
        ini.WriteInteger(QStringLiteral("WindowState"), QStringLiteral("Left"), 412);
        try {
            ini.UpdateFile();
            return 1;
        } catch (const EIniFileException&) {
        }
        // The user's own link in the same folder is still followed.
        IniFile mine(ownLink);
        if (::symlink(own.toLocal8Bit().constData(), ownLink.toLocal8Bit().constData()) != 0) {
            return 2;
        }
        mine.WriteInteger(QStringLiteral("WindowState"), QStringLiteral("Left"), 7);
        mine.UpdateFile();
        return 0;
    });
    EXPECT_EQ(result, 0) << "1: another user's link was followed, 2: setup";
    EXPECT_EQ(Get(secret), secretText);
    EXPECT_EQ(Get(own), "[WindowState]\nLeft=7\n");
    EXPECT_TRUE(QFileInfo(ownLink).isSymLink());
}

/// Two local users and a group they share, made for one test and removed after it.
class SharedGroup final {
public:
    SharedGroup()
    {
        const QByteArray id = QByteArray::number(::getpid());
        m_group = "swhg" + id;
        m_users = {"swha" + id, "swhb" + id};
        m_made = Run("groupadd " + m_group);
        for (const QByteArray& user : m_users) {
            m_made = m_made && Run("useradd -M -N -G " + m_group + " -s /usr/sbin/nologin " + user);
        }
    }
    ~SharedGroup()
    {
        for (const QByteArray& user : m_users) {
            Run("userdel " + user + " 2>/dev/null");
        }
        Run("groupdel " + m_group + " 2>/dev/null");
    }
    SharedGroup(const SharedGroup&) = delete;
    SharedGroup& operator=(const SharedGroup&) = delete;

    bool Made() const { return m_made; }
    uid_t User(int n) const { return ::getpwnam(m_users[n].constData())->pw_uid; }
    gid_t Group() const { return ::getgrnam(m_group.constData())->gr_gid; }

    /// Runs body as user n, with the group as a supplementary group; gives body's exit code.
    int RunAs(int n, const std::function<int()>& body) const
    {
        const passwd* user = ::getpwnam(m_users[n].constData());
        const gid_t groups[] = {Group()};
        const uid_t uid = user->pw_uid;
        const gid_t gid = user->pw_gid;
        Child child([&] {
            if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                return 100;
            }
            return body();
        });
        return child.Wait();
    }

private:
    static bool Run(const QByteArray& command) { return std::system(command.constData()) == 0; }

    QByteArray m_group;
    std::vector<QByteArray> m_users;
    bool m_made = false;
};

struct SharedSaveCase {
    const char* name;
    int saver; ///< 0: the file's owner, 1: another member of its group, -1: root
    const char* way;
};

void PrintTo(const SharedSaveCase& c, std::ostream* os)
{
    *os << c.name;
}

const SharedSaveCase SharedSaveCases[] = {
    {"AnotherMemberSaves", 1, "in place: nobody can give the file back to its owner"},
    {"TheOwnerSaves", 0, "a new file, given the group, which is not the owner's own"},
    {"RootSaves", -1, "a new file, given the owner and the group"},
};

class IniFileSharedTest : public IniFileTest, public testing::WithParamInterface<SharedSaveCase> {};

// A file the owner shares with a group stays the owner's and the group's, whoever saves it, so
// that both can still write it.
TEST_P(IniFileSharedTest, KeepsItsOwnerAndGroup)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a second local user needs root";
    }
    const SharedGroup users;
    if (!users.Made()) {
        GTEST_SKIP() << "groupadd or useradd failed (package passwd)";
    }
    ASSERT_EQ(::chmod(m_dir.path().toLocal8Bit().constData(), 0777), 0); // no setgid, no sticky
    Put(Path(), "[FormatHistory]\nitem0=A's\n");
    ASSERT_EQ(::chown(Path().toLocal8Bit().constData(), users.User(0), users.Group()), 0);
    ASSERT_EQ(::chmod(Path().toLocal8Bit().constData(), 0664), 0);
    const auto save = [&] {
        IniFile ini(Path());
        ini.WriteString(Section, QStringLiteral("item0"), QStringLiteral("saved"));
        ini.UpdateFile();
        return 0;
    };
    const int saver = GetParam().saver;
    EXPECT_EQ(saver < 0 ? save() : users.RunAs(saver, save), 0) << GetParam().way;
    struct stat st {};
    ASSERT_EQ(::stat(Path().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, users.User(0)) << "the owner changed";
    EXPECT_EQ(st.st_gid, users.Group()) << "the group changed";
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(Get(Path()), "[FormatHistory]\nitem0=saved\n");
    for (const int user : {0, 1}) {
        EXPECT_EQ(
            users.RunAs(user, [&] { return ::access(Path().toLocal8Bit().constData(), W_OK); }), 0)
            << "user " << user << " can no longer write the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, IniFileSharedTest, testing::ValuesIn(SharedSaveCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(IniFilePathTest, EveryPathComesBackAsItsBytes)
{
    const QByteArray paths[] = {
        "/plain/Swatchhound.ini",
        "/日本語/Swatchhound.ini",
        "/ab\xFF"
        "cd/Swatchhound.ini",            // a byte that is no UTF-8
        "/\xE6\x97/Swatchhound.ini",     // a character cut short
        "/\xED\xA0\x80/Swatchhound.ini", // a surrogate written as UTF-8
        "/\xF0\x9F\x98\x80\x80/x.ini",   // a character and a stray continuation byte
        "/\xEF\xBB\xBF/x.ini",           // U+FEFF, which a decoder may take for a mark
    };
    for (const QByteArray& path : paths) {
        EXPECT_EQ(IniFile::PathBytes(IniFile::PathName(path)).toHex(' ').toStdString(),
                  path.toHex(' ').toStdString());
    }
}

TEST_F(IniFileTest, AFolderWhoseNameIsNoUtf8WorksLikeAnyOther)
{
    const QByteArray folder = IniFile::PathBytes(m_dir.path()) + "/ab\xFF"
                                                                 "cd";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QString path = IniFile::PathName(folder + "/Swatchhound.ini");
    {
        IniFile ini(path);
        ini.WriteString(Section, QStringLiteral("item0"), QStringLiteral("#%R%G%B"));
        ini.UpdateFile();
    }
    EXPECT_EQ(IniFile(path).ReadString(Section, QStringLiteral("item0"), QString()),
              QStringLiteral("#%R%G%B"));
    EXPECT_EQ(::access((folder + "/Swatchhound.ini").constData(), R_OK), 0);
}

// ---- Encodings -------------------------------------------------------------------------------

QByteArray Utf16(const char* utf8, bool littleEndian)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(littleEndian ? low : high).append(littleEndian ? high : low);
    }
    return bytes;
}

struct EncodingCase {
    const char* name;
    QByteArray before;
    const char* key;   ///< in [FormatHistory]
    const char* value; ///< UTF-8; nullptr: only read
    const char* read;  ///< UTF-8: item0 as read before the write
    QByteArray after;
};

void PrintTo(const EncodingCase& c, std::ostream* os)
{
    *os << c.name;
}

// 0x90 0x46 is 色 in code page 932; 0xED 0x40 (纊, an NEC-selected IBM extension) has a second
// code 0xFA 0x5C, so it survives only if unchanged lines keep their bytes.
const QByteArray Cp932File = "[FormatHistory]\r\nitem0=\x90\x46%R\r\nitem1=\xED\x40\r\n";
const char* const Utf16Text = "[FormatHistory]\r\nitem0=色%R\r\n";

/// UTF-16 without its byte-order mark.
QByteArray Unmarked(const QByteArray& utf16)
{
    return utf16.sliced(2);
}

// A UTF-8 file with one byte that is no UTF-8, in a section of its own.
const QByteArray StrayByteFile = "[Other]\nx=\xFF\n[FormatHistory]\nitem0=色%R\n[日本語ゾ]\nk=値\n";
// A high surrogate with no low one after it (LE: 0xD800), in a line nobody changes.
const QByteArray LoneSurrogateFile = Utf16("[FormatHistory]\r\nitem0=色%R\r\nitem1=a", true) +
                                     QByteArray("\x00\xD8", 2) + Unmarked(Utf16("b\r\n", true));

// ﾊｲ in code page 932 (0xCA 0xB2) is valid UTF-8 as well (ʲ); テスト beside it is code page 932
// only, and outweighs it.
const QByteArray HalfWidthFile =
    "[FormatHistory]\r\nitem0=\xCA\xB2 %R\r\nitem1=\x83\x65\x83\x58\x83\x67 %G\r\n";
// テスト in UTF-8 does not read as code page 932 (its last lead byte has no partner).
const QByteArray Utf8LineInCp932File = "[FormatHistory]\r\nitem0=テスト\r\n"
                                       "item1=\x83\x65\x83\x58\x83\x67\x83\x65\x83\x58\x83\x67\r\n";

const EncodingCase EncodingCases[] = {
    {"Cp932Unchanged", Cp932File, nullptr, nullptr, "色%R", Cp932File},
    {"Cp932KeyAdded", Cp932File, "item2", "#%R", "色%R", Cp932File + "item2=#%R\r\n"},
    {"Cp932JapaneseWrittenInCp932", Cp932File, "item0", "青%B", "色%R",
     "[FormatHistory]\r\nitem0=\x90\xC2%B\r\nitem1=\xED\x40\r\n"},
    {"Cp932GivenWhatItCannotHoldBecomesUtf8", Cp932File, "item2", "é", "色%R",
     "[FormatHistory]\r\nitem0=色%R\r\nitem1=纊\r\nitem2=é\r\n"},
    // Each control character keeps its own code, as in Windows' code page 932 (ICU's converter
    // follows IBM's table, which rotates 0x1A, 0x1C and 0x7F).
    {"Cp932ControlsReadAsTheirOwnCodes", "[FormatHistory]\r\nitem0=\x90\x46\x1A\x1C\x7F\r\n",
     nullptr, nullptr, "色\x1A\x1C\x7F", "[FormatHistory]\r\nitem0=\x90\x46\x1A\x1C\x7F\r\n"},
    {"Cp932ControlsWrittenAsTheirOwnCodes", Cp932File, "item0", "青\x1A\x1C\x7F", "色%R",
     "[FormatHistory]\r\nitem0=\x90\xC2\x1A\x1C\x7F\r\nitem1=\xED\x40\r\n"},
    {"Utf16LeUnchanged", Utf16(Utf16Text, true), nullptr, nullptr, "色%R", Utf16(Utf16Text, true)},
    {"Utf16LeKeyAdded", Utf16(Utf16Text, true), "item1", "#%R", "色%R",
     Utf16("[FormatHistory]\r\nitem0=色%R\r\nitem1=#%R\r\n", true)},
    {"Utf16BeValueReplaced", Utf16(Utf16Text, false), "item0", "青", "色%R",
     Utf16("[FormatHistory]\r\nitem0=青\r\n", false)},
    // U+FEFF after the mark is text (it hides the header) and stays.
    {"Utf16LeSecondMarkKept", "\xFF\xFE" + Utf16(Utf16Text, true), "item0", nullptr, "",
     "\xFF\xFE" + Utf16(Utf16Text, true)},
    {"Utf8StaysUtf8", "[FormatHistory]\nitem0=色\n", "item1", "é", "色",
     "[FormatHistory]\nitem0=色\nitem1=é\n"},
    {"Utf8WithAStrayByteStaysUtf8", StrayByteFile, "item1", "青", "色%R",
     "[Other]\nx=\xFF\n[FormatHistory]\nitem0=色%R\nitem1=青\n[日本語ゾ]\nk=値\n"},
    {"Cp932LineInAUtf8FileReadAsCp932", "[FormatHistory]\nitem0=\x90\x46\nitem1=日本\n", "item0",
     "青", "色", "[FormatHistory]\nitem0=青\nitem1=日本\n"},
    // The file as a whole decides: a line valid UTF-8 by accident among code page 932 ones is
    // code page 932, and is written back so.
    {"Cp932LineValidAsUtf8ByAccidentReadAsCp932", HalfWidthFile, nullptr, nullptr, "ﾊｲ %R",
     HalfWidthFile},
    {"Cp932LineValidAsUtf8ByAccidentWrittenInCp932", HalfWidthFile, "item2", "ﾊｲ %R", "ﾊｲ %R",
     HalfWidthFile + "item2=\xCA\xB2 %R\r\n"},
    {"Cp932LineValidAsUtf8ByAccidentConvertedWithTheFile", HalfWidthFile, "item2", "é", "ﾊｲ %R",
     "[FormatHistory]\r\nitem0=ﾊｲ %R\r\nitem1=テスト %G\r\nitem2=é\r\n"},
    {"Utf8LineThatIsNoCp932StaysUtf8InACp932File", Utf8LineInCp932File, "item2", "色", "テスト",
     Utf8LineInCp932File + "item2=\x90\x46\r\n"},
    // And the other way: stray bytes, readable as code page 932 or not, leave a UTF-8 file UTF-8.
    {"Utf8WithAStrayKatakanaByteStaysUtf8", "[Other]\nx=\xB5\n[FormatHistory]\nitem0=ﾊｲ\n", "item1",
     "青", "ﾊｲ", "[Other]\nx=\xB5\n[FormatHistory]\nitem0=ﾊｲ\nitem1=青\n"},
    {"Utf8WithStrayBytesOnMoreLinesStaysUtf8", "a=\xFF\nb=\xFD\n[FormatHistory]\nitem0=色\n",
     "item1", "青", "色", "a=\xFF\nb=\xFD\n[FormatHistory]\nitem0=色\nitem1=青\n"},
    {"Utf16LeWithoutMark", Unmarked(Utf16(Utf16Text, true)), "item1", "#%R", "色%R",
     Unmarked(Utf16("[FormatHistory]\r\nitem0=色%R\r\nitem1=#%R\r\n", true))},
    {"Utf16BeWithoutMark", Unmarked(Utf16(Utf16Text, false)), nullptr, nullptr, "色%R",
     Unmarked(Utf16(Utf16Text, false))},
    {"Utf16LoneSurrogateLineKept", LoneSurrogateFile, "item0", "青", "色%R",
     Utf16("[FormatHistory]\r\nitem0=青\r\nitem1=a", true) + QByteArray("\x00\xD8", 2) +
         Unmarked(Utf16("b\r\n", true))},
};

class IniFileEncodingTest : public IniFileTest, public testing::WithParamInterface<EncodingCase> {};

TEST_P(IniFileEncodingTest, ReadsAndWritesBackInTheFilesEncoding)
{
    const EncodingCase& c = GetParam();
    Put(Path(), c.before);
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("item0"), QString()), Q(c.read));
    if (c.value != nullptr) {
        ini.WriteString(Section, QString::fromLatin1(c.key), Q(c.value));
        ini.UpdateFile();
        EXPECT_EQ(IniFile(Path()).ReadString(Section, QString::fromLatin1(c.key), QString()),
                  Q(c.value));
    }
    EXPECT_EQ(Get(Path()).toHex(' ').toStdString(), c.after.toHex(' ').toStdString());
}

INSTANTIATE_TEST_SUITE_P(Profile, IniFileEncodingTest, testing::ValuesIn(EncodingCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
