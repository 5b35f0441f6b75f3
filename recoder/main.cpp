// recoder: brings the OKVED codes of a register file up to the current
// edition of the classifier. With no command it shows its window; with
// --target it runs without a window; --load-keys replaces a conversion table
// of the reference file.
#include "RecoderWindow.h"
#include "Recoding.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTextStream>

#include <csignal>
#include <cstring>
#include <memory>

namespace {

// The run a signal should stop, or null when none is going on. A signal handler is given nothing
// but the signal number, so the run has to be reachable from here. It points at a local of
// runWithoutWindow and must be null again before that local goes away.
std::atomic<recoder::RecodeRun *> g_run{nullptr};

// Does no more than an atomic load and the atomic store inside stop(), because a handler may
// interrupt any code: printing, allocating or locking here could deadlock. The run sees the flag
// itself and returns Stopped to runWithoutWindow.
extern "C" void onInterrupt(int)
{
    if (recoder::RecodeRun *run = g_run.load())
        run->stop();
}

// okved.db beside the program; for an installed copy (the program in
// PREFIX/bin) the delivered one in PREFIX/share/kartoteka.
QString defaultReference()
{
    // applicationDirPath() needs an existing application object, so this function must not be
    // called before main has created one. The file beside the program is tried first and so
    // overrides an installed one.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("okved.db"));
    if (QFileInfo::exists(beside))
        return beside;
    // For a program in /usr/bin the joined path is /usr/bin/../share/kartoteka/okved.db, which
    // cleanPath shortens to /usr/share/kartoteka/okved.db.
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kartoteka/okved.db"));
    if (QFileInfo::exists(installed))
        return installed;
    // With neither file present the caller still gets a full path, so the missing file has to be
    // dealt with where it is opened.
    return beside;
}

QTextStream &out()
{
    // One shared stream keeps the output in order, since separate QTextStreams on stdout would
    // each buffer on their own. Callers end their lines with Qt::endl, which also flushes, so
    // progress shows at once.
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// Runs on the calling thread and turns the outcome into the exit code. No event loop is needed: a
// lambda connected without a context object is called directly as the signal is emitted.
int runWithoutWindow(const QString &target, const QString &reference)
{
    recoder::RecodeRun run(target, reference);
    QObject::connect(&run, &recoder::RecodeRun::phaseChanged, [](int phase) {
        static const char *const names[] = {"Перенос справочника ОКВЭД", "Перекодировка субъектов", "Перекодировка объектов",
                                            nullptr};
        // Phase 3 (done) also arrives here and prints nothing; the bound keeps it from reaching
        // the null entry of names.
        if (phase >= 0 && phase < 3)
            out() << QString::fromUtf8(names[phase]) << "…" << Qt::endl;
    });
    // The pointer is set before the handlers are installed and cleared after they are removed, so
    // a handler never finds a run that is already destroyed.
    g_run.store(&run);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const recoder::RecodeRun::Outcome outcome = run.run();
    // From here on Ctrl+C ends the program in the usual way again.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_run.store(nullptr);

    const recoder::RecodeRun::Counts c = run.counts();
    switch (outcome) {
    case recoder::RecodeRun::Outcome::Done:
        out() << QStringLiteral("Справочник ОКВЭД: %1 строк").arg(c.classifierRows) << Qt::endl;
        out() << QStringLiteral("Перекодировано кодов субъектов: %1, объектов: %2").arg(c.subjects).arg(c.objects) << Qt::endl;
        // The kept count is left out because this form never turns on setRecodeCodesOfCurrent.
        out() << QStringLiteral("По ключам 2007: %1, по ключам 2001: %2, помечено «!»: %3").arg(c.by2007).arg(c.by2001).arg(c.marked)
              << Qt::endl;
        out() << recoder::RecodeRun::doneText() << Qt::endl;
        return 0;
    case recoder::RecodeRun::Outcome::AlreadyRecoded:
        out() << recoder::RecodeRun::alreadyRecodedText() << Qt::endl;
        return 0;
    case recoder::RecodeRun::Outcome::Stopped:
        err() << QStringLiteral("Перекодировка прервана; файл %1 не изменён").arg(target) << Qt::endl;
        return 1;
    case recoder::RecodeRun::Outcome::Failed:
        err() << run.error() << Qt::endl;
        err() << QStringLiteral("Перекодировка не выполнена; файл %1 не изменён").arg(target) << Qt::endl;
        return 1;
    }
    return 1;
}

// Warnings go to stderr but do not make the load fail: the exit code is still 0. The recoder::
// prefix below is what calls the loader rather than this function of the same name.
int loadKeys(const QString &reference, const QString &edition, const QString &file)
{
    try {
        const recoder::LoadedKeys loaded = recoder::loadKeys(reference, edition, file);
        for (const QString &w : loaded.warnings)
            err() << QStringLiteral("Внимание: ") << w << Qt::endl;
        // The path is inserted last: chained arg() calls search the text already filled in, so a
        // "%2" inside a path inserted earlier would be taken for a marker.
        out() << QStringLiteral("Ключей ОКВЭД %1 загружено: %2 (%3)").arg(edition).arg(loaded.keys).arg(reference) << Qt::endl;
        return 0;
    } catch (const recoder::Error &e) {
        err() << e.message() << Qt::endl;
        err() << QStringLiteral("Ключи не загружены; справочный файл не изменён") << Qt::endl;
        return 1;
    }
}

const char *const kUsage =
    "Использование: recoder [--reference ФАЙЛ]                                  окно\n"
    "               recoder --target ФАЙЛ [--reference ФАЙЛ]                    перекодировка без окна\n"
    "               recoder [--reference ФАЙЛ] --load-keys 2001|2007 КЛЮЧИ.csv  замена переходных ключей\n"
    "               recoder --help | --version\n";

// The exit codes promised at the end of this text must agree with the values returned by main and
// the two functions above.
QString helpText()
{
    return QString::fromUtf8(kUsage) + QStringLiteral(
        "\nПерекодировка ОКВЭД: заменяет справочник ОКВЭД файла картотеки текущим (ОКВЭД2) и перекодирует коды\n"
        "субъектов и объектов по переходным ключам справочного файла okved.db. Без параметров открывает окно.\n\n"
        "  --target ФАЙЛ          файл картотеки, который перекодировать (без окна)\n"
        "  --reference ФАЙЛ       справочный файл; по умолчанию okved.db рядом с программой, у установленной\n"
        "                         программы PREFIX/share/kartoteka/okved.db (например /usr/share/kartoteka/okved.db)\n"
        "  --load-keys 2001|2007  заменить переходные ключи этой редакции ключами из файла КЛЮЧИ.csv\n"
        "                         (UTF-8, первая строка old,okved2, далее по одному ключу в строке)\n"
        "  -h, --help             эта справка\n"
        "  -v, --version          версия программы\n\n"
        "Коды завершения: 0 — «Готово!» или «Справочник ОКВЭД уже обновлен» (ключи загружены),\n"
        "1 — перекодировка или загрузка не выполнена (файл не изменён), 2 — неверный вызов.\n");
}

} // namespace

int main(int argc, char *argv[])
{
    // The command line is read before anything needs a display: the help,
    // the version and a refusal answer without one.
    QStringList args;
    // The program name stays in as the first item, because parse() skips the first item of its
    // list.
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    // Descriptions are empty in these options because helpText() is printed instead of the
    // parser's own help.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")}, QString());
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")}, QString());
    const QCommandLineOption targetOption(QStringLiteral("target"), QString(), QStringLiteral("ФАЙЛ"));
    const QCommandLineOption referenceOption(QStringLiteral("reference"), QString(), QStringLiteral("ФАЙЛ"));
    const QCommandLineOption keysOption(QStringLiteral("load-keys"), QString(), QStringLiteral("2001|2007"));
    parser.addOptions({helpOption, versionOption, targetOption, referenceOption, keysOption});
    parser.addPositionalArgument(QStringLiteral("KEYS.csv"), QString(), QStringLiteral("[КЛЮЧИ.csv]"));
    QTextStream early(stderr);
    // Returns the exit code of a wrong call, so a check can refuse with a single return statement.
    auto usage = [&](const QString &text) {
        early << QStringLiteral("recoder: ") << text << Qt::endl
              << QString::fromUtf8(kUsage) << QStringLiteral("Справка: recoder --help") << Qt::endl;
        return 2;
    };
    // An option left without its value at the end, as in "recoder --target", is caught before
    // parsing so that the message can name it. The size test keeps the program name from being
    // taken for an option.
    for (const QCommandLineOption &o : {targetOption, referenceOption, keysOption})
        if (args.size() > 1 && args.last() == QStringLiteral("--") + o.names().first())
            return usage(QStringLiteral("после --%1 укажите значение").arg(o.names().first()));
    if (!parser.parse(args)) {
        // QCommandLineParser's own texts are English: say it in Russian.
        const QStringList unknown = parser.unknownOptionNames();
        // A one-letter name is shown as "-x", a longer one as "--name". Both parts go into one
        // arg() call, so a "%" typed in the name is not read as a marker.
        if (!unknown.isEmpty())
            return usage(QStringLiteral("неизвестный параметр: %1%2").arg(unknown.first().size() == 1 ? "-" : "--", unknown.first()));
        return usage(QStringLiteral("параметру нужно значение (%1)").arg(parser.errorText()));
    }
    // Help and version are answered before the combination checks below, so "recoder --help extra"
    // still prints the help and returns 0.
    if (parser.isSet(helpOption)) {
        QTextStream(stdout) << helpText();
        return 0;
    }
    if (parser.isSet(versionOption)) {
        QTextStream(stdout) << QStringLiteral("recoder %1").arg(QStringLiteral(RECODER_VERSION)) << Qt::endl;
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(keysOption)) {
        if (parser.isSet(targetOption))
            return usage(QStringLiteral("--load-keys и --target не задаются вместе"));
        const QString edition = parser.value(keysOption);
        // Only these two spellings get through, so loadKeys receives the edition exactly as its
        // contract names it.
        if (edition != QLatin1String("2001") && edition != QLatin1String("2007"))
            return usage(QStringLiteral("--load-keys: редакция 2001 или 2007, а не «%1»").arg(edition));
        if (positional.size() != 1)
            return usage(QStringLiteral("--load-keys: нужен один файл ключей КЛЮЧИ.csv"));
    } else if (!positional.isEmpty()) {
        // A bare file name is refused instead of being ignored: "recoder file.db" does not open
        // the window.
        return usage(QStringLiteral("Лишние параметры: %1").arg(positional.join(u' ')));
    }
    // An option given as "" counts as set, so emptiness has to be tested separately. The edition
    // needs no such test, having been compared above.
    for (const QCommandLineOption &o : {targetOption, referenceOption})
        if (parser.isSet(o) && parser.value(o).trimmed().isEmpty())
            return usage(QStringLiteral("после --%1 укажите файл").arg(o.names().first()));

    const bool window = !parser.isSet(targetOption) && !parser.isSet(keysOption);
    // Only QApplication needs a display, so the two command forms also work without one. Declared
    // before the translator and the window, the application object is destroyed after them.
    std::unique_ptr<QCoreApplication> app(window ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("recoder"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RECODER_VERSION));
    // Qt's own Russian texts for the file dialog and message boxes (Debian's
    // qt6-translations-l10n); English without that package.
    QTranslator qtTexts;
    if (window) {
        // Installed before the window is built, so its texts are found from the start.
        // installTranslator does not take ownership, which is why qtTexts lives until main ends.
        if (qtTexts.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&qtTexts);
        // The window class "recoder" (the desktop entry's StartupWMClass) and the icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("kartoteka-recoder"));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kartoteka-recoder.svg")));
    }

    // A relative path is resolved against the current directory here; the default is built from
    // the program's directory and does not depend on it.
    const QString reference = parser.isSet(referenceOption)
                                  ? QFileInfo(parser.value(referenceOption)).absoluteFilePath()
                                  : defaultReference();
    if (parser.isSet(keysOption))
        return loadKeys(reference, parser.value(keysOption), positional.first());
    // The target is passed on as typed, without being made absolute, since it may name a register
    // on a server and not a file.
    if (parser.isSet(targetOption))
        return runWithoutWindow(parser.value(targetOption), reference);

    recoder::RecoderWindow w(reference);
    w.show();
    return app->exec();
}
