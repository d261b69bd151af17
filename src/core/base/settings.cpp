#include "core/base/settings.h"

namespace ombrix {

int Settings::doneOrZero() const {
    bool number = false;
    const int value = read("1", "done").trimmed().toInt(&number);
    return number ? value : 0;
}

} // namespace ombrix
