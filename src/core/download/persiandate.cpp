/*
 * Converts Gregorian dates to Persian ones by integer arithmetic alone and writes them as
 * slash-separated text.
 */
#include "core/download/persiandate.h"

namespace ombrix {

void convertdate(int& year, int& month, int& day) {
    const int Y = year, M = month, D = day;
    const int MD = 100 * M + D;
    // L is 1 from 29 February of a year divisible by 4 through 20 March of the next, which moves
    // the day on by one; K marks only the part in that next year.
    const int L = ((Y % 4 == 0 && MD > 228) || (Y % 4 == 1 && MD < 321)) ? 1 : 0;
    const int K = (Y % 4 == 1 && MD < 321) ? 1 : 0;
    const int PY = MD <= 320 - L + K ? Y - 622 : Y - 621;
    int PM = 0;
    int PD = 0;
    if (M == 1 || M == 4) {
        const int q = D / (21 - L);
        PM = q + ((M + 9) % 12);
        PD = D + L + 10 + (M / 4) - q * ((M / 4) + 30);
    } else if (M == 2 || M == 3) {
        const int q1 = D / (20 - L);
        const int q2 = D / (21 - L + K);
        PM = q1 * (3 - M) + M + 9 - 11 * q2 * (M - 2);
        PD = D + L + 9 + (M % 3) + q1 * (3 - M) * (K - L - 30) - 29 * q2 * (M - 2);
    } else {
        const int v = (M / 7) + 22 - L - (M / 11);
        // q becomes 1 once the day reaches v, the start of the next Persian month: 2024-06-11 has
        // L 1, v 21 and q 0, giving 1403/03/22.
        const int q = D / v;
        PM = q + M - 3;
        PD = D + 10 + L - (M / 7) - (M / 10) + (M / 11) - q * (31 - (M / 10));
    }
    year = PY;
    month = PM;
    day = PD;
}

QString persianDateText(int year, int month, int day) {
    convertdate(year, month, day);
    auto part = [](int n) {
        return (n < 10 ? QStringLiteral("/0") : QStringLiteral("/")) + QString::number(n);
    };
    return QString::number(year) + part(month) + part(day);
}

} // namespace ombrix
