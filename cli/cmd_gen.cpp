// The synthetic register generator on the command line.
#include "cli/Cli.h"

#ifdef HAVE_KT_GENERATOR
#include "bench/generator/Generator.h"
#include "data/Db.h"

#include <QElapsedTimer>

using namespace kt::cli;

static int gen(Context &ctx, QStringList args)
{
    QString subjects, seed;
    const bool haveSubjects = takeOption(args, QStringLiteral("subjects"), &subjects);
    const bool haveSeed = takeOption(args, QStringLiteral("seed"), &seed);
    if (!haveSubjects || !args.isEmpty()) {
        ctx.err << "usage: kartoteka-cli [--db FILE] gen --subjects N [--seed S]\n";
        return 2;
    }
    kt::gen::Options opt;
    bool ok = false;
    opt.subjects = subjects.toInt(&ok);
    if (!ok || opt.subjects < 1) {
        ctx.err << "Число субъектов должно быть целым положительным числом: " << subjects << "\n";
        return 2;
    }
    if (haveSeed) {
        opt.seed = seed.toULongLong(&ok);
        if (!ok) {
            ctx.err << "Начальное число должно быть целым неотрицательным числом: " << seed << "\n";
            return 2;
        }
    }
    QElapsedTimer timer;
    timer.start();
    const kt::gen::Stats s = kt::gen::generate(ctx.db(), opt);
    ctx.out << "Файл: " << ctx.dbPath << "\n"
            << "Субъектов: " << s.subjects << "\n"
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

KT_CLI_COMMAND(QStringLiteral("gen"), QStringLiteral("--subjects N [--seed S]   add a synthetic register of N subjects (deterministic for a seed)"), gen, true);
#endif
