#pragma once
// The risk engine, second half: the risk by activity types of the
// activity-type pseudo-objects (risk_vd and the subjects' r_class_mr), the
// ranks within the classes (Rang of risk_obj and risk_each_obj) and the
// inspection plan (plan and the remaining hours of risk_each_obj). As the
// runs of RiskEngine.h, each holds the register's run lock (Options::runLock
// when the caller holds it), is one transaction, and exists twice: the
// reference form issues the register's statements row by row, the
// production form reads set-wise, computes in memory and writes in bulk;
// both leave the same register.
//
// Rules fixed here where the register's own description leaves them open:
// - ranks: a row whose value is empty reads as 0 and sorts after every
//   value of the descending order (as the lowest value);
// - planning: every row of risk_each_obj shown by the object-risk list is
//   charged once (the list repeats a row for every laboratory, inspection
//   or population row of its object); its last inspection is the latest
//   date among its object's inspection rows; a row of a class above 4 with
//   a last-inspection date is planned as class 4 (that year plus five), a
//   row without a class (0 or empty) for next year; rows of equal R are
//   charged in the order of subject, object, activity type and table order.

#include "risk/RiskEngine.h"

#include <QSqlDatabase>
#include <QString>

#include <array>
#include <optional>

namespace kt::risk {

// The guard text of the rank run (without an exclamation mark).
inline const QString kRanksAlreadyRunning = QStringLiteral("Расчет уже запущен");
inline const QString kRanksProgressPrefix = QStringLiteral("Расчет рангов: ");

// The fixed class limits of the activity-type calculation (the read-only
// fields of the scale window).
struct Limits {
    double E1 = 0.1, E2 = 0.01, E3 = 0.0001;
};

// 1 when R > E1, 2 when E2 < R <= E1, 3 when E3 < R <= E2, else 4.
int ClassByLimits(const Limits &limits, double R);

// "Расчет риска" (Risk_vdClick): every subject's r_class_mr and soc
// cleared, risk_vd rebuilt from the pseudo-objects, each subject with
// pseudo-objects classed by its largest activity risk (4 without any). No
// running flag (Options::running is not used); progress as the other runs,
// no closing text.
Result activityRiskAll(const QSqlDatabase &db, const Options &options, const Limits &limits = {});
// "Пересчитать риск(по видам деятельности)" (N6Click): one subject; no
// progress. Result::handed tells whether the subject had activity rows.
Result activityRiskSubject(const QSqlDatabase &db, int subject, const Options &options, const Limits &limits = {});

// "Расчет рангов" (N16Click): dense ranks by R, L and S within each class
// 1..the number of scale rows, added to the stored Rang of risk_obj, then of
// risk_each_obj. Holds Options::running (AlreadyRunning with
// kRanksAlreadyRunning while it is set); progress "Расчет рангов: N%".
Result ranks(const QSqlDatabase &db, const Options &options);

// The six supervision directions, in the order of table Power and of the
// direction codes of dict_ved_class.
enum Direction { Work, Cust, Pop, Child, Zpp, Epid, DirectionCount };
using Hours = std::array<double, DirectionCount>;

// Table Power's capacities (its first row; empty values and a missing row
// read as 0).
Hours loadPower(const QSqlDatabase &db);

struct PlanOptions {
    int currentYear = 0;  // Y: rows are planned for Y + 1 at the earliest
    Hours capacity{};     // hours per direction for next year (a working copy)
};

// "Планирование": every row's year, then the capacity spent over next
// year's rows in falling R; writes plan and work_h .. epid_h of
// risk_each_obj. Power is not changed. No running flag.
Result plan(const QSqlDatabase &db, const PlanOptions &plan, const Options &options);

// The planned year of a row of class `cls` whose object was last inspected
// in `lastYear` (none: no date), never before Y + 1.
int PlannedYear(int currentYear, qint64 cls, std::optional<int> lastYear);

// One row's charge: the lead directions (code 2) first, then the taking
// part ones (code 1), each charged with `norm` when its capacity holds it
// (the remainder rounded to one decimal, halves to even); a lead direction
// without enough capacity makes the row short, and a short row charges none
// of its taking-part directions. Returns the hours left per direction (0
// for directions not involved or not charged).
struct Charge {
    Hours left{};
    bool shortOfCapacity = false;
};
Charge ChargeRow(Hours &capacity, double norm, const std::array<qint64, DirectionCount> &codes);

// x rounded to one decimal place, halves to even.
double roundTenth(double x);

} // namespace kt::risk
