/*
 * Copies a four-sheet template workbook into the staging database and merges it into the working
 * register. importWorkbook() checks the template, stage() clears and fills the staging tables in
 * one transaction, and the merge follows only if nobody stopped the run. Stager takes the sheets
 * in a fixed order, because the supervision sheet needs the links that the objects sheet leaves in
 * m_links. For each sheet a reader thread parses rows into a RowQueue, while the calling thread
 * does the SQL. A bad cell is reported through Run and costs its row or group, not the import.
 */
#include "import/Staging.h"

#include "data/History.h"
#include "data/Db.h"
#include "data/Register.h"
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

// The order matters as much as the names: namesMatch() compares by position, and Stager addresses
// the sheets by the same numbers, 0 to 3.
const QStringList &templateSheetNames()
{
    static const QStringList names = {QStringLiteral("Субъект"), QStringLiteral("Объект"), QStringLiteral("Надзор"),
                                      QStringLiteral("Население под воздействием")};
    return names;
}

namespace {
// The least last column of each sheet, in the order of the names. For the second and third sheets
// it is the last column read in their narrower layout: 10 and 21.
constexpr std::array<int, 4> kMinWidth = {12, 10, 21, 24};
constexpr double k3Pi = 9.42477796076938;
const QString kErr = QStringLiteral("Ошибка: ");
const QString kObj = QStringLiteral("Ошибка: объект № ");

QVariant nullText() { return QVariant(QMetaType(QMetaType::QString)); }

// The cells of one worksheet row: text(c) as shown (trimmed unless raw),
// value(c) as stored. Columns that take the date format show numbers and
// dates as dd.MM.yyyy.
struct Cells {
    // A reference, so a Cells object must not outlive the row it was made from.
    const xlsx::Row &row;
    // Cells is filled as an aggregate, which keeps the array behind this list alive as long as the
    // object. A constructor that stored the list would leave it dangling.
    std::initializer_list<int> dateColumns;

