/*
 * Fills a register with synthetic subjects, objects, links and their figures, and completes or
 * verifies the check digits of INN and OGRN numbers. generate opens one transaction, in which a
 * Generator loads the reference tables once and then draws subject after subject from a seeded
 * random stream. A subject's row is followed by its objects, and an object's row by its links,
 * population and supervision rows, tied together by keys counted in memory. Rows go through
 * batched inserts, which must be flushed before the counts are reported and the transaction is
 * committed.
 */
#include "generator/Generator.h"
#include "register/Population.h"

#include "data/History.h"
#include "data/Backend.h"
#include "data/BatchInsert.h"
#include "data/Db.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <cmath>
#include <functional>
#include <vector>

namespace kt::gen {
namespace figures = kt::population;

// ---------------------------------------------------------------------------
// Check digits.

namespace {

// Compares with the ASCII digits because the arithmetic below subtracts u'0'; QChar::isDigit would
// also accept digits of other scripts. An empty text gives false, so the callers need no test of
// their own for it.
bool allDigits(const QString &s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return !s.isEmpty();
}

// s must hold at least as many digits as there are weights; further digits are ignored. The final
// % 10 turns a remainder of 10 into 0, so the result is one digit. For "123456789" with the
// weights of innCheck10 the sum is 279, 279 % 11 is 4, and the check digit is 4.
int weighted(const QString &s, std::initializer_list<int> weights)
{
    int sum = 0, i = 0;
    for (int w : weights)
        sum += w * (s[i++].unicode() - u'0');
    return sum % 11 % 10;
}

// The remainder of a decimal number (given as digits) divided by m.
int remainder(const QString &digits, int m)
{
    // Works as long division, digit by digit: r stays below m, so a 14-digit number never has to
    // fit into an int. "125" by 11 goes 1, 12 % 11 = 1, 15 % 11 = 4.
    int r = 0;
    for (QChar c : digits)
        r = (r * 10 + (c.unicode() - u'0')) % m;
    return r;
}

int innCheck10(const QString &d) { return weighted(d, {2, 4, 10, 3, 5, 9, 4, 6, 8}); }
int innCheck11(const QString &d) { return weighted(d, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8}); }
// Needs the 11 digits that already include the result of innCheck11, since the last weight applies
// to that digit.
int innCheck12(const QString &d) { return weighted(d, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}); }

} // namespace

// The length alone decides which number is completed, so ten digits are read as the start of a
// person's 12-digit INN, never as a finished 10-digit one. Text with a non-digit, and any length
// not listed, gives an empty string.
QString withCheckDigits(const QString &d)
{
    if (!allDigits(d))
        return {};
    switch (d.size()) {
    // "123456789" becomes "1234567894".
    case 9:
        return d + QString::number(innCheck10(d));
    // The second check digit covers the first, so the two are appended in turn: "1234567890" gives
    // 4, and "12345678904" then gives 7, which makes "123456789047".
    case 10: {
        const QString eleven = d + QString::number(innCheck11(d));
        return eleven + QString::number(innCheck12(eleven));
    }
    // The remainder by 11 can be 10, which is written as 0: "100000000000" leaves 10, so the
    // completed number ends in 0. The 14-digit case does the same with 13, where remainders 10, 11
    // and 12 become 0, 1 and 2.
    case 12:
        return d + QString::number(remainder(d, 11) % 10);
    case 14:
        return d + QString::number(remainder(d, 13) % 10);
    default:
        return {};
    }
}

// Cuts off the check digits, one of 10 or two of 12, computes them again and compares the whole
// number. An empty INN is not valid here.
bool isValidInn(const QString &inn)
{
    if (!allDigits(inn) || (inn.size() != 10 && inn.size() != 12))
        return false;
    return withCheckDigits(inn.left(inn.size() == 10 ? 9 : 10)) == inn;
}

// Both lengths carry a single check digit, so the number without its last digit is completed again
// and compared; withCheckDigits picks the divisor from the remaining 12 or 14 digits.
bool isValidOgrn(const QString &ogrn)
{
    if (!allDigits(ogrn) || (ogrn.size() != 13 && ogrn.size() != 15))
        return false;
    return withCheckDigits(ogrn.left(ogrn.size() - 1)) == ogrn;
}

// ---------------------------------------------------------------------------
// The generator.

