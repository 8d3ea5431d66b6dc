#pragma once

#include "FailurePolicy.h"

#include <QObject>

#include <type_traits>
#include <utility>

namespace ui {

// connect() for window handlers: the handler runs inside ui::guarded, so a
// failure goes to the failure policy instead of unwinding into Qt's event
// loop. The handler takes the signal's arguments, or none.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection connectGuarded(const Sender* sender, Signal signal, const QObject* context,
                                       Handler handler) {
    return QObject::connect(sender, signal, context,
                            [handler = std::move(handler)](auto&&... args) mutable {
                                guarded([&] {
                                    if constexpr (std::is_invocable_v<Handler&, decltype(args)...>)
                                        handler(std::forward<decltype(args)>(args)...);
                                    else
                                        handler();
                                });
                            });
}

} // namespace ui