    QString raw(int c) const
    {
        const xlsx::Cell &cell = row.at(c);
        // A number that is no valid date, and a date cell holding another type, fall through to
        // the shown text.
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

// A text bound to a numeric staging column, as the database converts it:
// NULL when empty, the number it spells, else a failure.
bool numberFor(const QString &text, bool integer, QVariant *out)
{
    const QString t = lfFree(text);
    if (trimmed(t).isEmpty()) {
        *out = QVariant(QMetaType(integer ? QMetaType::LongLong : QMetaType::Double));
        // The NULL carries the column's type and counts as success, so a blank cell is not an
        // error.
        return true;
    }
    // A fraction for an integer column is rounded, not refused. On failure *out is left as it was.
    const auto d = decimalOf(t);
    if (!d)
        return false;
    *out = integer ? QVariant(roundEven(*d)) : QVariant(*d);
    return true;
}

// Rows handed from a reader thread to the staging, in chunks.
class RowQueue {
public:
    // With 8 chunks of 256 rows waiting, one being filled and one being staged, about 2560 rows
    // are in memory at most, however long the sheet is.
    static constexpr std::size_t kChunk = 256;
    static constexpr std::size_t kDepth = 8;

    // Waits while the queue is full. False means that the consumer has cancelled and the reader
    // should stop parsing.
    bool push(std::vector<xlsx::Row> &&chunk)
    {
        std::unique_lock lock(m_mutex);
        // The wait also ends on cancellation; otherwise a reader stuck on a full queue would never
        // wake, and joining it would hang.
        m_notFull.wait(lock, [this] { return m_cancelled || m_chunks.size() < kDepth; });
        if (m_cancelled)
            return false;
        m_chunks.push_back(std::move(chunk));
        m_notEmpty.notify_one();
        return true;
    }
    // False only when the queue is closed and empty, so chunks pushed before close() are still
    // delivered.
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
    // Drops what is queued and wakes a waiting reader, whose push() then returns false.
    void cancel()
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_chunks.clear();
        m_notFull.notify_all();
    }
    // Keeps the reader's exception for the other thread. It wakes nobody, so close() has to
    // follow.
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

    // To be filled before objects() runs: a code that is not here gets no link.
    QHash<qint64, int> classes;  // id_ved_class -> id_type_law (the working register's classification)

    void subjects(const xlsx::Range &used);
    void objects(const xlsx::Range &used);
    void supervision(const xlsx::Range &used);
    void population(const xlsx::Range &used);

private:
    // One staged row of dict_join, as far as supervision() needs it; number is the running count
    // of links, which the violation rows store.
    struct Link {
        qint64 idVedClass;
        int law;
        int number;
    };
    const xlsx::Workbook &m_book;
    Writer m_w;
    Run &m_run;
    WorkbookStats &m_stats;
    // The INNs staged in this run, entered only after the insert succeeded.
    QSet<QString> m_inns;
    QHash<QString, QList<Link>> m_links;  // object number -> staged links, in staging order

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
        // The reader opens the file again for itself, so the two threads share no Workbook. The
        // queue is the one thing taken by reference; the thread is joined at the end of the walk,
        // while the queue still exists.
        std::thread reader([&queue, path, sheet, last] {
            try {
                xlsx::Workbook own;
                own.open(path);
                std::vector<xlsx::Row> chunk;
                chunk.reserve(RowQueue::kChunk);
                own.forEachRow(sheet, [&](const xlsx::Row &row) {
                    // Rows past the used range are not data; returning false ends the parsing.
                    if (row.index > last)
                        return false;
                    chunk.push_back(row);
                    if (chunk.size() < RowQueue::kChunk)
                        return true;
                    // False after a cancellation, which ends forEachRow() as well.
                    const bool more = queue.push(std::move(chunk));
                    // A vector that was moved from has no defined content; clear() makes it usable
                    // again.
                    chunk.clear();
                    chunk.reserve(RowQueue::kChunk);
                    return more;
                });
                // The rest that did not fill a chunk: 600 rows give two chunks of 256 and this one
                // of 88.
                if (!chunk.empty())
                    queue.push(std::move(chunk));
            } catch (...) {
                queue.fail(std::current_exception());
            }
            // Needed after a failure too, or the consumer would wait in pop() for ever.
            queue.close();
        });
        std::vector<xlsx::Row> chunk;
        bool stop = false;
        while (!stop && queue.pop(&chunk)) {
            for (const xlsx::Row &row : chunk) {
                // Checked at each row, so a stop takes effect without finishing the sheet.
                if (m_run.aborted()) {
                    stop = true;
                    break;
                }
                if (row.index < 3) {
                    heading(row);
                    continue;
                }
                // Row 3 is the first data row: with last = 102 it passes 1 of 100, and row 102
                // passes 100 of 100. The total is at least 1 here, since a row of index 3 or more
                // got through.
                fn(row, percent(row.index - 2, last - 2));
            }
        }
        // The order is cancel, join, rethrow. After a stop the reader may be waiting on a full
        // queue and has to be released before the join; its error is looked at once it has ended.
        queue.cancel();
        reader.join();
        queue.rethrow();
    }
};

// Stages one subject for each row. The whole row is dropped, with a message, when its INN was
// already staged, when one of its dates is bad or when the insert fails.
void Stager::subjects(const xlsx::Range &used)
{
    walk(0, used, [&](const xlsx::Row &row, int bar) {
        const Cells c{row, {10, 11, 12}};
        if (c.text(1).isEmpty() && c.text(4).isEmpty())
            return;
        m_run.setSheet(bar);
        // Taken from the stored value and not from the shown text, so a long number that the sheet
        // shows shortened keeps all its digits.
        const QString inn = trimmed(c.valueText(1));
        // The first row with an INN wins. A blank INN is treated like any other value, so a second
        // row without one is reported as a repeat.
        if (m_inns.contains(inn)) {
            m_run.say(QStringLiteral("Субъект c ИНН ") + inn + QStringLiteral(" уже существует"));
            return;
        }
        // In the order of columns 10, 11 and 12; the index below is col - 10.
        static const char *const dateErrors[] = {" неверная дата государственной регистрации",
                                                 " неверная дата начала осуществления", " неверная дата ликвидации"};
        QVariantList dates;
        for (int col = 10; col <= 12; ++col) {
            const QString t = trimmed(lfFree(c.raw(col)));
            if (t.isEmpty()) {
                // A blank date is allowed and stored as NULL.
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
        // The subject's number follows the sheet: row 3 gives 1. Skipped rows leave gaps.
        const int n = row.index - 2;
        // The insert names no columns, so these 18 values must stand in the table's own order;
        // column 7 goes in before column 6. Long texts are cut to 255, 50 or 150 characters.
        const QVariantList values{n, inn, lfFree(c.text(4)).left(255), c.text(5).left(50), c.text(7).left(150),
                                  c.text(6).left(150), c.text(8).left(150), c.text(9).left(150), c.valueText(2),
                                  dates[0], dates[1], dates[2], formValue, QString(), 0, 0, 0, c.raw(13)};
        if (insert(QStringLiteral("insert into data_subject values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), values)) {
            m_inns.insert(inn);
            ++m_stats.subjects;
        } else {
            m_run.say(QStringLiteral("Ошибка: Субъект ИНН ") + inn);
        }
    }, [](const xlsx::Row &) {});
}

// Stages the objects and their links to activity classes, and fills m_links for the supervision
// sheet.
void Stager::objects(const xlsx::Range &used)
{
    // s is 1 when the sheet has the additional settlement column, as the heading tells; k counts
    // objects and link counts links over the whole sheet.
    int s = 0, k = 0, link = 0;
    walk(1, used, [&](const xlsx::Row &row, int bar) {
        m_run.setSheet(bar);
        const Cells c{row, {}};
        if (c.text(2).isEmpty() && c.text(3).isEmpty())
            return;
        const QString shown = c.text(2);
        // The later sheets pass their numbers through the same function, so that one object has
        // one key in all of them. Messages show the number as the cell has it.
        const QString number = noSpaces(c.raw(2));
        // An empty OKATO cell stores no district (NULL), never the district of
        // another row.
        QVariant okato = QVariant(QMetaType(QMetaType::LongLong));
        if (!c.text(8).isEmpty())
            okato = normaliseOkato(c.text(8));
        // Counted before the insert, so a refused object leaves a gap and its number is not given
        // again.
        ++k;
        // The code in column 1 must be a whole number; without one nothing is inserted and the row
        // is reported below.
        const auto codeTer = wholeOf(c.text(1));
        bool ok = false;
        if (codeTer) {
            const bool soc = s == 1 && wholeOf(c.text(12)).value_or(0) == 1;
            // With s = 1 column 9 is the settlement and the next two texts come from columns 10
            // and 11; with s = 0 the settlement is blank and they come from 9 and 10.
            ok = insert(QStringLiteral("insert into data_object values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                        {k, 0, c.text(5).left(50), lfFree(c.text(4)).left(255), okato, QString(),
                         s == 1 ? c.text(9).left(150) : QString(), c.text(9 + s).left(150), c.text(10 + s).left(150),
                         *codeTer, number, c.valueText(3), 0, soc ? 1 : 0});
        }
        // Leaving here also skips the links, so a refused object adds nothing to m_links.
        if (!ok) {
            m_run.say(kObj + shown);
            return;
        }
        ++m_stats.objects;
        // The law of a link comes from the classification, not from the column the code stands in;
        // the column only chooses the wording of the message.
        for (int col : {6, 7}) {
            const QString code = c.text(col);
            if (code.isEmpty())
                continue;
            ++link;
            const auto id = wholeOf(code);
            bool failed = !id;
            if (id) {
                const auto it = classes.constFind(*id);
                // A whole number that the classification does not have gives no link and no
                // message; the object itself stays staged.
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
        // Row 2 holds the heading that decides the layout. It passes before the data rows, so s is
        // set when they need it.
        if (row.index == 2)
            s = Cells{row, {}}.text(9) == u"Населенный пункт" ? 1 : 0;
    });
}

// Stages violations, the last inspection and laboratory tests for objects that have links. The
// sheet has two layouts; the wider one (t = 1) has two more columns, 19 and 21, which move those
// after them.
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
        // An object without a staged link is passed over whole, its inspection and test figures
        // included.
        const auto links = m_links.constFind(number);
        if (links == m_links.constEnd() || links->isEmpty())
            return;
        // A blank cell is stored as a count of 0 with the flag 0, and so is a "0"; a "5" gives 5
        // and the flag 1. A text that is no number is reported.
        auto violation = [&](int col, int article, const Link &l) {
            const QString text = c.text(col);
            const auto count = text.isEmpty() ? std::optional<qint64>(0) : valueWhole(c.value(col));
            const bool chk = !text.isEmpty() && text != u"0";
            if (count && insert(QStringLiteral("insert into data_statistic_voilations values (?, ?, ?, ?, ?, ?, ?)"),
                                {number, article, l.idVedClass, l.law, *count, chk ? 1 : 0, l.number})) {
                ++m_stats.violations;
                return;
            }
            m_run.say((l.law == 1 ? QStringLiteral("Ошибка: Количество выявленных нарушений по статьям закона о СЭБ->объект № ")
                                  : QStringLiteral("Ошибка: Количество выявленных нарушений по статьям закона о ЗПП->объект № ")) + shown);
        };
        // Each link gets its own set of rows, so an object with two links of law 1 has its counts
        // stored twice, told apart by class and link number.
        for (const Link &l : *links) {
            if (l.law == 1) {
                // Columns 5 to 18 are articles 1 to 14; the wider layout goes on to column 19,
                // article 15.
                for (int col = 5; col <= 18 + t; ++col)
                    violation(col, col - 4, l);
            } else {
                // The wider layout has article 16 in column 20 and article 17 in column 21; the
                // narrower one has article 16 in column 19 and no 17.
                if (t == 1)
                    violation(21, 17, l);
                violation(19 + t, 16, l);
            }
        }
        // Last inspection.
        {
            // A blank count is 0 and a blank date is NULL, so a row is stored even when both cells
            // are empty. A date that cannot be read stores no row.
            const auto count = c.text(4).isEmpty() ? std::optional<qint64>(0) : valueWhole(c.value(4));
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
            else if (count && insert(QStringLiteral("insert into data_last_inspection values (?, ?, ?, 0)"), {number, date, *count}))
                ++m_stats.inspections;
        }
        // Laboratory tests.
        {
            // The two figures follow the article columns: 20 and 21 in the narrower layout, 22 and
            // 23 in the wider one.
            const int a = 20 + 2 * t, b = 21 + 2 * t;
            const auto tests = c.text(a).isEmpty() ? std::optional<qint64>(0) : valueWhole(c.value(a));
            const auto bad = c.text(b).isEmpty() ? std::optional<qint64>(0) : valueWhole(c.value(b));
            if (tests && bad) {
                if (insert(QStringLiteral("insert into data_inpection_statistics values (?, ?, ?, 0)"), {number, *tests, *bad}))
                    ++m_stats.labTests;
                else
                    m_run.say(QStringLiteral("Ошибка: Количество обследований с применением  лабораторно-инструментальных методов исследования->объект № ") + shown);
            }
        }
    }, [&](const xlsx::Row &row) {
        if (row.index == 2)
            t = Cells{row, {}}.text(21) == u"другие статьи Закона" ? 1 : 0;
    });
}

// Works out seven figures for each row and stores them together, next to the inputs they came
// from. Each group is handled by itself, so an error in one is reported and the others go on.
// Objects are not looked up in m_links here.
void Stager::population(const xlsx::Range &used)
{
    walk(3, used, [&](const xlsx::Row &row, int bar) {
        m_run.setSheet(bar);
        const Cells c{row, {}};
        const QString shown = c.text(2);
        if (shown.isEmpty())
            return;
        const QString number = noSpaces(c.raw(2));
        // Blank or unreadable cells count as 0 and values above the limit are cut: 30 hours become
        // 24, 400 shifts become 365.
        auto hours = [&](int col) { return std::min(decimalOf(c.text(col)).value_or(0.0), 24.0); };
        auto shifts = [&](int col) { return std::min<qint64>(wholeOf(c.text(col)).value_or(0), 365); };
        auto num = [&](int col) { return valueDecimal(c.value(col)); };
        // Looks at the untrimmed text, so a cell holding only spaces counts as filled.
        auto rawAny = [&](std::initializer_list<int> cols) {
            return std::any_of(cols.begin(), cols.end(), [&](int col) { return !c.raw(col).isEmpty(); });
        };
        // The figure of a group: computed, or the typed figure when that gives 0.
        auto fallback = [&](qint64 *figure, int col) {
            // A computed figure other than 0 wins over the typed one. With 0 computed and 35 typed
            // the result is 35; a typed text that is no number fails the group.
            if (*figure != 0 || c.text(col).isEmpty())
                return true;
            const auto v = valueWhole(c.value(col));
            if (!v)
                return false;
            *figure = *v;
            return true;
        };
        auto report = [&](bool ok, const char *suffix) {
            if (!ok)
                m_run.say(kObj + shown + QString::fromUtf8(suffix));
        };
        qint64 service = 0, work = 0, product = 0, food = 0, air = 0, water = 0, soil = 0;
        {  // service consumers
            const double T = hours(8);
            const qint64 D = shifts(9);
            // For V = 1000, T = 12 and D = 250: 1000 * 12 / 24 * 250 / 365 = 342.47, stored as
            // 342. A blank T or D makes the result 0, and the typed figure takes over.
            if (const auto v = num(7))
                service = roundEven(*v * T / 24.0 * double(D) / 365.0);
            bool ok = fallback(&service, 10);
            // The inputs are stored only when one of them was filled in; a typed total alone
            // leaves no row in this table.
            if (ok && rawAny({7, 8, 9})) {
                QVariant V;
                ok = numberFor(c.text(7), true, &V)
                     && insert(QStringLiteral("insert into Data_customers_service (id, Type_name, V, T, t2, id_vd) values (?, '', ?, ?, ?, 0)"),
                               {number, V, T, D});
            }
            report(ok, " Численность потребителей услуг");
        }
        {  // workers
            const double T = hours(4);
            const qint64 D = shifts(5);
            // The same formula as for the service consumers, on columns 3 to 5.
            if (const auto v = num(3))
                work = roundEven(*v * T / 24.0 * double(D) / 365.0);
            bool ok = fallback(&work, 6);
            if (ok && rawAny({3, 4, 5})) {
                QVariant N;
                ok = numberFor(c.text(3), true, &N)
                     && insert(QStringLiteral("insert into Data_Object_work (id, N, Population_name, t1, t2, id_vd) values (?, ?, '', ?, ?, 0)"),
                               {number, N, T, D});
            }
            report(ok, " Численность работников");
        }
        {  // non-food consumers
            if (const auto v = num(14))
                product = roundEven(*v * 1000.0 / 246000.0);
            bool ok = fallback(&product, 16);
            // Unlike the groups above, this one stores its input row for a blank cell too, with V
            // as NULL; the food group does the same.
            if (ok) {
                QVariant V;
                ok = numberFor(c.text(14), false, &V)
                     && insert(QStringLiteral("insert into Data_customers_product (id, V, C, id_vd) values (?, ?, 24.6, 0)"), {number, V});
            }
            report(ok, " Потребителей непродовольственных товаров");
        }
        {  // food consumers
            if (const auto v = num(11))
                food = roundEven(*v * 1000.0 / 9125000.0);
            bool ok = fallback(&food, 13);
            if (ok) {
                QVariant V;
                ok = numberFor(c.text(11), true, &V)
                     && insert(QStringLiteral("insert into Data_customers_food (id, V, M, id_vd) values (?, ?, 912.5, 0)"), {number, V});
            }
            report(ok, " Потребители продовольственных товаров");
        }
        {  // residents, air
            const auto r = num(18), p = num(19);
            // Both r and p are needed. For r = 1000 and p = 50: 1000000 * 9.42478 * 50 / 1000000 =
            // 471.24, stored as 471.
            if (r && p)
                air = roundEven(*r * *r * k3Pi * *p / 1000000.0);
            bool ok = fallback(&air, 20);
            // Column 17 takes no part in the formula but is stored, so it alone is enough to make
            // a row.
            if (ok && rawAny({17, 18, 19})) {
                QVariant R, P, K;
                ok = numberFor(c.text(18), true, &R) && numberFor(c.text(19), false, &P) && numberFor(c.text(17), true, &K)
                     && insert(QStringLiteral("insert into Data_population_air (id, Type_name, r, p, klass, id_vd) values (?, '', ?, ?, ?, 0)"),
                               {number, R, P, K});
            }
            report(ok, " Населения под влиянием загрязнения атмосферного воздуха");
        }
        {  // residents, soil
            const auto r = num(22), p = num(23);
            // The formula of the air group without a class column: r = 200 and p = 100 give 37.7,
            // stored as 38.
            if (r && p)
                soil = roundEven(*r * *r * k3Pi * *p / 1000000.0);
            bool ok = fallback(&soil, 24);
            if (ok && rawAny({22, 23})) {
                QVariant R, P;
                ok = numberFor(c.text(22), true, &R) && numberFor(c.text(23), false, &P)
                     && insert(QStringLiteral("insert into Data_population_soil (id, Type_name, r, p, id_vd) values (?, '', ?, ?, 0)"),
                               {number, R, P});
            }
            report(ok, " Населения под влиянием загрязнения почв");
        }
        {  // residents, water
            // Nothing is computed here: the figure is the typed one, 0 when the cell is blank or,
            // with a message, when it is no number.
            bool ok = true;
            if (!c.text(21).isEmpty()) {
                const auto v = valueWhole(c.value(21));
                ok = bool(v);
                water = v.value_or(0);
            }
            report(ok, " Населения под влиянием сбросов в открытые водоемы");
        }
        // Stored even when groups above were reported; their figures go in as they stand. The
        // values follow the table's order, with workers before service consumers.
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
    // Sheet 0 is read on the calling thread with the caller's workbook. Each thread writes only
    // its own slots of out and errors, so no lock is needed.
    for (int i = 1; i < 4; ++i)
        threads.emplace_back([&, i] {
            try {
                xlsx::Workbook own;
                own.open(book.path());
                out[std::size_t(i)] = own.usedRange(i);
            } catch (...) {
                // An exception that left the thread's function would end the program, so it is
                // kept and thrown again after the joins.
                errors[std::size_t(i)] = std::current_exception();
            }
        });
    // Caught as well, because leaving with unjoined threads in the vector would end the program.
    try {
        out[0] = book.usedRange(0);
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (std::thread &t : threads)
        t.join();
    // With several failures the one of the first sheet in order is reported.
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
    return out;
}

// The first four names must be equal letter for letter, case included; further sheets after them
// do no harm.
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

// Wider sheets pass; the heading rows decide later which layout is read.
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
    // The names are tested first, so the passes over the sheets are made only for a workbook that
    // has the right ones.
    return namesMatch(book) && widthsMatch(usedRanges(book));
}

namespace {
// A staging file made by an older build gets the indexes and the saved
// queries of this one (the file is scratch: its tables are emptied anyway).
void ensureStagingLayout(const QSqlDatabase &staging)
{
    // A copy, because replace() below changes the text. Statements that start otherwise, such as
    // those for tables, are passed over.
    for (QString sql : schemaStatements(RegisterKind::Staging)) {
        if (sql.startsWith(QStringLiteral("CREATE INDEX "))) {
            // The 13 characters replaced are "CREATE INDEX " with its space, so an index that is
            // already there is left alone.
            exec(staging, sql.replace(0, 13, QStringLiteral("CREATE INDEX IF NOT EXISTS ")));
        } else if (sql.startsWith(QStringLiteral("CREATE VIEW "))) {
            // The third word is the view's name, which relies on single spaces in the start of the
            // statement.
            const QString name = sql.section(u' ', 2, 2);
            const QString current =
                scalar(staging, QStringLiteral("select sql from sqlite_master where type = 'view' and name = ?"), {name}).toString();
            // SQLite keeps the text a view was made with. Differences in white space do not count;
            // a view that is not there gives an empty text, so it is created.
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
        // Read from the working register before the sheets, because objects() looks up every code
        // in it. The block ends the query before the staging transaction begins.
        QSqlQuery q = exec(working, QStringLiteral("select id_ved_class, id_type_law from dict_ved_class"));
        while (q.next())
            stager.classes.insert(q.value(0).toLongLong(), q.value(1).toInt());
    }
    Transaction tx(staging);
    // The layout comes before the clearing, so that the clearing statements meet the current
    // indexes and views.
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
    // Commits after a stop as well: the rows staged so far stay until the next run clears them,
    // and importWorkbook() does not merge them.
    tx.commit();
    if (statsOut)
        *statsOut = stats;
    return run.aborted() ? WorkbookOutcome::Aborted : WorkbookOutcome::Completed;
}
} // namespace

// Stages only: it neither checks the template nor resets the run, and it leaves the working
// register unmerged.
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
        book.open(path);
        // With wrong names used stays unset; the test below then stops at its first half and does
        // not look at the widths.
        if (namesMatch(book))
            used = usedRanges(book);
        if (!namesMatch(book) || !widthsMatch(used)) {
            run.fail(kWrongTemplate);
            return WorkbookOutcome::WrongTemplate;
        }
    } catch (const xlsx::Error &e) {
        // Workbook errors are passed on as DbError here and below, where a failure in a reader
        // thread arrives through walk(), so callers meet one type for both.
        throw DbError(e.message());
    }
    WorkbookStats stats;
    WorkbookOutcome outcome;
    try {
        outcome = stage(book, used, staging, working, run, &stats);
    } catch (const xlsx::Error &e) {
        throw DbError(e.message());
    }
    // Up to here the working register has only been read; the merge is the step that takes the
    // staged rows into it.
    if (outcome == WorkbookOutcome::Completed && !run.aborted()) {
        const history::Action action(working, QStringLiteral("Импорт из файла %1").arg(path));
        stats.merge = mergeStaged(staging, working, run);
        // A stop during the merge also counts as Aborted.
        if (run.aborted())
            outcome = WorkbookOutcome::Aborted;
    }
    // An aborted run gets these closing lines too; a wrong template or an exception has left
    // before.
    run.say(QString());
    run.say(kDone);
    if (statsOut)
        *statsOut = stats;
    return outcome;
}

} // namespace kt::imp
