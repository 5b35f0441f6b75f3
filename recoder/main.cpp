// recoder: brings the OKVED codes of a register file up to the current
// edition of the classifier. With no command it shows its window; with
// --target it runs without a window; --load-keys replaces a conversion table
// of the reference file.
#include "RecoderWindow.h"
#include "Recoding.h"
#include "data/Db.h"
#include "data/RegisterName.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <cstring>
#include <memory>

namespace {

std::atomic<recoder::RecodeRun *> g_run{nullptr};

extern "C" void onInterrupt(int)
{
    if (recoder::RecodeRun *run = g_run.load())
        run->stop();
}

bool wantsWindow(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        for (const char *option : {"--target", "--recode-codes", "--load-keys", "-h", "--help", "--help-all", "-v", "--version", "-?"}) {
            const size_t n = std::strlen(option);
            if (std::strncmp(a, option, n) == 0 && (a[n] == '\0' || a[n] == '='))
                return false;
        }
    }
    return true;
}

// okved.db beside the program; for an installed copy (the program in
// PREFIX/bin) the delivered one in PREFIX/share/kartoteka.
QString defaultReference()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("okved.db"));
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kartoteka/okved.db"));
    if (QFileInfo::exists(installed))
        return installed;
    return beside;
}

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// The register for messages: a server's address with its password masked.
QString shownTarget(const QString &target)
{
    if (!kt::RegisterName::isServerName(target))
        return QStringLiteral("файл ") + target;
    try {
        return QStringLiteral("картотека ") + kt::RegisterName::parse(target).display();
    } catch (const kt::DbError &) {
        return QStringLiteral("картотека ") + kt::maskPasswords(target);
    }
}

int runWithoutWindow(const QString &target, const QString &reference, bool codesOfCurrent)
{
    recoder::RecodeRun run(target, reference);
    run.setRecodeCodesOfCurrent(codesOfCurrent);
    QObject::connect(&run, &recoder::RecodeRun::phaseChanged, [](int phase) {
        static const char *const names[] = {"Перенос справочника ОКВЭД", "Перекодировка субъектов", "Перекодировка объектов",
                                            nullptr};
        if (phase >= 0 && phase < 3)
            out() << QString::fromUtf8(names[phase]) << "…" << Qt::endl;
    });
    g_run.store(&run);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const recoder::RecodeRun::Outcome outcome = run.run();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_run.store(nullptr);

    const recoder::RecodeRun::Counts c = run.counts();
    switch (outcome) {
    case recoder::RecodeRun::Outcome::Done:
        out() << QStringLiteral("Справочник ОКВЭД: %1 строк").arg(c.classifierRows) << Qt::endl;
        out() << QStringLiteral("Перекодировано кодов субъектов: %1, объектов: %2").arg(c.subjects).arg(c.objects) << Qt::endl;
        out() << QStringLiteral("По ключам 2007: %1, по ключам 2001: %2, помечено «!»: %3").arg(c.by2007).arg(c.by2001).arg(c.marked)
              << Qt::endl;
        if (codesOfCurrent)
            out() << QStringLiteral("Оставлено кодов текущего справочника: %1").arg(c.kept) << Qt::endl;
        out() << recoder::RecodeRun::doneText() << Qt::endl;
        return 0;
    case recoder::RecodeRun::Outcome::AlreadyRecoded:
        out() << recoder::RecodeRun::alreadyRecodedText() << Qt::endl;
        return 0;
    case recoder::RecodeRun::Outcome::Stopped:
        err() << QStringLiteral("Перекодировка прервана; %1 не изменен%2").arg(shownTarget(target), kt::RegisterName::isServerName(target) ? QStringLiteral("а") : QString()) << Qt::endl;
        return 1;
    case recoder::RecodeRun::Outcome::Failed:
        err() << run.error() << Qt::endl;
        err() << QStringLiteral("Перекодировка не выполнена; %1 не изменен%2").arg(shownTarget(target), kt::RegisterName::isServerName(target) ? QStringLiteral("а") : QString()) << Qt::endl;
        return 1;
    }
    return 1;
}

