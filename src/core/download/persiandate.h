#pragma once

#include <QString>

namespace ombrix {

// Turns a Gregorian date into a Persian (solar) calendar date in place, by the
// program's fixed arithmetic (no calendar table); the same formulas serve
// every year.
void convertdate(int& year, int& month, int& day);

// The date column of the download page: a listing date "YYYY-MM-DD" as
// "PY/PM/PD" with months and days below 10 written with a leading 0.
QString persianDateText(int year, int month, int day);

} // namespace ombrix
