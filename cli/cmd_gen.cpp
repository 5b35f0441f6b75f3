// The synthetic register generator on the command line.
#include "cli/Cli.h"

#include "generator/Generator.h"
#include "data/Db.h"
#include "data/RegisterName.h"
#include "data/RunLock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStorageInfo>

using namespace kt::cli;

namespace {

// What one generated subject takes on the disk, with its objects and their
// data (about 4 KB in the file), counted twice: the whole addition is one
// transaction, held in the write-ahead log until it is copied into the file.
constexpr qint64 kBytesPerSubject = 9 * 1024;
// Room kept free beside it.
constexpr qint64 kReserve = 64LL * 1024 * 1024;
// Each subject takes up to 11 object identifiers (32-bit).
constexpr qint64 kMaxSubjects = 2147483647LL / 11;

// Rounds up, so that a small amount is not shown as 0: 1 byte gives 1, and 76324864 bytes, the
// need for 1000 subjects, gives 73.
QString megabytes(qint64 bytes)
{
    return QString::number((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

int gen(Context &ctx, QStringList args)
{
    QString subjects, seed;
    // Both options are taken out before noMoreArguments(), so whatever remains is unknown and is
    // reported first, even when --subjects is missing too.
    const bool haveSubjects = takeOption(args, QStringLiteral("subjects"), &subjects);
    const bool haveSeed = takeOption(args, QStringLiteral("seed"), &seed);
    noMoreArguments(args);
    if (!haveSubjects)
        throw UsageError(QStringLiteral("Не указано число субъектов (--subjects N)"));
    kt::gen::Options opt;
    bool ok = false;
    const qlonglong count = subjects.toLongLong(&ok);
    // The number conversion accepts spaces around the digits, so the comparison with the trimmed
    // text is what refuses " 5".
    if (!ok || count < 1 || subjects.trimmed() != subjects)
        throw UsageError(QStringLiteral("Число субъектов (--subjects) должно быть целым положительным числом, а не «%1»").arg(subjects));
    // Without --seed the default of Options stays in force.
    if (haveSeed) {
        opt.seed = seed.toULongLong(&ok);
        if (!ok || seed.trimmed() != seed)
            throw UsageError(QStringLiteral("Начальное число (--seed) должно быть целым неотрицательным числом, а не «%1»").arg(seed));
    }
    // The disk must hold what is made (a server register's disk is the
    // server's own).
    const bool server = kt::RegisterName::isServerName(ctx.dbPath);
    const QString folder = QFileInfo(ctx.dbPath).absolutePath();
    const QStorageInfo disk(folder);
    const qint64 need = count * kBytesPerSubject + kReserve;
    // When the free space cannot be found out, for example because the folder does not exist, the
    // check is skipped and the command goes on.
    if (!server && disk.isValid() && disk.bytesAvailable() >= 0 && need > disk.bytesAvailable())
        throw kt::DbError(QStringLiteral("Для %1 субъектов нужно около %2 МБ на диске, а в папке %3 свободно %4 МБ; ничего не добавлено")
                              .arg(count)
                              .arg(megabytes(need), QDir::toNativeSeparators(folder), megabytes(disk.bytesAvailable())));

    // The limit is 2147483647 / 11 = 195225786 subjects, which take at most 2147483646
    // identifiers. It also guarantees that the conversion to int below loses nothing.
    if (count > kMaxSubjects)
        throw UsageError(QStringLiteral("Число субъектов (--subjects) не может превышать %1: %2").arg(kMaxSubjects).arg(subjects));
    opt.subjects = int(count);

    // Started before the register is opened, so the time printed at the end includes opening and
    // locking.
    QElapsedTimer timer;
    timer.start();
    const QSqlDatabase db = ctx.writableDb();
    // Held until the function returns. Being declared after db, it is released before that handle
    // goes.
    const kt::RunLock lock = ctx.runLock(db, QStringLiteral("Создание синтетической картотеки"));
    // The lambda is mutable because it remembers the last percentage between calls; starting from
    // -1 lets 0 percent be shown as well.
    opt.progress = [&ctx, last = -1](int done, int total) mutable {
        // Widened before multiplying: in 32 bits done * 100 would overflow above 21474836
        // subjects, well below the limit.
        const int percent = int(qint64(done) * 100 / total);
        // Calls within the same percent are dropped: 1500 and 1999 of 100000 both give 1, so only
        // the first of them is shown.
        if (percent == last)
            return;
        last = percent;
        ctx.progress(QStringLiteral("Создано субъектов: %1 из %2 (%3%)").arg(done).arg(total).arg(percent), percent);
    };
    const kt::gen::Stats s = kt::gen::generate(db, opt);
    // Goes through ctx.line() to end a progress line rewritten in place; the counts after it can
    // then be written directly. A server name is printed with its passwords masked.
    ctx.line(server ? QStringLiteral("Картотека: ") + kt::maskPasswords(ctx.dbPath) : QStringLiteral("Файл: ") + ctx.dbPath);
    ctx.out << "Субъектов: " << s.subjects << "\n"
            << "Объектов: " << s.objects << "\n"
            << "Объектов видов деятельности: " << s.pseudoObjects << "\n"
            << "Видов деятельности объектов: " << s.links << "\n"
            << "Строк нарушений: " << s.violations << "\n"
            << "Строк населения: " << s.population << "\n"
            << "Последних проверок: " << s.inspections << "\n"
            << "Лабораторных исследований: " << s.labTests << "\n"
            << "Постановлений: " << s.rulings << "\n"
            << "Решений по лицензиям: " << s.licences << "\n"
            << "Строк калькуляторов: " << s.calculators << "\n"
            << "Время: " << QString::number(timer.elapsed() / 1000.0, 'f', 1) << " с\n";
    return 0;
}

} // namespace

// Works on the register chosen by --db or the home folder, and adds to the data already there.
KT_CLI_COMMAND(QStringLiteral("gen"),
               QStringLiteral("--subjects N [--seed S]   добавить в картотеку синтетические данные N субъектов (одинаковые при одном S)"),
               gen, true,
               QStringLiteral("  --subjects N  число субъектов (целое положительное; столько, сколько вмещает диск:\n"
                              "                около 9 КБ на субъекта)\n"
                              "  --seed S      начальное число генератора (целое неотрицательное, по умолчанию 1)\n\n"
                              "Данные добавляются одной транзакцией: при ошибке не добавляется ничего."));
