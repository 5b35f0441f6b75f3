#include "import/Staging.h"

#include "data/History.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/ValueLimits.h"
#include "import/Clear.h"
#include "import/Values.h"
#include "import/Writer.h"
#include "xlsx/Workbook.h"

#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <algorithm>
#include <array>
#include <exception>
#include <thread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace kt::imp {

const QStringList &templateSheetNames()
{
    static const QStringList names = {QStringLiteral("Субъект"), QStringLiteral("Объект"), QStringLiteral("Надзор"),
                                      QStringLiteral("Население под воздействием")};
    return names;
}

namespace {
constexpr std::array<int, 4> kMinWidth = {12, 10, 21, 24};

// The reader of the import keeps the columns the sheets read (a row of cells
// out to column XFD costs no more than a short one).
xlsx::Limits readerLimits()
{
    xlsx::Limits l;
    l.maxColumns = 32;
    return l;
}
constexpr double k3Pi = 9.42477796076938;
const QString kErr = QStringLiteral("Ошибка: ");
const QString kObj = QStringLiteral("Ошибка: объект № ");

QVariant nullText() { return QVariant(QMetaType(QMetaType::QString)); }

// The cells of one worksheet row: text(c) as shown (trimmed unless raw),
// value(c) as stored. Columns that take the date format show numbers and
// dates as dd.MM.yyyy.
struct Cells {
    const xlsx::Row &row;
    std::initializer_list<int> dateColumns;

    QString raw(int c) const
    {
        const xlsx::Cell &cell = row.at(c);
        if (std::find(dateColumns.begin(), dateColumns.end(), c) != dateColumns.end()) {
            if (cell.type == xlsx::Cell::Number) {
                const QDateTime dt = xlsx::serialToDateTime(cell.value.toDouble());
                if (dt.isValid())
                    return shortDateText(dt.date());
            } else if (cell.type == xlsx::Cell::Date) {
                if (cell.value.typeId() == QMetaType::QDate)
                    return shortDateText(cell.value.toDate());
                if (cell.value.typeId() == QMetaType::QDateTime)
                    return shortDateText(cell.value.toDateTime().date());
            }
        }
        return cell.text;
    }
    QString text(int c) const { return trimmed(raw(c)); }
    QVariant value(int c) const { return row.at(c).value; }
    // value(c) as text (a number with all its digits).
    QString valueText(int c) const { return imp::valueText(value(c)); }
};

// Rows handed from a reader thread to the staging, in chunks.
class RowQueue {
public:
    static constexpr std::size_t kChunk = 256;
    static constexpr std::size_t kDepth = 8;

    bool push(std::vector<xlsx::Row> &&chunk)
    {
        std::unique_lock lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_cancelled || m_chunks.size() < kDepth; });
        if (m_cancelled)
            return false;
        m_chunks.push_back(std::move(chunk));
        m_notEmpty.notify_one();
        return true;
    }
    bool pop(std::vector<xlsx::Row> *out)
    {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return m_closed || !m_chunks.empty(); });
        if (m_chunks.empty())
            return false;
        *out = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_notFull.notify_one();
        return true;
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_notEmpty.notify_all();
    }
    void cancel()
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_chunks.clear();
        m_notFull.notify_all();
    }
    void fail(std::exception_ptr e)
    {
        std::lock_guard lock(m_mutex);
        m_error = e;
    }
    void rethrow()
    {
        std::lock_guard lock(m_mutex);
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_notFull, m_notEmpty;
    std::deque<std::vector<xlsx::Row>> m_chunks;
    bool m_closed = false, m_cancelled = false;
    std::exception_ptr m_error;
};

class Stager {
public:
    Stager(const xlsx::Workbook &book, const QSqlDatabase &staging, Run &run, WorkbookStats &stats)
        : m_book(book), m_w(staging, run, kErr), m_run(run), m_stats(stats) {}

    QHash<qint64, int> classes;  // id_ved_class -> id_type_law (the working register's classification)

    void subjects(const xlsx::Range &used);
    void objects(const xlsx::Range &used);
    void supervision(const xlsx::Range &used);
    void population(const xlsx::Range &used);