namespace {

// xoshiro256** seeded by splitmix64: the same sequence on every platform.
class Rng {
public:
    // Stretches one 64-bit seed over the four state words. The mixing matters for small seeds, 0
    // included: copied in directly, a zero seed would leave an all-zero state, from which xoshiro
    // yields nothing but zeros.
    explicit Rng(quint64 seed)
    {
        for (auto &w : s) {
            seed += 0x9e3779b97f4a7c15ULL;
            quint64 z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            w = z ^ (z >> 31);
        }
    }
    quint64 next()
    {
        // The result and t are taken from s[1] before the state changes. The xor steps below read
        // words that earlier steps have already altered, so reordering them gives a different
        // sequence for every seed.
        const quint64 result = rotl(s[1] * 5, 7) * 9;
        const quint64 t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    // Keeps the top 53 bits, as many as a double holds exactly, so the largest result is 1 - 2^-53
    // and 1 is never returned. chance(0) is therefore never true and chance(1) always is; both
    // still use up one draw.
    double real() { return double(next() >> 11) * 0x1.0p-53; }            // [0, 1)
    double real(double lo, double hi) { return lo + (hi - lo) * real(); }
    // hi must not be less than lo, because the modulus is their distance plus one. Callers with a
    // computed upper bound raise it with std::max first.
    int range(int lo, int hi) { return lo + int(next() % quint64(hi - lo + 1)); }  // [lo, hi]
    bool chance(double p) { return real() < p; }
    // Log-uniform between lo and hi (both > 0), rounded.
    int spread(double lo, double hi) { return int(std::lround(std::exp(real(std::log(lo), std::log(hi))))); }
    // The list must not be empty, since its size is the modulus. An entry that is repeated in a
    // list is picked proportionally more often.
    template <typename T> const T &pick(const QList<T> &list) { return list[int(next() % quint64(list.size()))]; }
    const char *pick(std::initializer_list<const char *> list) { return list.begin()[next() % list.size()]; }
    QString digits(int n)
    {
        QString out;
        for (int i = 0; i < n; ++i)
            out += QChar(u'0' + int(next() % 10));
        return out;
    }
    // An index by weights.
    int weightedIndex(const std::vector<double> &w)
    {
        // The weights need not add up to 1 or 100, because the draw is scaled by their total. An
        // empty vector gives -1, so callers must rule that case out.
        double total = 0;
        for (double x : w)
            total += x;
        // Walks through the weights, taking each from r until r falls inside one. With {40, 25,
        // 15, 10, 6, 4} and r = 50, the first step leaves 10, which is below 25, so the index is
        // 1.
        double r = real() * total;
        for (size_t i = 0; i < w.size(); ++i) {
            if (r < w[i])
                return int(i);
            r -= w[i];
        }
        // Reached when rounding in the subtractions leaves r just past the last weight; the last
        // index is then the right answer.
        return int(w.size()) - 1;
    }

private:
    // k must lie between 1 and 63: a shift by 64 is undefined. The callers pass 7 and 45.
    static quint64 rotl(quint64 x, int k) { return (x << k) | (x >> (64 - k)); }
    quint64 s[4];
};

QString u8(const char *s) { return QString::fromUtf8(s); }

// What a kind of activity looks like: how often it occurs, its OKVED codes,
// how many people of each group it exposes, how its owners are named.
struct Population {
    // Pairs of {lo, hi} in the order work, service, product, food, air, water, soil. The profile
    // table and the array v in makePopulation rely on the same order. When hi is above 0, lo must
    // be too, because spread takes the logarithm of both.
    double work[2], service[2], product[2], food[2], air[2], water[2], soil[2];
};

// Beyond the pattern of the name, this decides how likely the subject is a person (never for
// School, Kindergarten and Utility, more often for Any) and which category it gets.
enum class Owner { Company, School, Kindergarten, Clinic, Utility, Any };

// One row per class of activity. The table is filled by position, so a new member has to be added
// to all rows in the same place. Rows whose class is not a leaf in the opened register are passed
// over by the Generator.
struct Profile {
    int cls;              // dict_ved_class key
    double weight;        // how common
    const char *okved;    // OKVED prefix of its codes
    Population pop;       // {lo, hi} of each group (0 = not exposed)
    Owner owner;
    double socShare;      // share of objects of high hygienic significance
    const char *objectNames;  // '|'-separated object names
    int zpp;              // the consumer-rights class usually supervised beside it (0 = none)
};

// A pair with hi = 0, which people() turns into a count of 0. The macro is undefined after the
// table so that the short name does not reach the code below.
#define NONE {0, 0}
// The demonstration classification's leaves (data/reference/dict_ved_class.csv).
const Profile kProfiles[] = {
    {101, 1.0, "10.1", {{15, 600}, NONE, NONE, {2000, 200000}, {50, 3000}, NONE, NONE}, Owner::Company, 0.05, "Мясоперерабатывающий цех|Колбасный цех|Мясокомбинат", 1201},
    {102, 1.2, "10.2", {{10, 500}, NONE, NONE, {2000, 150000}, {50, 2000}, NONE, NONE}, Owner::Company, 0.05, "Рыбоперерабатывающий цех|Рыбокомбинат|Коптильный цех", 1201},
    {103, 0.6, "10.5", {{15, 400}, NONE, NONE, {5000, 300000}, {50, 2000}, NONE, NONE}, Owner::Company, 0.2, "Молочный завод|Цех розлива молока|Сыродельный цех", 1201},
    {104, 1.5, "10.71", {{5, 300}, NONE, NONE, {1000, 100000}, NONE, NONE, NONE}, Owner::Company, 0.1, "Хлебозавод|Пекарня|Хлебопекарный цех", 1201},
    {105, 0.6, "10.72", {{5, 150}, NONE, NONE, {500, 50000}, NONE, NONE, NONE}, Owner::Company, 0.05, "Кондитерский цех|Кондитерская фабрика", 1201},
    {106, 0.4, "11.07", {{5, 200}, NONE, NONE, {2000, 150000}, NONE, NONE, NONE}, Owner::Company, 0.1, "Цех розлива воды|Завод безалкогольных напитков", 1201},
    {201, 4.0, "56.10", {{3, 60}, {50, 3000}, NONE, {50, 3000}, NONE, NONE, NONE}, Owner::Company, 0.02, "Кафе|Ресторан|Бар|Кафе-бар|Пиццерия", 1202},
    {202, 2.5, "56.29", {{2, 30}, {30, 1500}, NONE, {30, 1500}, NONE, NONE, NONE}, Owner::Company, 0.2, "Столовая|Буфет|Столовая предприятия", 1202},
    {203, 2.0, "56.10", {{2, 40}, {100, 5000}, NONE, {100, 5000}, NONE, NONE, NONE}, Owner::Company, 0.0, "Закусочная|Шаурма|Кафе быстрого питания", 1202},
    {204, 0.5, "56.21", {{3, 80}, {100, 8000}, NONE, {100, 8000}, NONE, NONE, NONE}, Owner::Company, 0.3, "Цех готовой пищи|Комбинат питания", 1202},
    {301, 6.0, "47.2", {{2, 25}, NONE, NONE, {200, 10000}, NONE, NONE, NONE}, Owner::Any, 0.0, "Магазин «Продукты»|Магазин «Мясо»|Магазин «Рыба»|Магазин «Хлеб»|Павильон «Продукты»", 1201},
    {302, 3.0, "47.11", {{10, 150}, NONE, NONE, {2000, 60000}, NONE, NONE, NONE}, Owner::Company, 0.0, "Супермаркет|Гипермаркет|Универсам|Магазин у дома", 1201},
    {303, 1.5, "47.8", {{1, 10}, NONE, NONE, {100, 5000}, NONE, NONE, NONE}, Owner::Any, 0.0, "Торговое место на рынке|Киоск|Нестационарный торговый объект", 1201},
    {401, 1.5, "47.75", {{1, 20}, NONE, {100, 8000}, NONE, NONE, NONE, NONE}, Owner::Any, 0.0, "Магазин косметики|Магазин парфюмерии", 1201},
    {402, 1.0, "47.65", {{1, 15}, NONE, {100, 6000}, NONE, NONE, NONE, NONE}, Owner::Any, 0.1, "Магазин «Детские товары»|Магазин игрушек", 1201},
    {403, 1.0, "47.78", {{1, 15}, NONE, {100, 5000}, NONE, NONE, NONE, NONE}, Owner::Any, 0.0, "Магазин «Хозяйственные товары»|Магазин бытовой химии", 1201},
    {501, 3.0, "85.11", {{10, 60}, {30, 350}, NONE, {30, 350}, NONE, NONE, NONE}, Owner::Kindergarten, 0.7, "Детский сад|Корпус детского сада|Дошкольная группа", 0},
    {502, 3.0, "85.14", {{20, 120}, {80, 1500}, NONE, {80, 1500}, NONE, NONE, NONE}, Owner::School, 0.7, "Здание школы|Корпус школы|Школа", 0},
    {50201, 0.3, "85.14", {{20, 90}, {40, 400}, NONE, {40, 400}, NONE, NONE, NONE}, Owner::School, 0.9, "Школа-интернат|Спальный корпус интерната", 0},
    {503, 1.0, "85.41", {{5, 60}, {50, 1500}, NONE, NONE, NONE, NONE, NONE}, Owner::School, 0.3, "Дом детского творчества|Детская школа искусств|Спортивная школа", 0},
    {504, 0.5, "55.20", {{10, 80}, {50, 600}, NONE, {50, 600}, NONE, NONE, NONE}, Owner::Company, 0.9, "Детский оздоровительный лагерь|Лагерь дневного пребывания", 1206},
    {505, 0.4, "85.21", {{20, 150}, {150, 2000}, NONE, {100, 1500}, NONE, NONE, NONE}, Owner::School, 0.5, "Учебный корпус колледжа|Общежитие техникума", 0},
    {601, 0.8, "86.10", {{50, 900}, {500, 30000}, NONE, {50, 600}, NONE, NONE, NONE}, Owner::Clinic, 0.9, "Корпус больницы|Хирургический корпус|Терапевтический корпус", 0},
    {60101, 0.2, "86.10", {{30, 300}, {200, 8000}, NONE, {20, 200}, NONE, NONE, NONE}, Owner::Clinic, 1.0, "Инфекционный корпус|Инфекционное отделение", 0},
    {60102, 0.2, "86.10", {{30, 300}, {300, 5000}, NONE, {20, 200}, NONE, NONE, NONE}, Owner::Clinic, 1.0, "Родильный дом|Перинатальный центр", 0},
    {602, 1.5, "86.21", {{10, 300}, {1000, 60000}, NONE, NONE, NONE, NONE, NONE}, Owner::Clinic, 0.5, "Поликлиника|Фельдшерско-акушерский пункт|Врачебная амбулатория|Медицинский центр", 0},
    {603, 1.2, "86.23", {{3, 40}, {300, 10000}, NONE, NONE, NONE, NONE, NONE}, Owner::Any, 0.1, "Стоматологическая клиника|Стоматологический кабинет", 1203},
    {604, 0.2, "86.90.4", {{30, 300}, {300, 6000}, NONE, {300, 6000}, NONE, NONE, NONE}, Owner::Company, 0.6, "Санаторий|Профилакторий", 1206},
    {701, 0.8, "36.00", {{10, 300}, NONE, NONE, NONE, NONE, {500, 350000}, NONE}, Owner::Utility, 0.9, "Водопроводные очистные сооружения|Водозабор|Насосная станция", 1204},
    {702, 0.6, "36.00", {{1, 5}, NONE, NONE, NONE, NONE, {20, 800}, NONE}, Owner::Utility, 0.5, "Общественный колодец|Скважина|Каптаж родника", 0},
    {703, 0.5, "37.00", {{5, 150}, NONE, NONE, NONE, {100, 5000}, {200, 50000}, {100, 3000}}, Owner::Utility, 0.3, "Канализационные очистные сооружения|Канализационная насосная станция", 1204},
    {801, 1.5, "16.10", {{10, 1500}, NONE, NONE, NONE, {100, 20000}, NONE, {50, 3000}}, Owner::Company, 0.0, "Лесопильный цех|Лесопункт|Деревообрабатывающий комбинат|Лесозаготовительный участок", 0},
    {802, 0.2, "17.1", {{300, 3000}, NONE, NONE, NONE, {5000, 100000}, {1000, 40000}, {500, 10000}}, Owner::Company, 0.0, "Целлюлозно-бумажный комбинат|Картонная фабрика", 0},
    {803, 0.3, "08", {{50, 2500}, NONE, NONE, NONE, {500, 30000}, NONE, {500, 10000}}, Owner::Company, 0.0, "Карьер|Горно-обогатительный комбинат|Рудник", 0},
    {804, 0.4, "30.11", {{100, 3000}, NONE, NONE, NONE, {1000, 50000}, NONE, NONE}, Owner::Company, 0.0, "Судоремонтный завод|Механический цех|Судостроительное предприятие", 0},
    {805, 0.6, "35.30", {{10, 500}, NONE, NONE, NONE, {500, 80000}, NONE, NONE}, Owner::Utility, 0.1, "Котельная|ТЭЦ|Дизельная электростанция", 1204},
    {806, 0.4, "23.6", {{10, 300}, NONE, NONE, NONE, {200, 10000}, NONE, NONE}, Owner::Company, 0.0, "Бетонный завод|Завод железобетонных изделий|Кирпичный завод", 0},
    {901, 0.5, "49.1", {{50, 2000}, {1000, 200000}, NONE, NONE, {200, 10000}, NONE, NONE}, Owner::Company, 0.1, "Железнодорожный вокзал|Локомотивное депо|Станция", 1205},
    {902, 1.2, "49.31", {{10, 500}, {1000, 100000}, NONE, NONE, {100, 5000}, NONE, NONE}, Owner::Company, 0.1, "Автовокзал|Автобусный парк|Автотранспортное предприятие", 1205},
    {903, 0.4, "50.", {{20, 800}, {200, 50000}, NONE, NONE, {200, 8000}, NONE, NONE}, Owner::Company, 0.1, "Морской порт|Речной вокзал|Причал", 1205},
    {904, 0.2, "51.", {{50, 800}, {1000, 150000}, NONE, NONE, {500, 10000}, NONE, NONE}, Owner::Company, 0.2, "Аэропорт|Аэровокзал|Посадочная площадка", 1205},
    {1001, 3.0, "96.02", {{1, 15}, {100, 3000}, NONE, NONE, NONE, NONE, NONE}, Owner::Any, 0.0, "Парикмахерская|Салон красоты|Маникюрный салон", 1203},
    {1002, 0.6, "96.04", {{2, 20}, {200, 8000}, NONE, NONE, NONE, NONE, NONE}, Owner::Any, 0.1, "Баня|Сауна|Банный комплекс", 1203},
    {1003, 0.4, "96.01", {{2, 40}, {200, 6000}, NONE, NONE, NONE, NONE, NONE}, Owner::Any, 0.0, "Прачечная|Химчистка|Приёмный пункт химчистки", 1203},
    {1004, 1.0, "55.10", {{3, 80}, {200, 15000}, NONE, {100, 5000}, NONE, NONE, NONE}, Owner::Company, 0.1, "Гостиница|Хостел|Общежитие|Гостевой дом", 1206},
    {1005, 1.5, "68.32", {{3, 100}, NONE, NONE, NONE, {100, 3000}, {500, 20000}, {100, 3000}}, Owner::Company, 0.1, "Многоквартирный дом|Жилой фонд управляющей компании", 1204},
    {1006, 0.4, "38", {{10, 300}, NONE, NONE, NONE, {300, 10000}, {100, 3000}, {500, 15000}}, Owner::Company, 0.2, "Полигон ТКО|Мусороперегрузочная станция|Площадка временного накопления отходов", 0},
    {1101, 0.3, "93.11", {{5, 60}, {500, 40000}, NONE, NONE, NONE, NONE, NONE}, Owner::Any, 0.3, "Плавательный бассейн|Аквапарк", 1203},
    {1102, 1.0, "93.13", {{2, 30}, {200, 8000}, NONE, NONE, NONE, NONE, NONE}, Owner::Any, 0.0, "Фитнес-центр|Спортивный зал|Тренажёрный зал", 1203},
    {1201, 0.4, "47.", {{1, 40}, NONE, {100, 6000}, NONE, NONE, NONE, NONE}, Owner::Any, 0.0, "Магазин|Торговый павильон|Отдел в торговом центре", 0},
    {1202, 0.2, "56.", {{2, 30}, {50, 2000}, NONE, {50, 2000}, NONE, NONE, NONE}, Owner::Any, 0.0, "Кафе|Столовая|Закусочная|Кофейня", 0},
    {1204, 0.2, "68.32", {{3, 60}, NONE, NONE, NONE, NONE, {500, 20000}, NONE}, Owner::Company, 0.0, "Офис управляющей компании|Расчётный центр", 0},
    {1205, 0.2, "49.3", {{3, 200}, {500, 50000}, NONE, NONE, NONE, NONE, NONE}, Owner::Company, 0.0, "Таксомоторный парк|Автобусный маршрут|Диспетчерская", 0},
    {1203, 0.3, "95.", {{1, 10}, {50, 2000}, NONE, NONE, NONE, NONE, NONE}, Owner::Any, 0.0, "Мастерская по ремонту|Ателье|Пункт проката", 0},
    {1206, 0.2, "79.", {{1, 15}, {50, 3000}, NONE, NONE, NONE, NONE, NONE}, Owner::Company, 0.0, "Туристическое агентство|Офис туроператора", 0},
    {1207, 0.2, "61.", {{2, 50}, {500, 50000}, NONE, NONE, NONE, NONE, NONE}, Owner::Company, 0.0, "Салон связи|Офис оператора связи", 0},
    {1208, 0.2, "64.19", {{3, 60}, {500, 30000}, NONE, NONE, NONE, NONE, NONE}, Owner::Company, 0.0, "Отделение банка|Офис микрофинансовой организации", 0},
};
#undef NONE

// The administrative centres of the home region's districts (adr_MO of
// objects placed in a district); a city is its own centre.
const QMap<QString, QString> &centres()
{
    // Built on the first call and kept, so callers receive the same map each time. settlement
    // depends on this: it compares iterators obtained from two separate calls.
    static const QMap<QString, QString> m = [] {
        QMap<QString, QString> c;
        const char *pairs[][2] = {
            {"Вельский", "г. Вельск"}, {"Верхнетоемский", "с. Верхняя Тойма"}, {"Вилегодский", "с. Ильинско-Подомское"},
            {"Виноградовский", "пос. Березник"}, {"Каргопольский", "г. Каргополь"}, {"Коношский", "пос. Коноша"},
            {"Котласский", "г. Сольвычегодск"}, {"Красноборский", "с. Красноборск"}, {"Ленский", "с. Яренск"},
            {"Лешуконский", "с. Лешуконское"}, {"Мезенский", "г. Мезень"}, {"Новая Земля", "пос. Белушья Губа"},
            {"Няндомский", "г. Няндома"}, {"Онежский", "г. Онега"}, {"Пинежский", "с. Карпогоры"},
            {"Плесецкий", "пос. Плесецк"}, {"Приморский", "пос. Уемский"}, {"Соловецкий", "пос. Соловецкий"},
            {"Устьянский", "пос. Октябрьский"}, {"Холмогорский", "с. Холмогоры"}, {"Шенкурский", "г. Шенкурск"},
        };
        for (auto &p : pairs)
            c.insert(u8(p[0]), u8(p[1]));
        return c;
    }();
    return m;
}

// Postal index prefixes of the region's cities; elsewhere 164xxx-165xxx.
QString postalIndex(Rng &rng, const QString &district)
{
    static const QMap<QString, QString> prefix = [] {
        QMap<QString, QString> p;
        const char *pairs[][2] = {{"Архангельск", "1630"}, {"Северодвинск", "1645"}, {"Котлас", "1653"},
                                  {"Новодвинск", "1649"}, {"Коряжма", "1656"}, {"Мирный", "1641"}, {"Онега", "1648"}};
        for (auto &x : pairs)
            p.insert(u8(x[0]), u8(x[1]));
        return p;
    }();
    // Four known digits and two random ones make the six of an index: "1630" may become "163047".
    const auto it = prefix.find(district);
    if (it != prefix.end())
        return *it + rng.digits(2);
    // The range has four digits throughout, so the result has six: 4000 gives 164000 and 5999
    // gives 165999.
    return QStringLiteral("16%1").arg(rng.range(4000, 5999));
}

// Population weight of a district or city of the home region.
double districtWeight(const QString &name)
{
    static const QMap<QString, double> w = [] {
        QMap<QString, double> m;
        const std::pair<const char *, double> pairs[] = {{"Архангельск", 40}, {"Северодвинск", 20}, {"Котлас", 7},
                                                         {"Новодвинск", 4}, {"Коряжма", 4}, {"Мирный", 3}, {"Онега", 2},
                                                         {"Вельский", 4}, {"Приморский", 3}, {"Плесецкий", 3}};
        for (auto &p : pairs)
            m.insert(u8(p.first), p.second);
        return m;
    }();
    // These are relative weights, not percentages. A name outside the table gets 1.5, so each
    // district of the home region can be drawn even if the reference data names one that is not
    // listed.
    return w.value(name, 1.5);
}

const std::initializer_list<const char *> kStreets = {
    "ул. Ленина", "пр. Троицкий", "ул. Воскресенская", "пр. Ломоносова", "ул. Советская", "ул. Гагарина",
    "ул. Северная", "наб. Северной Двины", "ул. Октябрьская", "ул. Первомайская", "ул. Комсомольская",
    "ул. Пионерская", "ул. Лесная", "ул. Школьная", "ул. Набережная", "ул. Мира", "ул. Садовая", "ул. Заводская",
    "ул. Железнодорожная", "ул. Молодёжная", "пр. Обводный канал", "ул. Карла Маркса", "ул. Поморская",
    "ул. Лесозаводская", "ул. Полярная", "пр. Морской", "ул. Труда", "ул. Кирова", "ул. Победы", "пер. Почтовый"};

const std::initializer_list<const char *> kAdjectives = {
    "Северный", "Поморский", "Двинской", "Беломорский", "Онежский", "Полярный", "Лесной", "Соловецкий",
    "Архангельский", "Таёжный", "Заречный", "Вельский", "Холмогорский", "Морской", "Светлый", "Новый"};
const std::initializer_list<const char *> kBrands = {
    "Помор", "Северянка", "Двина", "Беломорье", "Полярная звезда", "Лукоморье", "Север", "Купец", "Радуга",
    "Каравай", "Надежда", "Вега", "Альфа", "Гарант", "Исток", "Кедр", "Ладья", "Меридиан", "Норд", "Олимп",
    "Пинега", "Рассвет", "Сияние", "Снежинка", "Терем", "Уют", "Фортуна", "Экспресс", "Юнона", "Якорь"};
// Repetition is the weighting here: four of eight entries are "ООО", two "АО", one "ПАО" and one
// "ЗАО", which gives 50, 25, 12.5 and 12.5 percent.
const std::initializer_list<const char *> kCompanyForms = {"ООО", "ООО", "ООО", "ООО", "АО", "АО", "ПАО", "ЗАО"};

const std::initializer_list<const char *> kSurnames = {
    "Иванов", "Смирнов", "Кузнецов", "Попов", "Васильев", "Петров", "Соколов", "Михайлов", "Новиков", "Фёдоров",
    "Морозов", "Волков", "Алексеев", "Лебедев", "Семёнов", "Егоров", "Павлов", "Козлов", "Степанов", "Николаев",
    "Шестаков", "Мосеев", "Поздеев", "Шишелов", "Кокорин", "Хромцов", "Вешняков", "Ружников", "Пономарёв", "Бурков"};
const std::initializer_list<const char *> kMaleNames = {"Александр", "Сергей", "Андрей", "Дмитрий", "Алексей", "Николай",
                                                        "Михаил", "Иван", "Евгений", "Владимир", "Павел", "Юрий"};
const std::initializer_list<const char *> kFemaleNames = {"Елена", "Ольга", "Наталья", "Татьяна", "Ирина", "Светлана",
                                                          "Анна", "Мария", "Екатерина", "Людмила", "Галина", "Надежда"};
const std::initializer_list<const char *> kPatronymicRoots = {"Александров", "Сергеев", "Андреев", "Николаев",
                                                              "Михайлов", "Иванов", "Владимиров", "Викторов",
                                                              "Петров", "Юрьев", "Анатольев", "Васильев"};

// Endings are simply appended, so the lists must fit them. The surnames end in -ов, -ев, -ёв or
// -ин and take "а" for a woman; the patronymic roots take "ич" or "на", as in "Сергеевич" and
// "Сергеевна". An entry declined in another way would come out wrong.
QString personName(Rng &rng)
{
    const bool female = rng.chance(0.5);
    QString surname = u8(rng.pick(kSurnames));
    if (female)
        surname += u'а';
    const QString first = u8(female ? rng.pick(kFemaleNames) : rng.pick(kMaleNames));
    const QString patronymic = u8(rng.pick(kPatronymicRoots)) + (female ? u8("на") : u8("ич"));
    return surname + u' ' + first + u' ' + patronymic;
}

// One row of the home region or a neighbour: a district or city of dict_okato.
struct District {
    // The district's dist_code from dict_okato, stored as the object's okato.
    qint64 code;
    QString name;
    // The region code that goes with the district: the home one from the options, or the
    // neighbour's own. It is stored with the object and opens the INN of a subject seated there.
    int ter;
};

// The reference data, read once by loadReference and not changed by the generator's draws, so
// references into its lists stay valid during the run.
struct Reference {
    // Holds 1 or 2 and nothing else, the same two values that key articlesOfLaw.
    QHash<int, int> lawOfClass;           // class -> law
    QHash<int, QString> nameOfClass;
    QMap<int, QList<int>> articlesOfLaw;  // law -> articles
    QList<int> leaves;                    // leaf classes
    // A class may have an empty list here when no code of the register fits its prefix; okvedFor
    // then draws from allOkved.
    QHash<int, QStringList> okvedOf;      // profile class -> OKVED codes
    QStringList allOkved;
    QList<District> home, abroad;
    // Runs parallel to home: the index drawn from these weights is used directly as an index into
    // that list.
    std::vector<double> homeWeights;
    QStringList types;                    // dict_type names
};

// The queries sort by a key or code because later picks go by position in these lists. Without a
// fixed order the same seed could give another register.
Reference loadReference(const QSqlDatabase &db, const Options &opt)
{
    Reference ref;
    {
        QSet<int> parents;
        QList<int> all;
        QSqlQuery q = exec(db, QStringLiteral("select id_ved_class, parent, id_type_law, name from dict_ved_class order by id_ved_class"));
        while (q.next()) {
            ref.nameOfClass.insert(q.value(0).toInt(), q.value(3).toString());
            all << q.value(0).toInt();
            // A null parent reads as 0 and is recorded too, which does no harm as long as no class
            // has the key 0.
            parents.insert(q.value(1).toInt());
            // Any law type other than 1, null included, counts as 2. The articles are folded in
            // the same way below, so a class and its articles meet under one key.
            ref.lawOfClass.insert(q.value(0).toInt(), q.value(2).toInt() == 1 ? 1 : 2);
        }
        // Needs a second pass: whether a class is a parent is known only after all rows are read,
        // since a child may come later than its parent.
        for (int c : all)
            if (!parents.contains(c))
                ref.leaves << c;
    }
    {
        QSqlQuery q = exec(db, QStringLiteral("select id_article_of_law, id_type_law from dict_article_of_law order by id_article_of_law"));
        while (q.next())
            ref.articlesOfLaw[q.value(1).toInt() == 1 ? 1 : 2] << q.value(0).toInt();
    }
    // Stops before any row is made. Without leaf classes there is nothing to draw a class from,
    // and without articles no link could have violation rows.
    if (ref.leaves.isEmpty() || ref.articlesOfLaw.isEmpty())
        throw DbError(QStringLiteral("В картотеке нет справочника ведомственной классификации или статей закона: генерировать не из чего"));
    {
        QSqlQuery q = exec(db, QStringLiteral("select OKVED from dict_okved where OKVED is not null and OKVED <> '' order by id_okved"));
        while (q.next())
            ref.allOkved << q.value(0).toString();
        for (const Profile &p : kProfiles) {
            const QString prefix = QString::fromLatin1(p.okved);
            QStringList codes;
            // A code fits when it equals the prefix or continues it after a point: "56.10" takes
            // "56.10" and "56.10.1" but not "56.101". A prefix that already ends in a point also
            // takes the bare class, so "50." fits "50" as well as "50.30".
            for (const QString &c : std::as_const(ref.allOkved))
                if (c == prefix || c.startsWith(prefix.endsWith(u'.') ? prefix : prefix + u'.')
                    || (prefix.endsWith(u'.') && c == prefix.chopped(1)))
                    codes << c;
            ref.okvedOf.insert(p.cls, codes);
        }
    }
    {
        // Districts and cities: the second OKATO level (5 digits) whose last
        // two digits are not 00 (those are the group headings).
        const qint64 region = opt.homeOkato / 100000000;
        // Pairs the leading digits of a neighbour's OKATO codes with the region code to store for
        // its districts.
        struct Neighbour { qint64 region; int ter; };
        const Neighbour neighbours[] = {{19, 35}, {87, 11}, {47, 51}};
        QSqlQuery q = exec(db, QStringLiteral("select dist_code, dist_name from dict_okato order by dist_code"));
        while (q.next()) {
            const qint64 code = q.value(0).toLongLong();
            // Traced on ten-digit codes: 1940100000 passes, since it ends in five zeros and 19401
            // % 100 is 1; 1940000000 is dropped as a heading, since 19400 % 100 is 0. A code with
            // anything in its last five digits is a deeper level and is dropped too.
            if (code % 100000 != 0 || (code / 100000) % 100 == 0)
                continue;
            // For 1940100000 this gives 19, which the neighbour list maps to region code 35.
            const qint64 r = code / 100000000;
            const QString name = q.value(1).toString();
            if (r == region) {
                // Tests the third digit of the code: 1110000000 / 10000000 is 111, which ends in
                // 1, so the unit is left out of the home list.
                if ((code / 10000000) % 10 == 1)  // the autonomous okrug's own units
                    continue;
                // The district and its weight are added together, which keeps the two lists the
                // same length and in step.
                ref.home << District{code, name, opt.homeTer};
                ref.homeWeights.push_back(districtWeight(name));
            } else {
                // Units of a region that is neither home nor in the neighbour list match nothing
                // and are dropped.
                for (const Neighbour &n : neighbours)
                    if (n.region == r)
                        ref.abroad << District{code, name, n.ter};
            }
        }
    }
    {
        QSqlQuery q = exec(db, QStringLiteral("select name from dict_type order by id_type"));
        while (q.next())
            ref.types << q.value(0).toString();
    }
    return ref;
}

// An insert executed many times with positional values, its rows written
// many to a statement (a round trip each on a server).
class Insert {
public:
    Insert(const QSqlDatabase &db, const QString &sql) : m_rows(db, sql) {}
    // The values must follow the order of the statement's placeholders. count goes up when a row
    // is handed over, which may be before the batch has written it.
    void operator()(std::initializer_list<QVariant> values)
    {
        m_rows.add(QVariantList(values));
        ++count;
    }
    void flush() { m_rows.flush(); }
    qint64 count = 0;

private:
    BatchInsert m_rows;
};

// Typed nulls, so that a missing value is bound as a null integer or text and not as a variant
// without a type.
const QVariant kNullInt = QVariant(QMetaType(QMetaType::Int));
const QVariant kNullText = QVariant(QMetaType(QMetaType::QString));

QVariant date(const QDate &d) { return toDbDate(d); }

// Holds the state of one run: the random stream, the reference data, the next keys, the numbers
// already taken and one insert per table. run may draw subjects as soon as the constructor has
// finished; all make... methods add rows through the same members.
class Generator {
public:
    // Without a valid date in the options, "today" is 1 January of the current year, so a seed
    // gives the same dates all year round. The statements without a column list depend on the
    // tables' column order and count: a column added to such a table needs a placeholder here and
    // a value where the row is made.
    Generator(const QSqlDatabase &db, const Options &opt)
        : m_db(db), m_opt(opt), m_rng(opt.seed), m_ref(loadReference(db, opt)),
          m_today(opt.today.isValid() ? opt.today : QDate(QDate::currentDate().year(), 1, 1)),
          subject(db, QStringLiteral("insert into data_subject values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")),
          object(db, QStringLiteral("insert into data_object values (?,?,?,?,?,?,?,?,?,?,?,?)")),
          join(db, QStringLiteral("insert into dict_join values (?,?,?,?)")),
          violation(db, QStringLiteral("insert into data_statistic_voilations values (?,?,?,?,?,?,?)")),
          population(db, QStringLiteral("insert into Data_Object_population values (?,?,?,?,?,?,?,?,?)")),
          inspection(db, QStringLiteral("insert into data_last_inspection values (?,?,?,?)")),
          lab(db, QStringLiteral("insert into data_inpection_statistics values (?,?,?,?)")),
          licence(db, QStringLiteral("insert into data_license values (?,?,?,?,?)")),
          ruling(db, QStringLiteral("insert into data_ruling values (?,?,?,?,?)")),
          calcWork(db, QStringLiteral("insert into Data_Object_work (N, Population_name, t1, t2, id_vd, id_object) values (?,?,?,?,?,?)")),
          calcService(db, QStringLiteral("insert into Data_customers_service (Type_name, V, T, t2, id_vd, id_object) values (?,?,?,?,?,?)")),
          calcAir(db, QStringLiteral("insert into Data_population_air (Type_name, r, p, klass, id_vd, id_object) values (?,?,?,?,?,?)")),
          calcSoil(db, QStringLiteral("insert into Data_population_soil (Type_name, r, p, id_vd, id_object) values (?,?,?,?,?)")),
          calcProduct(db, QStringLiteral("insert into Data_customers_product (V, C, id_vd, id_object) values (?,?,?,?)")),
          calcFood(db, QStringLiteral("insert into Data_customers_food (V, M, id_vd, id_object) values (?,?,?,?)"))
    {
        // Keys continue after the highest one stored, so a register that already has rows can be
        // extended. In an empty table max gives null, which reads as 0, and the first key is 1.
        m_nextSubject = scalar(db, QStringLiteral("select max(id_subject) from data_subject")).toInt() + 1;
        m_nextObject = scalar(db, QStringLiteral("select max(id_object) from data_object")).toInt() + 1;
        m_nextVd = scalar(db, QStringLiteral("select max(id_vd) from dict_join")).toInt() + 1;
        // Loads the numbers already in the register, so that uniqueNumber avoids them as well as
        // those made in this run.
        QSqlQuery q = exec(db, QStringLiteral("select INN, OGRN from data_subject"));
        while (q.next()) {
            m_inns.insert(q.value(0).toString());
            m_ogrns.insert(q.value(1).toString());
        }
        // Profiles of the classes this register has (the reference data may
        // have been edited); the other leaves get a plain profile.
        QSet<int> leaves(m_ref.leaves.begin(), m_ref.leaves.end());
        // m_profiles and m_weights grow together, so an index drawn from the weights names a
        // profile.
        for (const Profile &p : kProfiles) {
            if (leaves.contains(p.cls)) {
                m_profiles << &p;
                m_weights.push_back(p.weight);
            }
        }
        // Collects the leaves that have no profile. mainProfile stands for them with a null
        // pointer, and classOf then draws one of them.
        for (int c : std::as_const(m_ref.leaves)) {
            bool known = false;
            for (const Profile *p : std::as_const(m_profiles))
                known = known || p->cls == c;
            if (!known)
                m_plain << c;
        }
    }

