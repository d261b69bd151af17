#pragma once

#include <utility>

namespace ombrix {

// Calls an optional event (a std::function that may be empty) with `args`.
template <typename Event, typename... Args> void tell(const Event& event, Args&&... args) {
    if (event)
        event(std::forward<Args>(args)...);
}

} // namespace ombrix
