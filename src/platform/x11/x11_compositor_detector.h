#pragma once

#include "platform/compositor_detector.h"

#include <functional>
#include <memory>

class X11Connection;

// Asks the X server who owns the compositing manager's selection.
class X11CompositorDetector : public CompositorDetector
{
public:
    // The connection to ask on, which the grabbers may share; it may throw
    // when the display cannot be opened, and the answer is then no.
    using ConnectionSource = std::function<std::shared_ptr<X11Connection>()>;

    explicit X11CompositorDetector(ConnectionSource connection);

    bool is_compositing() const override;

private:
    ConnectionSource _connection;
};