    Stats run()
    {
        for (int i = 0; i < m_opt.subjects; ++i) {
            makeSubject();
            // The callback is optional. It is told how many subjects are finished, counting from
            // 1, and its last call has both numbers equal.
            if (m_opt.progress)
                m_opt.progress(i + 1, m_opt.subjects);
        }
        // A batch may still be holding its last rows. They are written here, before the counts are
        // taken and before generate commits.
        for (Insert *i : {&subject, &object, &join, &violation, &population, &inspection, &lab, &licence, &ruling,
                          &calcWork, &calcService, &calcAir, &calcSoil, &calcProduct, &calcFood})
            i->flush();
        Stats s;
        s.subjects = subject.count;
        s.objects = m_realObjects;
        // The object insert counts both sorts, while m_realObjects is raised in makeObject alone,
        // so the difference is the number of pseudo-objects.
        s.pseudoObjects = object.count - m_realObjects;
        s.links = join.count;
        s.violations = violation.count;
        s.population = population.count;
        s.inspections = inspection.count;
        s.labTests = lab.count;
        s.rulings = ruling.count;
        s.licences = licence.count;
        s.calculators = calcWork.count + calcService.count + calcAir.count + calcSoil.count + calcProduct.count + calcFood.count;
        return s;
    }

private:
    // A profile for a leaf class without one of its own.
    const Profile *profileOf(int cls)
    {
        for (const Profile *p : std::as_const(m_profiles))
            if (p->cls == cls)
                return p;
        return nullptr;
    }