    // The columns each sheet reads (a formula without its result in one of
    // them refuses the row).
    static constexpr std::array<int, 4> kReadWidth = {13, 12, 23, 24};

private:
    struct Link {
        qint64 idVedClass;
        int law;
        int number;
    };
    const xlsx::Workbook &m_book;
    Writer m_w;
    Run &m_run;
    WorkbookStats &m_stats;
    QSet<QString> m_inns;
    QSet<QString> m_objects;              // numbers of the staged objects
    QHash<QString, QList<Link>> m_links;  // object number -> staged links, in staging order

    // "лист «Надзор», ячейка F7"
    QString where(int sheet, int row, int column) const
    {
        return QStringLiteral("лист «%1», ячейка %2").arg(templateSheetNames().at(sheet), xlsx::cellName(row, column));
    }
    // A cell checked against the limit of the column it is stored in; a
    // refusal gives `detail` (where and why) for the row's log line.
    limits::Checked cell(int sheet, const xlsx::Row &row, int column, const char *table, const char *field, QString *detail) const
    {
        limits::Checked c = limits::check(limits::get(QString::fromLatin1(table), QString::fromUtf8(field)), row.at(column).value);
        if (!c.fits() && detail) {
            if (!detail->isEmpty())
                *detail += QStringLiteral("; ");
            *detail += where(sheet, row.index, column) + QStringLiteral(": ") + c.refusal;
        }
        return c;
    }
    // Hours and shifts: as number(), except that a value above the limit
    // counts as the limit (30 hours a day as 24, 400 shifts as 365).
    limits::Checked capped(int sheet, const xlsx::Row &row, int column, const char *table, const char *field, QString *detail) const
    {
        const limits::Limit &l = limits::get(QString::fromLatin1(table), QString::fromUtf8(field));
        limits::Checked c = limits::check(l, row.at(column).value);
        if (c.fits())
            return c;
        limits::Limit open = l;
        open.max = 1e300;
        const limits::Checked unbounded = limits::check(open, row.at(column).value);
        if (unbounded.fits())
            return {l.kind == limits::Kind::Whole ? QVariant(qint64(l.max)) : QVariant(l.max), QString()};
        return cell(sheet, row, column, table, field, detail);
    }
    // A computed population figure checked against its column.
    bool figureFits(const char *field, qint64 figure, QString *detail) const
    {
        const limits::Checked c = limits::check(limits::get(u"Data_Object_population", QString::fromUtf8(field)), QVariant(figure));
        if (!c.fits() && detail) {
            if (!detail->isEmpty())
                *detail += QStringLiteral("; ");
            *detail += QStringLiteral("расчетная численность: ") + c.refusal;
        }
        return c.fits();
    }
    // The line of a refused row or value: the row's own line, then where
    // and why.
    void refuse(const QString &line, const QString &detail) const
    {
        m_run.say(detail.isEmpty() ? line : line + QStringLiteral(": ") + detail);
    }
    // Formula cells without a stored result among the columns a sheet reads:
    // each named in the log; the row is then not read.
    bool hasUncalculated(int sheet, const xlsx::Row &row) const
    {
        bool any = false;
        const int last = std::min(row.lastColumn(), kReadWidth[std::size_t(sheet)]);
        for (int col = 1; col <= last; ++col)
            if (row.at(col).type == xlsx::Cell::Formula) {
                m_run.say(QStringLiteral("Ошибка: ") + where(sheet, row.index, col) + QStringLiteral(": формула ")
                          + row.at(col).text
                          + QStringLiteral(" без сохраненного значения, строка не загружена. Откройте книгу в программе "
                                           "электронных таблиц и сохраните ее: значения формул будут вычислены и записаны в файл"));
                any = true;
            }
        return any;
    }

