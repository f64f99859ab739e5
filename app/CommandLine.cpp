#include "app/CommandLine.h"

#include "platform/session/QtTranslations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

struct QtOption {
    const char* name;
    bool takesValue;
};

// What QGuiApplication and QApplication take from the command line themselves; they must pass
// here untouched. Hidden from the help: they are Qt's, documented with Qt.
constexpr QtOption QtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"display", true},
    {"name", true},
    {"visual", true},
    {"geometry", true},
    {"icon", true},
    {"title", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", true},
    {"reverse", false},
    {"nograb", false},
    {"dograb", false},
    {"widgetcount", false},
    {"testability", false},
};

void Print(std::FILE* stream, const QString& text)
{
    std::fputs(qUtf8Printable(text), stream);
}

/// The argument as the user typed it that names an option, up to any "=value".
QString TypedOption(const QStringList& arguments, const QString& name)
{
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QStringLiteral("--")) {
            break;
        }
        QString typed = argument.section(u'=', 0, 0);
        qsizetype dashes = 0;
        while (dashes < typed.size() && typed[dashes] == u'-') {
            ++dashes;
        }
        if (dashes > 0 && typed.sliced(dashes) == name) {
            return typed;
        }
    }
    return name;
}

/// Why the arguments were refused, in the program's own words: an option is quoted as it was
/// typed, in the same brackets as a stray argument (Qt's own texts drop the dashes and use
/// ASCII quotes).
QString ParseError(const QCommandLineParser& parser, const QStringList& arguments)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        return QStringLiteral("オプション「%1」は使えません。")
            .arg(TypedOption(arguments, unknown.constFirst()));
    }
    // The other refusal: an option that takes a value came last, without one.
    return QStringLiteral("オプション「%1」には値が要ります。").arg(arguments.constLast());
}

} // namespace

std::optional<int> CommandLine::Answer(int argc, char** argv)
{
    // The parser names the program and prints Qt's texts in Japanese through an application
    // object; a core one needs no display, and it is gone before the window's own is made.
    int coreArgc = argc;
    const QCoreApplication core(coreArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Swatchhound"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SWATCHHOUND_VERSION));
    platform::QtTranslations::Install();

    QCommandLineParser parser;
    // Qt's options are single words after one dash (-platform, -style).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("画面の色を読み取り、書式に沿った文字列としてコピーします。"));
    // Not addHelpOption(): its --help-all promises Qt's options, which a core application
    // object cannot list.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("このヘルプを表示します。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("バージョンを表示します。"));
    parser.addOption(help);
    parser.addOption(version);
    for (const QtOption& qtOption : QtOptions) {
        QCommandLineOption option(QString::fromLatin1(qtOption.name), QString(),
                                  qtOption.takesValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    const QStringList arguments = QCoreApplication::arguments();
    const QString program = QFileInfo(arguments.value(0)).fileName();
    const QString hint =
        QStringLiteral("使えるオプションは「%1 --help」で表示されます。\n").arg(program);
    if (!parser.parse(arguments)) {
        Print(stderr,
              QStringLiteral("%1: %2\n").arg(program, ParseError(parser, arguments)) + hint);
        return EXIT_FAILURE;
    }
    if (parser.isSet(help)) {
        Print(stdout, parser.helpText());
        return EXIT_SUCCESS;
    }
    if (parser.isSet(version)) {
        Print(stdout, QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                    QCoreApplication::applicationVersion()));
        return EXIT_SUCCESS;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr,
              QStringLiteral("%1: 引数「%2」は使えません。このプログラムは引数を取りません。\n")
                      .arg(program, parser.positionalArguments().constFirst()) +
                  hint);
        return EXIT_FAILURE;
    }
    return std::nullopt;
}