    int objectCount()
    {
        // The weights add up to 100 and read as percentages: 45 percent of subjects have one
        // object, 1.5 percent have ten, and the mean is about 2.6. The index starts at 0, hence
        // the + 1.
        static const std::vector<double> w = {45, 20, 11, 7, 5, 4, 3, 2, 1.5, 1.5};
        return m_rng.weightedIndex(w) + 1;
    }

    QString uniqueNumber(QSet<QString> &seen, const std::function<QString()> &make)
    {
        // Draws until a number is new, so make must still have unused numbers to give. For a legal
        // entity's INN one region code offers 32 x 100 000 = 3 200 000 of them. Repeated tries use
        // up draws, so the numbers already stored can shift all that follows.
        for (;;) {
            const QString n = make();
            if (!seen.contains(n)) {
                seen.insert(n);
                return n;
            }
        }
    }

    QString okvedFor(const Profile *p)
    {
        // A subject or object without a profile, or with one whose prefix fits no code, gets any
        // code of the register. The text is empty when the register has no codes at all.
        if (p) {
            const QStringList &codes = m_ref.okvedOf[p->cls];
            if (!codes.isEmpty())
                return m_rng.pick(codes);
        }
        return m_ref.allOkved.isEmpty() ? QString() : m_rng.pick(m_ref.allOkved);
    }

