#pragma once
// The select texts of the result lists (shared by the windows, the command line and the reports): the activity-type
// risk list QueryRisk (tab 3, its text of the window definition: the
// maximum-risk variant), the object-risk list QueryRisk2 (tab 4), the
// decree-806 list QueryRisk806 (tab 5) and the all-objects list All_Objects
// (tab 6). Each is one set-wise select; the lists are read-only.

#include <QSqlDatabase>
#include <QString>

namespace kt::queries {

// Tab 3: per subject, the activity types whose subject-level risk is the
// subject's largest (stored query Query2), with the averaged risk columns
// and the population sums of the subject's objects of that type; ordered by
// subject, then activity type. Its time grows with the rows it reads. The
// text is the back end's own (each planner gets a form it runs well); both
// give the same rows.
QString queryRiskMaxVariant(const QSqlDatabase &db);

// Tab 4: every risk_each_obj row with its subject, object, activity type,
// OKATO row and the object's laboratory, inspection and population rows;
// ordered by rank, subject, activity-type name.
QString queryRisk2();

// Tab 5: every risk_806 row with the same joins; ordered by subject, then
// activity-type name.
QString queryRisk806();

// Tab 6, the all-objects list All_Objects: every real object (vd false)
// with its subject and its laboratory, last-inspection and population rows;
// ordered by subject, then object. The plain text has no OGRN.
QString allObjects();

// Tab 6, duplicates only: the same rows and columns with the subject's OGRN,
// for the objects whose subject, activity code, name, postal index,
// settlement, street, building and region equal those of another object of
// the table (groups of the eight columns with more than one row, joined back
// by equality, so an object with a null among them is never listed; the
// groups count the activity-type pseudo-objects too). Ordered so that the
// objects of one group stand together.
QString allObjectsDuplicates();
// Tab 3, "Риск по всем видам деятельности": per subject and activity type of
// its objects, the subject-level risk (R1) and the decree-806 risk
// recomputed from the type's P and U and the summed population of the
// subject's objects of that type (R2), with those sums; by subject.
QString queryRiskAllTypes();
// Tab 3, "Максималынй риск": the same, only each subject's activity types
// whose risk is the subject's largest (stored query Query2).
QString queryRiskMaxTypes();

// The hidden tab 2 (QueryRisk1): the risk_vd rows with their subject, the
// subject's pseudo-objects linked to the row's activity type and the
// links' laboratory, inspection and population rows; by subject.
QString queryRisk1();

// The planning grid (PlanQuery): one line per subject with rows planned for
// `year`: its largest R and class, and the summed remaining hours; by
// subject.
QString planQuery(int year);

// The charts window "Графики": the activity types that occur in
// risk_each_obj (name, path, id_type_law), and its three result sets per risk
// class for the whole register, or (`subtree`) for the classes whose path
// begins with the bound parameter :path (every path ends with a point, so a
// class takes in its whole subtree and no sibling whose key merely starts
// with the same digits).
QString chartActivityTypes();
QString chartStructure(bool subtree);  // klass ("1 Класс"), work, service, pop; a subtree's rows with R > 0
QString chartRisk(bool subtree);       // klass (" - 1 Класс"), risk
QString chartSubjects(bool subtree);   // Klass (" - 1 Класс"), subject_count

} // namespace kt::queries