    bool insert(const QString &sql, const QVariantList &values) { return m_w.tryExec(sql, values); }
    // Walks the data rows (from row 3) of a sheet; heading rows go to `heading`.
    // The sheet is parsed by a reader thread of its own, a few hundred rows
    // ahead of the staging (a bounded queue: the sheet is never held whole).
    template <typename Fn, typename Head>
    void walk(int sheet, const xlsx::Range &used, Fn fn, Head heading)
    {
        const int last = used.lastRow;
        RowQueue queue;
        const QString path = m_book.path();
        std::thread reader([&queue, path, sheet, last] {
            try {
                xlsx::Workbook own;
                own.open(path, readerLimits());
                std::vector<xlsx::Row> chunk;
                chunk.reserve(RowQueue::kChunk);
                own.forEachRow(sheet, [&](const xlsx::Row &row) {
                    if (row.index > last)
                        return false;
                    chunk.push_back(row);
                    if (chunk.size() < RowQueue::kChunk)
                        return true;
                    const bool more = queue.push(std::move(chunk));
                    chunk.clear();
                    chunk.reserve(RowQueue::kChunk);
                    return more;
                });
                if (!chunk.empty())
                    queue.push(std::move(chunk));
            } catch (...) {
                queue.fail(std::current_exception());
            }
            queue.close();
        });
        std::vector<xlsx::Row> chunk;
        bool stop = false;
        while (!stop && queue.pop(&chunk)) {
            for (const xlsx::Row &row : chunk) {
                if (m_run.aborted()) {
                    stop = true;
                    break;
                }
                if (row.repeated) {
                    m_run.say(QStringLiteral("Ошибка: лист «%1», строка %2 повторяется в файле: загружена первая строка с этим номером, повтор пропущен")
                                  .arg(templateSheetNames().at(sheet)).arg(row.index));
                    continue;
                }
                if (row.index < 3) {
                    heading(row);
                    continue;
                }
                if (hasUncalculated(sheet, row))
                    continue;
                fn(row, percent(row.index - 2, last - 2));
            }
        }
        queue.cancel();
        reader.join();
        queue.rethrow();
    }
};