    // The main kind of activity of a new subject.
    const Profile *mainProfile()
    {
        // Null means a class without a profile. The first test must stay in front: with no
        // profiles the weights are empty and weightedIndex would give -1. The 5 percent chance is
        // drawn only when there are such classes.
        if (m_profiles.isEmpty() || (!m_plain.isEmpty() && m_rng.chance(0.05)))
            return nullptr;
        return m_profiles[m_rng.weightedIndex(m_weights)];
    }

    // With a null profile each call draws afresh, so a caller that needs the class more than once
    // has to keep the result.
    int classOf(const Profile *p) { return p ? p->cls : m_rng.pick(m_plain.isEmpty() ? m_ref.leaves : m_plain); }

    const District &district(bool home)
    {
        // Home districts are drawn by population weight, neighbouring ones evenly. When the
        // register has no neighbouring districts, the home list serves for both.
        if (home || m_ref.abroad.isEmpty())
            return m_ref.home[m_rng.weightedIndex(m_ref.homeWeights)];
        return m_rng.pick(m_ref.abroad);
    }

    QString settlement(const District &d)
    {
        // A name in the map is a district and gives its centre, as "Онежский" gives "г. Онега".
        // Other names are taken as the town itself: "Котлас" becomes "г. Котлас".
        const auto it = centres().find(d.name);
        if (it != centres().end())
            return *it;
        return QStringLiteral("г. ") + d.name;
    }