int loadKeys(const QString &reference, const QString &edition, const QString &file)
{
    try {
        const recoder::LoadedKeys loaded = recoder::loadKeys(reference, edition, file);
        for (const QString &w : loaded.warnings)
            err() << QStringLiteral("Внимание: ") << w << Qt::endl;
        out() << QStringLiteral("Ключей ОКВЭД %1 загружено: %2 (%3)").arg(edition).arg(loaded.keys).arg(reference) << Qt::endl;
        return 0;
    } catch (const recoder::Error &e) {
        err() << e.message() << Qt::endl;
        err() << QStringLiteral("Ключи не загружены; справочный файл не изменён") << Qt::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const bool window = wantsWindow(argc, argv);
    std::unique_ptr<QCoreApplication> app(window ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("recoder"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RECODER_VERSION));
    // Qt's own Russian texts for the file dialog and message boxes (Debian's
    // qt6-translations-l10n); English without that package.
    QTranslator qtTexts;
    if (window && qtTexts.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Перекодировка ОКВЭД: заменяет справочник ОКВЭД картотеки текущим (ОКВЭД2) и перекодирует коды\n"
        "субъектов и объектов по переходным ключам справочного файла okved.db. Без параметров открывает окно.\n"
        "\n"
        "  recoder [--reference FILE]                                 окно\n"
        "  recoder --target FILE|URI [--recode-codes] [--reference FILE]  перекодировка без окна\n"
        "  recoder [--reference FILE] --load-keys 2001|2007 KEYS.csv  замена переходных ключей редакции\n"
        "\n"
        "Справочный файл по умолчанию: okved.db рядом с программой (у установленной программы: PREFIX/share/kartoteka/okved.db).\nФайл ключей: UTF-8, первая строка old,okved2,\n"
        "далее по одному ключу в строке.\n"
        "Картотека на сервере: postgresql://пользователь@сервер:порт/база (пароль — из PGPASSWORD, ~/.pgpass или с терминала).\n"
        "Перекодировка держит блокировку расчетов картотеки; картотека более новой версии не изменяется.\n"
        "Код выхода 0 только при «Готово!» или «Справочник ОКВЭД уже обновлен»."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption targetOption(QStringLiteral("target"),
                                          QStringLiteral("Картотека, которую перекодировать: файл или postgresql://..."),
                                          QStringLiteral("FILE|URI"));
    const QCommandLineOption codesOption(
        QStringLiteral("recode-codes"),
        QStringLiteral("Перекодировать коды субъектов и объектов и тогда, когда справочник ОКВЭД картотеки уже текущий\n"
                       "(старые данные, загруженные в новую картотеку): коды текущего справочника и помеченные «!»\n"
                       "остаются, прочие перекодируются по ключам или помечаются «!»."));
    const QCommandLineOption referenceOption(
        QStringLiteral("reference"), QStringLiteral("Справочный файл (по умолчанию okved.db рядом с программой, у установленной — в PREFIX/share/kartoteka)."),
        QStringLiteral("FILE"));
    const QCommandLineOption keysOption(QStringLiteral("load-keys"),
                                        QStringLiteral("Заменить переходные ключи редакции 2001 или 2007 ключами из KEYS.csv."),
                                        QStringLiteral("2001|2007"));
    parser.addOption(targetOption);
    parser.addOption(codesOption);
    parser.addOption(referenceOption);
    parser.addOption(keysOption);
    parser.addPositionalArgument(QStringLiteral("KEYS.csv"), QStringLiteral("Файл ключей для --load-keys."), QStringLiteral("[KEYS.csv]"));

    if (!parser.parse(QCoreApplication::arguments())) {
        err() << parser.errorText() << Qt::endl << QStringLiteral("Справка: recoder --help") << Qt::endl;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const QString reference = parser.isSet(referenceOption)
                                  ? QFileInfo(parser.value(referenceOption)).absoluteFilePath()
                                  : defaultReference();
    const QStringList positional = parser.positionalArguments();
    auto usage = [&](const QString &text) {
        err() << text << Qt::endl << QStringLiteral("Справка: recoder --help") << Qt::endl;
        return 2;
    };

    if (parser.isSet(keysOption)) {
        if (parser.isSet(targetOption))
            return usage(QStringLiteral("--load-keys и --target не задаются вместе"));
        const QString edition = parser.value(keysOption);
        if (edition != QLatin1String("2001") && edition != QLatin1String("2007"))
            return usage(QStringLiteral("--load-keys: редакция 2001 или 2007, а не «%1»").arg(edition));
        if (positional.size() != 1)
            return usage(QStringLiteral("--load-keys: нужен один файл ключей KEYS.csv"));
        return loadKeys(reference, edition, positional.first());
    }
    if (!positional.isEmpty())
        return usage(QStringLiteral("Лишние параметры: %1").arg(positional.join(u' ')));
    if (parser.isSet(codesOption) && !parser.isSet(targetOption))
        return usage(QStringLiteral("--recode-codes задается вместе с --target"));
    if (parser.isSet(targetOption)) {
        const QString target = parser.value(targetOption);
        return runWithoutWindow(kt::RegisterName::isServerName(target) ? target.trimmed() : target, reference,
                                parser.isSet(codesOption));
    }

    recoder::RecoderWindow w(reference);
    w.show();
    return app->exec();
}
