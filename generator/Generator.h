#pragma once
// The synthetic register generator: fills a working register with realistic,
// reproducible supervision data over its own reference tables, for
// benchmarks, demonstrations and differential tests of the risk engine.

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace kt::gen {

struct Options {
    int subjects = 1000;   // number of subjects to add (each with 1-10 objects)
    quint64 seed = 1;      // the same seed over the same register gives identical tables
    // The day the register "stands at": registration, inspection, ruling and
    // licence dates lie before it. Null means 1 January of the current year.
    QDate today;
    // The home region: objects lie mostly in its districts.
    qint64 homeOkato = 1100000000;  // dist_code of the region (first 10 digits of its OKATO code)
    int homeTer = 29;               // its code in dict_ter
    // Called after each subject made: how many are made of how many.
    std::function<void(int done, int total)> progress;
};

struct Stats {
    qint64 subjects = 0;
    qint64 objects = 0;        // real objects (vd = false)
    qint64 pseudoObjects = 0;  // activity-type pseudo-objects (vd = true)
    qint64 links = 0;          // dict_join rows
    qint64 violations = 0;     // data_statistic_voilations rows
    qint64 population = 0;     // Data_Object_population rows
    qint64 inspections = 0;    // data_last_inspection rows
    qint64 labTests = 0;       // data_inpection_statistics rows
    qint64 rulings = 0;
    qint64 licences = 0;
    qint64 calculators = 0;    // rows of the six calculator tables
};

// Adds opt.subjects subjects with their objects, activity-type links and
// supervision data to the working register db, after its current identifiers
// (id_subject, id_object, id_vd continue from the maxima). What is made:
// - legal entities (10-digit INN, 13-digit OGRN) and individual entrepreneurs
//   (12-digit INN, 15-digit OGRNIP), all with valid check digits and unique;
//   a few subjects without form of activity; names, addresses, real OKVED
//   codes from dict_okved that fit the activity;
// - 1-10 real objects per subject, mostly in the home region's districts
//   (dict_okato) and region code, a few elsewhere or without district;
// - activity-type links to leaf classes of dict_ved_class under the class's
//   law, with one violation row per article of that law (most counts 0, some
//   not; a few links deliberately without violation rows);
// - for some subjects an activity-type pseudo-object (vd = true, code_ter 0)
//   whose links carry their own population, inspection and lab rows (id_vd =
//   the link's id_vd);
// - population rows (a few objects without, a few with two rows, a few empty
//   counts), last inspections, laboratory tests, calculator rows, rulings and
//   licence decisions.
// Runs in one transaction with synchronous writes off, begun at once (it
// waits out another writer as long as the connection's busy timeout
// allows); on any error nothing is added and DbError is thrown. The register must hold the reference data.
Stats generate(const QSqlDatabase &db, const Options &opt);

// Check digits of the taxpayer and registration numbers.
// INN: 10 digits for a legal entity, 12 for a person; OGRN: 13 digits,
// OGRNIP: 15 digits. Anything else (wrong length, non-digits) is invalid.
bool isValidInn(const QString &inn);
bool isValidOgrn(const QString &ogrn);
// Completes a number by its check digit(s): 9 digits -> 10-digit INN,
// 10 digits -> 12-digit INN, 12 digits -> OGRN, 14 digits -> OGRNIP.
// Returns an empty text for any other input.
QString withCheckDigits(const QString &digits);

} // namespace kt::gen