    QString building() { return m_rng.chance(0.15) ? QStringLiteral("%1, корп. %2").arg(m_rng.range(1, 120)).arg(m_rng.range(1, 4)) : QString::number(m_rng.range(1, 150)); }

    QString subjectName(const Profile *p, bool person, const QString &town)
    {
        // Decided before the owner is looked at, so a person's clinic or shop is named after the
        // person as well.
        if (person)
            return QStringLiteral("ИП ") + personName(m_rng);
        const Owner owner = p ? p->owner : Owner::Company;
        switch (owner) {
        case Owner::School:
            return m_rng.chance(0.7) ? u8("МБОУ «Средняя школа № %1»").arg(m_rng.range(1, 95))
                                     : u8("МБОУ «Основная школа № %1»").arg(m_rng.range(1, 60));
        case Owner::Kindergarten:
            return u8("МБДОУ «Детский сад № %1 «%2»»").arg(m_rng.range(1, 190)).arg(u8(m_rng.pick(kBrands)));
        case Owner::Clinic:
            // The last word of the town goes into the name, without the "г." or "пос." in front:
            // "г. Онега" contributes "Онега".
            if (m_rng.chance(0.5))
                return u8("ГБУЗ АО «%1 больница»").arg(town.section(u' ', -1) + u8(" центральная районная"));
            return u8("ООО «Медицинский центр «%1»»").arg(u8(m_rng.pick(kBrands)));
        case Owner::Utility:
            // The second form needs a plural adjective, so the ending is exchanged: "Северный"
            // becomes "Северные", "Поморский" "Поморские" and "Морской" "Морские". A new adjective
            // must have one of these three endings and must not contain them elsewhere.
            return m_rng.chance(0.5) ? u8("МУП «%1 водоканал»").arg(u8(m_rng.pick(kAdjectives)))
                                     : u8("ООО «%1 коммунальные системы»").arg(u8(m_rng.pick(kAdjectives)).replace(u8("ый"), u8("ые")).replace(u8("ий"), u8("ие")).replace(u8("ой"), u8("ие")));
        // Both leave the switch for the common company names below, as does a subject without a
        // profile.
        case Owner::Company:
        case Owner::Any:
            break;
        }
        if (m_rng.chance(0.5))
            return u8("%1 «%2»").arg(u8(m_rng.pick(kCompanyForms)), u8(m_rng.pick(kBrands)));
        return u8("%1 «%2 %3»").arg(u8(m_rng.pick(kCompanyForms)), u8(m_rng.pick(kAdjectives)), u8(m_rng.pick(kBrands)));
    }

    // Both bounds count back from m_today, so a minimum above 0 keeps the date in the past.
    QDate dateBefore(int minDays, int maxDays) { return m_today.addDays(-m_rng.range(minDays, maxDays)); }

    // Settles the activity, the legal form and the seat first, because the numbers, the name and
    // the category all depend on them. The subject's row is handed over before its objects, which
    // carry its key.
    void makeSubject()
    {
        const Profile *main = mainProfile();
        const Owner owner = main ? main->owner : Owner::Company;
        const bool institution = owner == Owner::School || owner == Owner::Kindergarten;
        // Schools, kindergartens and utilities are always legal entities. Where the owner is Any,
        // 55 percent are persons, otherwise 12 percent.
        const bool person = !institution && owner != Owner::Utility
                            && m_rng.chance(owner == Owner::Any ? 0.55 : 0.12);
        const bool home = m_rng.chance(0.97);
        const District &seat = district(home);
        const QString town = settlement(seat);
        // Padded to two digits because withCheckDigits goes by length: the parts joined below must
        // come to exactly 9, 10, 12 or 14 digits, or it returns an empty text.
        const QString region = QString::number(seat.ter).rightJustified(2, u'0');

        const QDate registered = dateBefore(180, 30 * 365);
        // Gives the year written into the OGRN. For a subject registered before 1 July 2002 the
        // date is moved to within 540 days after it, so the year reads 02 or 03; the stored
        // registration date stays as drawn.
        const QDate reg2002 = registered < QDate(2002, 7, 1) ? QDate(2002, 7, 1).addDays(m_rng.range(0, 540)) : registered;
        const QString yy = QString::number(reg2002.year() % 100).rightJustified(2, u'0');
        QString inn, ogrn;
        if (person) {
            // Two digits of the region and eight random ones are 10, completed to a 12-digit INN.
            // The OGRNIP takes 1 + 2 + 2 + 9 = 14 digits and becomes 15 long.
            inn = uniqueNumber(m_inns, [&] { return withCheckDigits(region + m_rng.digits(8)); });
            ogrn = uniqueNumber(m_ogrns, [&] { return withCheckDigits(QStringLiteral("3") + yy + region + m_rng.digits(9)); });
        } else {
            // The parts are 2 + 2 + 5 = 9 digits, completed to 10. The OGRN below takes 1 + 2 + 2
            // + 2 + 5 = 12 and becomes 13 long.
            inn = uniqueNumber(m_inns, [&] {
                return withCheckDigits(region + QString::number(m_rng.range(1, 32)).rightJustified(2, u'0') + m_rng.digits(5));
            });
            ogrn = uniqueNumber(m_ogrns, [&] {
                return withCheckDigits(QStringLiteral("1") + yy + region + QString::number(m_rng.range(1, 32)).rightJustified(2, u'0') + m_rng.digits(5));
            });
        }
        const int id = m_nextSubject++;
        QVariant formValue = person ? 2 : 1;
        // Two percent of subjects have no usable form, half of them 0 and half null, although the
        // lengths of their numbers still follow person.
        if (m_rng.chance(0.02))
            formValue = m_rng.chance(0.5) ? QVariant(0) : kNullInt;

        // Objects first, so that the stored counter is known.
        const int n = objectCount();
        // Planned ahead because the subject's row stores the number n. The first object always has
        // the subject's main activity; a later one changes it in 25 percent of cases, or is drawn
        // anew when there is no main profile. An entry may be null.
        std::vector<const Profile *> planned;
        for (int i = 0; i < n; ++i) {
            const Profile *p = main;
            if (i > 0 && (!main || m_rng.chance(0.25)))
                p = mainProfile();
            planned.push_back(p);
        }

        // Stored as text from "1" to "6". For ordinary companies the weights add up to 100, so
        // half of them get "1" and a tenth "6".
        QString category;
        if (institution || owner == Owner::Clinic)
            category = QStringLiteral("5");
        else if (person)
            category = QStringLiteral("1");
        else
            category = QString::number(m_rng.weightedIndex({50, 25, 8, 3, 4, 10}) + 1);
        // Each name is followed by a comma, the last one too. The second name is drawn
        // independently and may repeat the first.
        QString types;
        if (!m_ref.types.isEmpty() && m_rng.chance(0.15)) {
            types = m_ref.types[m_rng.range(0, int(m_ref.types.size()) - 1)] + u',';
            if (m_rng.chance(0.2))
                types += m_ref.types[m_rng.range(0, int(m_ref.types.size()) - 1)] + u',';
        }
        const QDate begin = registered.addDays(m_rng.range(0, 60));
        // The upper bound is the number of days from begin to today, raised to 201 so that range
        // never gets a bound below its lower one: a subject that began 130 days ago draws from 200
        // to 201.
        const QVariant end = m_rng.chance(0.02) ? date(begin.addDays(m_rng.range(200, std::max(201, int(begin.daysTo(m_today)))))) : QVariant(kNullText);

        // The values stand in the column order of data_subject. A braced list is evaluated from
        // left to right, so the draws inside it happen in a fixed order whatever the compiler.
        subject({id, inn, subjectName(main, person, town), okvedFor(main), town,
                 m_rng.chance(0.05) ? kNullText : postalIndex(m_rng, seat.name), u8(m_rng.pick(kStreets)), building(), ogrn,
                 date(registered), m_rng.chance(0.03) ? kNullText : date(begin), end, formValue,
                 types.isEmpty() ? kNullText : QVariant(types), 0, n, 0,
                 m_rng.chance(0.04) ? kNullText : QVariant(category),
                 m_rng.chance(0.2) ? QVariant(m_today.year() + m_rng.range(0, 2)) : kNullInt, 0});

        // An object lies in the home region in 98 percent of cases when the subject's seat does,
        // and in 30 percent when the seat is elsewhere.
        for (const Profile *p : planned)
            makeObject(id, p, home ? m_rng.chance(0.98) : m_rng.chance(0.3));
        // The pseudo-object is not part of n, so the stored counter covers real objects only.
        if (m_rng.chance(0.06))
            makePseudoObject(id, main);
    }

