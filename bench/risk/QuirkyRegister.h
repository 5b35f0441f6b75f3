#pragma once
// A synthetic register for the risk engine's differential test and benchmark:
// its own small dictionaries (classification, articles, damage coefficients,
// frequencies, selectors, work conditions, scale) and subjects with objects
// full of the data real registers hold: pseudo-objects, several population
// rows per object, empty counts, missing rows, links without articles,
// duplicated dictionary rows, selectors outside 1..3.

#include <QSqlDatabase>
#include <QtGlobal>

namespace kt::risk::fixture {

struct Counts {
    qint64 subjects = 0, objects = 0, links = 0, violations = 0;
};

// Fills the register: replaces the dictionaries, the scale and `subjects`
// subjects (about 3.3 objects each), reproducibly from `seed`. When
// `dictionaries` is false only subjects are added (over dictionaries that
// are already there).
Counts fill(const QSqlDatabase &db, int subjects, quint64 seed, bool dictionaries = true);

} // namespace kt::risk::fixture
