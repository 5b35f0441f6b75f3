#pragma once
// The select texts of the risk result lists (shared by the windows, the command line and the reports): the activity-type
// risk list QueryRisk (tab 3, its text of the window definition: the
// maximum-risk variant), the object-risk list QueryRisk2 (tab 4) and the
// decree-806 list QueryRisk806 (tab 5). Each is one set-wise select; the
// lists are read-only.

#include <QString>

namespace kt::queries {

// Tab 3: per subject, the activity types whose subject-level risk is the
// subject's largest (stored query Query2), with the averaged risk columns
// and the population sums of the subject's objects of that type; ordered by
// subject, then activity type. Its time grows with the rows it reads.
QString queryRiskMaxVariant();

// Tab 4: every risk_each_obj row with its subject, object, activity type,
// OKATO row and the object's laboratory, inspection and population rows;
// ordered by rank, subject, activity-type name.
QString queryRisk2();

// Tab 5: every risk_806 row with the same joins; ordered by subject, then
// activity-type name.
QString queryRisk806();

} // namespace kt::queries