    // The links of a real object with their violation rows; whether any
    // violation was found.
    bool makeLinks(int idObject, const Profile *p, int mainClass)
    {
        bool violated = false;
        QList<int> classes{mainClass};
        // The consumer-rights class comes from the profile, which may name a class this register
        // lacks; the loop below leaves such a class out.
        if (p && p->zpp && m_rng.chance(0.35))
            classes << p->zpp;
        if (m_rng.chance(0.12)) {
            // The extra class can turn out to be one already in the list, so it is added only when
            // new: an object has at most one link to a class.
            const int extra = classOf(mainProfile());
            if (!classes.contains(extra))
                classes << extra;
        }
        for (int cls : classes) {
            if (!m_ref.lawOfClass.contains(cls))
                continue;
            const int law = m_ref.lawOfClass.value(cls);
            // The key is taken after the class has passed the test above, so skipped classes leave
            // no gaps. It ties the violation rows to this link.
            const int vd = m_nextVd++;
            join({cls, idObject, law, vd});
            if (m_rng.chance(0.005))
                continue;  // a link whose violation rows were never made
            // One level applies to all articles of the link. In 55 percent of cases it is 0, and
            // since chance(0) is never true the link then has no violation; otherwise 5 to 50
            // percent of its articles have some.
            const double level = m_rng.chance(0.55) ? 0.0 : m_rng.real(0.05, 0.5);
            // Writes a row for each article of the law, with 0 where nothing was found, and now
            // and then a null count. Just the counts above 0 set violated, which later allows
            // rulings.
            for (int article : m_ref.articlesOfLaw.value(law)) {
                QVariant count = 0;
                if (m_rng.chance(level)) {
                    count = m_rng.weightedIndex({40, 25, 15, 10, 6, 4}) + 1;
                    violated = true;
                } else if (m_rng.chance(0.0005))
                    count = kNullInt;
                violation({idObject, article, cls, law, count, 0, vd});
            }
        }
        return violated;
    }

    int people(Rng &rng, const double range[2])
    {
        // A group that is not exposed must be caught here, because spread would take the logarithm
        // of 0. On the logarithmic scale the middle of {2000, 200000} is 20 000, so small objects
        // are as common as large ones.
        if (range[1] <= 0)
            return 0;
        return rng.spread(range[0], range[1]);
    }

