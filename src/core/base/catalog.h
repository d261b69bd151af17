#pragma once

#include "core/base/messages.h"

#include <QString>

namespace ombrix {

// Languages of the message catalog, as stored in [3] "lan".
enum Language : int { Persian = 1, English = 2, Arabic = 3 };

// Highest message number of the catalog (the same in every language).
inline constexpr int kLastMessage = 126;

// Text of `message` in language `ln`. A language outside 1 to 3, or a number
// outside the catalog, gives the empty text.
QString language(int ln, Msg message);

} // namespace ombrix