void Stager::subjects(const xlsx::Range &used)
{
    walk(0, used, [&](const xlsx::Row &row, int bar) {
        const Cells c{row, {10, 11, 12}};
        if (c.text(1).isEmpty() && c.text(4).isEmpty())
            return;
        m_run.setSheet(bar);
        // A subject without INN is staged with an empty one (never NULL), so
        // that its objects (whose INN cell is empty too) stay with it.
        QString inn = trimmed(c.valueText(1));
        if (inn.isNull())
            inn = QStringLiteral("");
        if (m_inns.contains(inn)) {
            m_run.say(QStringLiteral("Субъект c ИНН ") + inn + QStringLiteral(" уже существует"));
            return;
        }
        static const char *const dateErrors[] = {" неверная дата государственной регистрации",
                                                 " неверная дата начала осуществления", " неверная дата ликвидации"};
        QVariantList dates;
        for (int col = 10; col <= 12; ++col) {
            const QString t = trimmed(lfFree(c.raw(col)));
            if (t.isEmpty()) {
                dates << nullText();
                continue;
            }
            const QDate d = shortDate(t);
            if (!d.isValid()) {
                m_run.say(QStringLiteral("Ошибка: Субъект ИНН ") + inn + QString::fromUtf8(dateErrors[col - 10]));
                return;
            }
            dates << d.toString(Qt::ISODate);
        }
        const QString form = c.text(3);
        const int formValue = form == u"1" ? 1 : form == u"2" ? 2 : 0;
        const int n = row.index - 2;
        const QString ogrn = c.valueText(2);
        const QVariantList values{n, inn, lfFree(c.text(4)).left(255), c.text(5).left(50), c.text(7).left(150),
                                  c.text(6).left(150), c.text(8).left(150), c.text(9).left(150), ogrn,
                                  dates[0], dates[1], dates[2], formValue, QString(), 0, 0, 0, c.raw(13)};
        if (insert(QStringLiteral("insert into data_subject values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), values)) {
            m_inns.insert(inn);
            ++m_stats.subjects;
            // Numbers whose check digits fail are kept (registers hold them),
            // with a warning.
            const QString problems = limits::identifierProblems(inn, ogrn, limits::SubjectKind(formValue));
            if (!problems.isEmpty())
                m_run.say(QStringLiteral("Предупреждение: Субъект ИНН ") + inn + QStringLiteral(" (лист «Субъект», строка ")
                          + QString::number(row.index) + QStringLiteral("): ") + problems + QStringLiteral(" — сохранено как есть"));
        } else {
            m_run.say(QStringLiteral("Ошибка: Субъект ИНН ") + inn);
        }
    }, [](const xlsx::Row &) {});
}

void Stager::objects(const xlsx::Range &used)
{
    int s = 0, k = 0, link = 0;
    walk(1, used, [&](const xlsx::Row &row, int bar) {
        m_run.setSheet(bar);
        const Cells c{row, {}};
        if (c.text(2).isEmpty() && c.text(3).isEmpty())
            return;
        const QString shown = c.text(2);
        const QString number = noSpaces(c.raw(2));
        QString inn = c.valueText(3);
        if (inn.isNull())
            inn = QStringLiteral("");
        // An object goes under the staged subject whose INN it names; without
        // one it would reach nothing.
        if (!m_inns.contains(inn)) {
            m_run.say(kObj + shown + QStringLiteral(": субъект с ИНН «") + inn
                      + QStringLiteral("» не загружен с листа «Субъект» (лист «Объект», строка ") + QString::number(row.index)
                      + QStringLiteral("), объект не загружен"));
            return;
        }
        QString detail;
        // An empty OKATO cell stores no district (NULL), never the district of
        // another row. A code must be digits (blanks between groups allowed);
        // the object of another one is kept without its district.
        QVariant okato = QVariant(QMetaType(QMetaType::LongLong));
        if (!c.text(8).isEmpty()) {
            QString digits = c.text(8);
            digits.remove(u' ');
            digits.remove(QChar(0x00A0));
            bool allDigits = !digits.isEmpty();
            for (QChar ch : digits)
                allDigits = allDigits && ch >= u'0' && ch <= u'9';
            const limits::Limit &l = limits::get(u"data_object", u"OKATO");
            const limits::Checked checked = allDigits ? limits::check(l, normaliseOkato(c.text(8))) : limits::check(l, c.text(8));
            if (checked.fits())
                okato = checked.value;
            else
                detail = where(1, row.index, 8) + QStringLiteral(": ") + checked.refusal;
        }
        QString codeDetail;
        const auto codeTer = c.text(1).isEmpty() ? limits::Checked{} : cell(1, row, 1, "data_object", "code_ter", &codeDetail);
        if (!codeDetail.isEmpty() || codeTer.empty()) {
            refuse(kObj + shown, codeDetail);
            return;
        }
        if (!detail.isEmpty())
            refuse(kObj + shown + QStringLiteral(" код ОКАТО не сохранен"), detail);
        ++k;
        const bool soc = s == 1 && wholeOf(c.text(12)).value_or(0) == 1;
        if (!insert(QStringLiteral("insert into data_object values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {k, 0, c.text(5).left(50), lfFree(c.text(4)).left(255), okato, QString(),
                     s == 1 ? c.text(9).left(150) : QString(), c.text(9 + s).left(150), c.text(10 + s).left(150),
                     codeTer.value, number, inn, 0, soc ? 1 : 0})) {
            m_run.say(kObj + shown);
            return;
        }
        ++m_stats.objects;
        m_objects.insert(number);
        for (int col : {6, 7}) {
            const QString code = c.text(col);
            if (code.isEmpty())
                continue;
            ++link;
            const auto id = wholeOf(code);
            bool failed = !id;
            if (id) {
                const auto it = classes.constFind(*id);
                if (it != classes.constEnd()) {
                    if (insert(QStringLiteral("insert into dict_join values (?, ?, ?, ?, ?)"), {*id, k, *it, link, number})) {
                        m_links[number].append({*id, *it, link});
                        ++m_stats.links;
                    } else {
                        failed = true;
                    }
                }
            }
            if (failed)
                m_run.say((col == 6 ? QStringLiteral("Ошибка: Код вида деятельности по СЭБ->объект № ")
                                    : QStringLiteral("Ошибка: Код вида деятельности по ЗПП->объект № ")) + shown);
        }
    }, [&](const xlsx::Row &row) {
        if (row.index == 2)
            s = Cells{row, {}}.text(9) == u"Населенный пункт" ? 1 : 0;
    });
}

void Stager::supervision(const xlsx::Range &used)
{
    int t = 0;
    walk(2, used, [&](const xlsx::Row &row, int bar) {
        m_run.setSheet(bar);
        const Cells c{row, {3}};
        const QString shown = c.text(2);
        if (shown.isEmpty())
            return;
        const QString number = noSpaces(c.raw(2));
        const auto links = m_links.constFind(number);
        if (links == m_links.constEnd() || links->isEmpty()) {
            m_run.say(kObj + shown
                      + (m_objects.contains(number) ? QStringLiteral(" без видов деятельности: строка %1 листа «Надзор» не загружена")
                                                    : QStringLiteral(" не загружен с листа «Объект»: строка %1 листа «Надзор» не загружена"))
                            .arg(row.index));
            return;
        }
        auto violation = [&](int col, int article, const Link &l) {
            QString detail;
            const auto count = c.text(col).isEmpty() ? limits::Checked{0LL, {}}
                                                     : cell(2, row, col, "data_statistic_voilations", "number_of_voilations", &detail);
            const bool chk = count.fits() && count.value.toLongLong() != 0;
            if (count.fits() && insert(QStringLiteral("insert into data_statistic_voilations values (?, ?, ?, ?, ?, ?, ?)"),
                                       {number, article, l.idVedClass, l.law, count.value.toLongLong(), chk ? 1 : 0, l.number})) {
                ++m_stats.violations;
                return;
            }
            refuse((l.law == 1 ? QStringLiteral("Ошибка: Количество выявленных нарушений по статьям закона о СЭБ->объект № ")
                               : QStringLiteral("Ошибка: Количество выявленных нарушений по статьям закона о ЗПП->объект № ")) + shown,
                   detail);
        };
        for (const Link &l : *links) {
            if (l.law == 1) {
                for (int col = 5; col <= 18 + t; ++col)
                    violation(col, col - 4, l);
            } else {
                if (t == 1)
                    violation(21, 17, l);
                violation(19 + t, 16, l);
            }
        }
        // Last inspection.
        {
            QString detail;
            const auto count = c.text(4).isEmpty() ? limits::Checked{0LL, {}}
                                                   : cell(2, row, 4, "data_last_inspection", "number_of_inspections", &detail);
            const QString d = c.text(3);
            QVariant date = nullText();
            bool dateOk = true;
            if (!d.isEmpty()) {
                const QDate parsed = shortDate(lfFree(d));
                dateOk = parsed.isValid();
                date = parsed.toString(Qt::ISODate);
            }
            if (!dateOk)
                m_run.say(kObj + shown + QStringLiteral(" неверная дата окончания последней плановой проверки"));
            else if (!count.fits())
                refuse(kObj + shown + QStringLiteral(" Количество проверок"), detail);
            else if (insert(QStringLiteral("insert into data_last_inspection values (?, ?, ?, 0)"), {number, date, count.value}))
                ++m_stats.inspections;
        }
        // Laboratory tests.
        {
            const int a = 20 + 2 * t, b = 21 + 2 * t;
            QString detail;
            const auto tests = c.text(a).isEmpty() ? limits::Checked{0LL, {}}
                                                   : cell(2, row, a, "data_inpection_statistics", "number_of_labtext", &detail);
            const auto bad = c.text(b).isEmpty() ? limits::Checked{0LL, {}}
                                                 : cell(2, row, b, "data_inpection_statistics", "number_of_labtest_violations", &detail);
            const QString line =
                QStringLiteral("Ошибка: Количество обследований с применением  лабораторно-инструментальных методов исследования->объект № ") + shown;
            if (!tests.fits() || !bad.fits())
                refuse(line, detail);
            else if (insert(QStringLiteral("insert into data_inpection_statistics values (?, ?, ?, 0)"), {number, tests.value, bad.value}))
                ++m_stats.labTests;
            else
                m_run.say(line);
        }
    }, [&](const xlsx::Row &row) {
        if (row.index == 2)
            t = Cells{row, {}}.text(21) == u"другие статьи Закона" ? 1 : 0;
    });
}

void Stager::population(const xlsx::Range &used)
{
    walk(3, used, [&](const xlsx::Row &row, int bar) {
        m_run.setSheet(bar);
        const Cells c{row, {}};
        const QString shown = c.text(2);
        if (shown.isEmpty())
            return;
        const QString number = noSpaces(c.raw(2));
        if (!m_objects.contains(number)) {
            m_run.say(kObj + shown + QStringLiteral(" не загружен с листа «Объект»: строка %1 листа «Население под воздействием» не загружена")
                                         .arg(row.index));
            return;
        }
        auto rawAny = [&](std::initializer_list<int> cols) {
            return std::any_of(cols.begin(), cols.end(), [&](int col) { return !c.raw(col).isEmpty(); });
        };
        auto real = [](const limits::Checked &v) { return v.value.isNull() ? 0.0 : v.value.toDouble(); };
        // The figure of a group: computed, or the typed figure when that gives
        // 0; both must fit the population column.
        auto settle = [&](qint64 *figure, const char *field, int col, QString *detail) {
            if (*figure != 0)
                return figureFits(field, *figure, detail);
            if (c.text(col).isEmpty())
                return true;
            const auto typed = cell(3, row, col, "Data_Object_population", field, detail);
            if (!typed.fits())
                return false;
            *figure = typed.value.toLongLong();
            return true;
        };
        auto report = [&](bool ok, const char *suffix, const QString &detail) {
            if (!ok)
                refuse(kObj + shown + QString::fromUtf8(suffix), detail);
        };
        qint64 service = 0, work = 0, product = 0, food = 0, air = 0, water = 0, soil = 0;
        {  // service consumers
            QString detail;
            const auto V = cell(3, row, 7, "Data_customers_service", "V", &detail);
            const auto T = capped(3, row, 8, "Data_customers_service", "T", &detail);
            const auto D = capped(3, row, 9, "Data_customers_service", "t2", &detail);
            bool ok = V.fits() && T.fits() && D.fits();
            if (ok) {
                service = roundEven(real(V) * real(T) / 24.0 * real(D) / 365.0);
                ok = settle(&service, "P_customers_service", 10, &detail);
            }
            if (ok && rawAny({7, 8, 9}))
                ok = insert(QStringLiteral("insert into Data_customers_service (id, Type_name, V, T, t2, id_vd) values (?, '', ?, ?, ?, 0)"),
                            {number, V.value, real(T), qint64(real(D))});
            if (!ok)
                service = 0;
            report(ok, " Численность потребителей услуг", detail);
        }
        {  // workers
            QString detail;
            const auto N = cell(3, row, 3, "Data_Object_work", "N", &detail);
            const auto T = capped(3, row, 4, "Data_Object_work", "t1", &detail);
            const auto D = capped(3, row, 5, "Data_Object_work", "t2", &detail);
            bool ok = N.fits() && T.fits() && D.fits();
            if (ok) {
                work = roundEven(real(N) * real(T) / 24.0 * real(D) / 365.0);
                ok = settle(&work, "P_work", 6, &detail);
            }
            if (ok && rawAny({3, 4, 5}))
                ok = insert(QStringLiteral("insert into Data_Object_work (id, N, Population_name, t1, t2, id_vd) values (?, ?, '', ?, ?, 0)"),
                            {number, N.value, real(T), qint64(real(D))});
            if (!ok)
                work = 0;
            report(ok, " Численность работников", detail);
        }
        {  // non-food consumers
            QString detail;
            const auto V = cell(3, row, 14, "Data_customers_product", "V", &detail);
            bool ok = V.fits();
            if (ok) {
                product = roundEven(real(V) * 1000.0 / 246000.0);
                ok = settle(&product, "P_customers_product", 16, &detail);
            }
            if (ok)
                ok = insert(QStringLiteral("insert into Data_customers_product (id, V, C, id_vd) values (?, ?, 24.6, 0)"), {number, V.value});
            if (!ok)
                product = 0;
            report(ok, " Потребителей непродовольственных товаров", detail);
        }
        {  // food consumers
            QString detail;
            const auto V = cell(3, row, 11, "Data_customers_food", "V", &detail);
            bool ok = V.fits();
            if (ok) {
                food = roundEven(real(V) * 1000.0 / 9125000.0);
                ok = settle(&food, "P_customers_food", 13, &detail);
            }
            if (ok)
                ok = insert(QStringLiteral("insert into Data_customers_food (id, V, M, id_vd) values (?, ?, 912.5, 0)"), {number, V.value});
            if (!ok)
                food = 0;
            report(ok, " Потребители продовольственных товаров", detail);
        }
        {  // residents, air
            QString detail;
            const auto K = cell(3, row, 17, "Data_population_air", "klass", &detail);
            const auto R = cell(3, row, 18, "Data_population_air", "r", &detail);
            const auto P = cell(3, row, 19, "Data_population_air", "p", &detail);
            bool ok = K.fits() && R.fits() && P.fits();
            if (ok) {
                air = roundEven(real(R) * real(R) * k3Pi * real(P) / 1000000.0);
                ok = settle(&air, "Р_air", 20, &detail);
            }
            if (ok && rawAny({17, 18, 19}))
                ok = insert(QStringLiteral("insert into Data_population_air (id, Type_name, r, p, klass, id_vd) values (?, '', ?, ?, ?, 0)"),
                            {number, R.value, P.value, K.value});
            if (!ok)
                air = 0;
            report(ok, " Населения под влиянием загрязнения атмосферного воздуха", detail);
        }
        {  // residents, soil
            QString detail;
            const auto R = cell(3, row, 22, "Data_population_soil", "r", &detail);
            const auto P = cell(3, row, 23, "Data_population_soil", "p", &detail);
            bool ok = R.fits() && P.fits();
            if (ok) {
                soil = roundEven(real(R) * real(R) * k3Pi * real(P) / 1000000.0);
                ok = settle(&soil, "P_soil", 24, &detail);
            }
            if (ok && rawAny({22, 23}))
                ok = insert(QStringLiteral("insert into Data_population_soil (id, Type_name, r, p, id_vd) values (?, '', ?, ?, 0)"),
                            {number, R.value, P.value});
            if (!ok)
                soil = 0;
            report(ok, " Населения под влиянием загрязнения почв", detail);
        }
        {  // residents, water
            QString detail;
            const auto W = c.text(21).isEmpty() ? limits::Checked{0LL, {}} : cell(3, row, 21, "Data_Object_population", "P_water", &detail);
            water = W.fits() ? W.value.toLongLong() : 0;
            report(W.fits(), " Населения под влиянием сбросов в открытые водоемы", detail);
        }
        if (insert(QStringLiteral("insert into Data_Object_population values (?, ?, ?, ?, ?, ?, ?, ?, 0)"),
                   {number, work, service, product, food, air, water, soil}))
            ++m_stats.population;
        else
            m_run.say(QStringLiteral("Ошибка: Население->объект № ") + shown);
    }, [](const xlsx::Row &) {});
}

} // namespace

namespace {
// The used ranges of the four worksheets, each found by its own pass over its
// sheet, the four at once (each on its own reader of the file).
std::array<xlsx::Range, 4> usedRanges(const xlsx::Workbook &book)
{
    std::array<xlsx::Range, 4> out;
    std::array<std::exception_ptr, 4> errors;
    std::vector<std::thread> threads;
    for (int i = 1; i < 4; ++i)
        threads.emplace_back([&, i] {
            try {
                xlsx::Workbook own;
                own.open(book.path(), readerLimits());
                out[std::size_t(i)] = own.usedRange(i);
            } catch (...) {
                errors[std::size_t(i)] = std::current_exception();
            }
        });
    try {
        out[0] = book.usedRange(0);
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (std::thread &t : threads)
        t.join();
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
    return out;
}

bool namesMatch(const xlsx::Workbook &book)
{
    if (book.sheetCount() < 4)
        return false;
    const QStringList names = book.sheetNames();
    for (int i = 0; i < 4; ++i)
        if (names.at(i) != templateSheetNames().at(i))
            return false;
    return true;
}

bool widthsMatch(const std::array<xlsx::Range, 4> &used)
{
    for (int i = 0; i < 4; ++i)
        if (used[std::size_t(i)].lastColumn < kMinWidth[std::size_t(i)])
            return false;
    return true;
}
} // namespace

bool templateMatches(const xlsx::Workbook &book)
{
    return namesMatch(book) && widthsMatch(usedRanges(book));
}

namespace {
// A staging file made by an older build gets the indexes and the saved
// queries of this one (the file is scratch: its tables are emptied anyway).
void ensureStagingLayout(const QSqlDatabase &staging)
{
    for (QString sql : schemaStatements(RegisterKind::Staging)) {
        if (sql.startsWith(QStringLiteral("CREATE INDEX "))) {
            exec(staging, sql.replace(0, 13, QStringLiteral("CREATE INDEX IF NOT EXISTS ")));
        } else if (sql.startsWith(QStringLiteral("CREATE VIEW "))) {
            const QString name = sql.section(u' ', 2, 2);
            const QString current =
                scalar(staging, QStringLiteral("select sql from sqlite_master where type = 'view' and name = ?"), {name}).toString();
            if (current.simplified() != sql.simplified()) {
                exec(staging, QStringLiteral("DROP VIEW IF EXISTS ") + name);
                exec(staging, sql);
            }
        }
    }
}

WorkbookOutcome stage(const xlsx::Workbook &book, const std::array<xlsx::Range, 4> &used, const QSqlDatabase &staging,
                      const QSqlDatabase &working, Run &run, WorkbookStats *statsOut)
{
    WorkbookStats stats;

    Stager stager(book, staging, run, stats);
    {
        QSqlQuery q = exec(working, QStringLiteral("select id_ved_class, id_type_law from dict_ved_class"));
        while (q.next())
            stager.classes.insert(q.value(0).toLongLong(), q.value(1).toInt());
    }
    Transaction tx(staging);
    ensureStagingLayout(staging);
    for (const QString &sql : stagingClearStatements())
        exec(staging, sql);
    if (run.clearLog)
        run.clearLog();
    run.setOverall(25);
    stager.subjects(used[0]);
    run.setOverall(50);
    if (!run.aborted())
        stager.objects(used[1]);
    run.setOverall(75);
    if (!run.aborted())
        stager.supervision(used[2]);
    run.setOverall(100);
    if (!run.aborted())
        stager.population(used[3]);
    tx.commit();
    if (statsOut)
        *statsOut = stats;
    return run.aborted() ? WorkbookOutcome::Aborted : WorkbookOutcome::Completed;
}
} // namespace

WorkbookOutcome stageWorkbook(const xlsx::Workbook &book, const QSqlDatabase &staging, const QSqlDatabase &working,
                              Run &run, WorkbookStats *statsOut)
{
    return stage(book, usedRanges(book), staging, working, run, statsOut);
}

WorkbookOutcome importWorkbook(const QString &path, const QSqlDatabase &staging, const QSqlDatabase &working, Run &run,
                               WorkbookStats *statsOut)
{
    run.reset();
    xlsx::Workbook book;
    std::array<xlsx::Range, 4> used;
    try {
        book.open(path, readerLimits());
        if (namesMatch(book))
            used = usedRanges(book);
        if (!namesMatch(book) || !widthsMatch(used)) {
            run.fail(kWrongTemplate);
            return WorkbookOutcome::WrongTemplate;
        }
    } catch (const xlsx::Error &e) {
        throw DbError(e.message());
    }
    WorkbookStats stats;
    WorkbookOutcome outcome;
    try {
        outcome = stage(book, used, staging, working, run, &stats);
    } catch (const xlsx::Error &e) {
        throw DbError(e.message());
    }
    if (outcome == WorkbookOutcome::Completed && !run.aborted()) {
        const history::Action action(working, QStringLiteral("Импорт из файла %1").arg(path));
        stats.merge = mergeStaged(staging, working, run);
        if (run.aborted())
            outcome = WorkbookOutcome::Aborted;
    }
    run.say(QString());
    run.say(kDone);
    if (statsOut)
        *statsOut = stats;
    return outcome;
}

} // namespace kt::imp