    // The population row(s) and calculator rows of an object (vd = 0) or a link.
    void makePopulation(int idObject, int idVd, const Profile *p)
    {
        static const Population plain = {{2, 100}, {50, 3000}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        const Population &pop = p ? p->pop : plain;
        // One time in 200 the same object or link gets two population rows.
        const int rows = m_rng.chance(0.005) ? 2 : 1;
        for (int r = 0; r < rows; ++r) {
            // The order of the seven figures is that of the Population members and of the table's
            // columns; the indexes 0 to 6 below depend on it.
            QVariant v[7] = {people(m_rng, pop.work), people(m_rng, pop.service), people(m_rng, pop.product),
                             people(m_rng, pop.food), people(m_rng, pop.air), people(m_rng, pop.water), people(m_rng, pop.soil)};
            // A null reads as 0 in the tests below, so that group gets no calculator rows and its
            // figure stays null in the population row.
            if (m_rng.chance(0.02))
                v[m_rng.range(0, 6)] = kNullInt;
            // Calculator rows are made for 40 percent of first rows. A second row never has them,
            // as they are tied to the object and link and would otherwise be there twice.
            if (r > 0 || !m_rng.chance(0.4)) {
                population({idObject, v[0], v[1], v[2], v[3], v[4], v[5], v[6], idVd});
                continue;
            }
            // The calculator rows behind the figures; the figures of the
            // groups that have them are what the calculators give, as a
            // register edited through its windows holds them.
            const int workers = v[0].toInt();
            if (workers > 0) {
                // Up to 20 workers form one group, more are split into one to three. Each group
                // takes half of those left and the last takes the rest, so the parts add up: 100
                // in three groups gives 50, 25 and 25.
                const int groups = workers > 20 ? m_rng.range(1, 3) : 1;
                int left = workers;
                double sum = 0;
                static const char *names[] = {"Рабочие", "Служащие", "ИТР"};
                for (int g = 0; g < groups; ++g) {
                    const int part = g == groups - 1 ? left : std::max(1, left / 2);
                    left -= part;
                    const double t1 = m_rng.chance(0.7) ? 8.0 : 12.0;
                    const int t2 = m_rng.range(220, 250);
                    calcWork({part, u8(names[g]), t1, t2, idVd, idObject});
                    sum += figures::workersRow(part, t1, t2);
                }
                // The drawn headcount is replaced by what the groups' hours and days give, so the
                // population row agrees with the calculator rows just made.
                v[0] = figures::countFromSum(sum);
            }
            if (v[1].toInt() > 0) {
                // Works back from the drawn count at about one place for 20 customers, at least
                // one place, and then replaces the count by the calculator's result.
                const int places = std::max(1, v[1].toInt() / 20);
                const double hours = m_rng.pick(QList<double>{0.5, 1.0, 1.5, 2.0, 8.0});
                const int days = m_rng.range(250, 365);
                calcService({u8(m_rng.pick({"Посадочные места", "Рабочие места мастеров", "Койко-места", "Места"})),
                             places, hours, days, idVd, idObject});
                v[1] = figures::countFromSum(figures::serviceRow(places, hours, days));
            }
            // Works back from the figure at 246 per consumer, less a random part smaller than one
            // such step, rounded to a tenth. For 100 consumers the production lies between 24355
            // and 24600.
            if (v[2].toInt() > 0) {
                // A production (million roubles) that gives about the figure.
                const double production =
                    std::max(0.1, std::round((v[2].toInt() * 246.0 - m_rng.real(0.0, 245.0)) * 10) / 10);
                calcProduct({production, 16.5, idVd, idObject});
                v[2] = figures::productConsumers(production);
            }
            // Restricted to profiles with a class below 200, which in the table are 101 to 106;
            // elsewhere the food figure stays as drawn. One consumer stands for 9125, so 10
            // consumers give a production between 82126 and 91250.
            if (v[3].toInt() > 0 && p && p->cls < 200) {
                const int production = std::max(1, v[3].toInt() * 9125 - m_rng.range(0, 9124));
                calcFood({production, 0.25, idVd, idObject});
                v[3] = figures::foodConsumers(production);
            }
            // Zone and density are drawn freely, not worked back from the figure. The drawn count
            // only decides whether the group is exposed, and the result of the calculator takes
            // its place.
            if (v[4].toInt() > 0) {
                const int zone = m_rng.pick(QList<int>{50, 100, 300, 500, 1000});
                const double density = std::round(m_rng.real(50, 3000));
                calcAir({u8(m_rng.pick({"Жилая застройка", "Частный сектор", "Посёлок"})), zone, density, m_rng.range(1, 5),
                         idVd, idObject});
                v[4] = figures::zoneFromSum(figures::zoneRow(zone, density));
            }
            // Handled like the air group but without a class column. Index 5, water, is passed
            // over on purpose of the tables: no calculator insert exists for it, so its figure
            // stays as drawn.
            if (v[6].toInt() > 0) {
                const int zone = m_rng.pick(QList<int>{100, 300, 500, 1000});
                const double density = std::round(m_rng.real(20, 1500));
                calcSoil({u8(m_rng.pick({"Жилая застройка", "Садоводства", "Посёлок"})), zone, density, idVd, idObject});
                v[6] = figures::zoneFromSum(figures::zoneRow(zone, density));
            }
            // Written last, when the figures in v have been replaced by the calculators' results.
            population({idObject, v[0], v[1], v[2], v[3], v[4], v[5], v[6], idVd});
        }
    }

    // Last inspection, laboratory tests, rulings and licence decisions.
    void makeSupervision(int idObject, int idVd, bool violated)
    {
        // The four sorts of rows are drawn independently, so an object may have laboratory tests
        // without an inspection. idVd is 0 for a whole object and the link's key for a
        // pseudo-object.
        if (m_rng.chance(0.85)) {
            const QVariant when = m_rng.chance(0.04) ? kNullText : date(dateBefore(20, 6 * 365));
            inspection({idObject, when, m_rng.weightedIndex({20, 40, 25, 10, 5}), idVd});
        }
        if (m_rng.chance(0.6)) {
            const int tests = m_rng.chance(0.05) ? 0 : m_rng.spread(1, 80);
            // At most a quarter of the tests fail, with the bound raised to 1 for small numbers:
            // 80 tests give up to 20 failures, 2 tests 0 or 1. Without tests the result is 0, so
            // failures never exceed tests.
            const int failed = tests == 0 ? 0 : (m_rng.chance(0.6) ? 0 : m_rng.range(0, std::max(1, tests / 4)));
            lab({idObject, tests, failed, idVd});
        }
        // Rulings need a violation; one to three are made, in 60, 25 and 15 percent of cases.
        if (violated && m_rng.chance(0.35)) {
            const int n = m_rng.weightedIndex({60, 25, 15}) + 1;
            for (int i = 0; i < n; ++i)
                ruling({idObject, date(dateBefore(10, 3 * 365)), QStringLiteral("%1/%2").arg(m_rng.range(1, 2999)).arg(m_rng.range(1, 29)),
                        u8(m_rng.pick({"ст. 6.3 КоАП РФ, штраф", "ст. 6.4 КоАП РФ, штраф", "ст. 6.6 КоАП РФ, штраф",
                                       "ст. 6.7 КоАП РФ, предупреждение", "ст. 14.43 КоАП РФ, штраф", "ст. 14.8 КоАП РФ, предупреждение"})),
                        idVd});
        }
        // Licence decisions also occur without violations, but at 0.5 percent against 4 percent.
        if (m_rng.chance(violated ? 0.04 : 0.005)) {
            const int n = m_rng.weightedIndex({55, 35, 10}) + 1;
            for (int i = 0; i < n; ++i)
                licence({idObject, date(dateBefore(10, 4 * 365)), QStringLiteral("ЛО-29-01-%1").arg(m_rng.digits(6)),
                         u8(m_rng.pick({"Приостановление действия лицензии", "Аннулирование лицензии", "Административное приостановление деятельности"})),
                         idVd});
        }
    }

    // home tells which list the place is drawn from. The object's row comes first, then its links,
    // whose violations decide what makeSupervision may add.
    void makeObject(int idSubject, const Profile *p, bool home)
    {
        int cls = p ? p->cls : 0;
        const int id = m_nextObject++;
        ++m_realObjects;
        // Two percent of objects get no place: okato stays 0, the region code stays the home one,
        // and the empty town and index are stored as null.
        QVariant okato = 0, ter = m_opt.homeTer;
        QString town, index;
        if (!m_rng.chance(0.02)) {
            const District &d = district(home);
            okato = d.code;
            ter = d.ter;
            town = settlement(d);
            index = postalIndex(m_rng, d.name);
        }
        QString name;
        if (p) {
            const QStringList names = u8(p->objectNames).split(u'|');
            name = m_rng.pick(names);
            if (m_rng.chance(0.3))
                name += QStringLiteral(" «%1»").arg(u8(m_rng.pick(kBrands)));
        } else {
            // A class without a profile of its own: the object is named after it.
            cls = classOf(nullptr);
            name = m_ref.nameOfClass.value(cls).left(255);
        }
        // The value before the last is 0 for a real object and 1 for a pseudo-object. A plain
        // class has no share of high significance, so its last value is always 0.
        object({id, idSubject, m_rng.chance(0.03) ? kNullText : QVariant(okvedFor(p)), name, okato,
                index.isEmpty() ? kNullText : QVariant(index), town.isEmpty() ? kNullText : QVariant(town),
                u8(m_rng.pick(kStreets)), building(), ter, 0, (p && m_rng.chance(p->socShare)) ? 1 : 0});
        const bool violated = makeLinks(id, p, cls);
        // Seven percent of objects have no population row at all. The 0 says that the figures
        // belong to the object as a whole and not to one link.
        if (!m_rng.chance(0.07))
            makePopulation(id, 0, p);
        makeSupervision(id, 0, violated);
    }

    // Makes an object without name or address that carries a subject's activities. Unlike a real
    // object, its population and supervision rows hang on each link by its key.
    void makePseudoObject(int idSubject, const Profile *main)
    {
        const int id = m_nextObject++;
        object({id, idSubject, kNullText, kNullText, kNullInt, kNullText, kNullText, kNullText, kNullText, 0, 1, 0});
        const int n = m_rng.range(1, 3);
        QList<int> seen;
        for (int i = 0; i < n; ++i) {
            const Profile *p = i == 0 ? main : mainProfile();
            const int cls = classOf(p);
            // A repeated class is skipped, so up to three draws may leave fewer links; the first
            // draw always gives one.
            if (seen.contains(cls))
                continue;
            seen << cls;
            const int law = m_ref.lawOfClass.value(cls, 1);
            const int vd = m_nextVd++;
            join({cls, id, law, vd});
            const double level = m_rng.chance(0.5) ? 0.0 : m_rng.real(0.05, 0.5);
            for (int article : m_ref.articlesOfLaw.value(law)) {
                const QVariant count = m_rng.chance(level) ? m_rng.range(1, 5) : 0;
                violation({id, article, cls, law, count, 0, vd});
            }
            if (m_rng.chance(0.85))
                makePopulation(id, vd, p);
            // Here a level above 0 stands for "violated", where makeObject passes on what
            // makeLinks really found.
            makeSupervision(id, vd, level > 0);
        }
    }

    QSqlDatabase m_db;
    Options m_opt;
    // The one source of randomness for the run. A draw added, removed or moved anywhere changes
    // all that follows it, so the same seed then gives another register.
    Rng m_rng;
    Reference m_ref;
    QDate m_today;
    QList<const Profile *> m_profiles;
    std::vector<double> m_weights;
    QList<int> m_plain;
    // The numbers found in the register together with those made so far; uniqueNumber adds to
    // them.
    QSet<QString> m_inns, m_ogrns;
    int m_nextSubject = 1, m_nextObject = 1, m_nextVd = 1;
    qint64 m_realObjects = 0;

public:
    Insert subject, object, join, violation, population, inspection, lab, licence, ruling;
    Insert calcWork, calcService, calcAir, calcSoil, calcProduct, calcFood;
};

} // namespace

Stats generate(const QSqlDatabase &db, const Options &opt)
{
    // Refused before the database is touched. Zero is accepted and adds nothing but the history
    // entry.
    if (opt.subjects < 0)
        throw DbError(QStringLiteral("Число субъектов не может быть отрицательным: %1").arg(opt.subjects));
    // A file's writes are not synced one by one meanwhile (the transaction
    // is what makes the result durable); a server keeps its own settings.
    const bool file = !isPostgres(db);
    // Read and switched before the transaction begins, because SQLite does not let this setting
    // change inside one. The old value is kept so that both ways out can put it back.
    const QVariant synchronous = file ? scalar(db, QStringLiteral("PRAGMA synchronous")) : QVariant();
    if (file)
        exec(db, QStringLiteral("PRAGMA synchronous = OFF"));
    Stats stats;
    try {
        RunTransaction tx(db);
        tx.begin();
        {
            // A synthetic register is recorded as one entry, not row by row.
            const history::Pause quiet(db);
            // The generator lives inside this block together with the pause, so it is gone, and
            // row-by-row history is on again, before the single entry below is written.
            Generator g(db, opt);
            stats = g.run();
        }
        {
            const history::Action action(db, QStringLiteral("Синтетическая картотека (gen)"));
            // The details are JSON put together by hand, which needs no escaping because just two
            // counts are filled in. The objects count includes the pseudo-objects.
            history::write(db, {{QStringLiteral("gen"), QString(), QString(), QVariant(), QVariant(),
                                 QStringLiteral("{\"Субъектов\":[null,%1],\"Объектов\":[null,%2]}")
                                     .arg(stats.subjects).arg(stats.objects + stats.pseudoObjects)}});
        }
        // Commits the rows and their history entry together, so neither can be stored without the
        // other.
        tx.commit();
    } catch (...) {
        // By now tx has gone out of scope, so the setting is restored outside the transaction, as
        // on the normal way below. The exception is then passed on to the caller unchanged.
        if (file)
            exec(db, QStringLiteral("PRAGMA synchronous = %1").arg(synchronous.toInt()));
        throw;
    }
    if (file)
        exec(db, QStringLiteral("PRAGMA synchronous = %1").arg(synchronous.toInt()));
    return stats;
}

} // namespace kt::gen
