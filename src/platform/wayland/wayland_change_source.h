#pragma once

#include "platform/change_source.h"

#include <QRect>

#include <memory>
#include <mutex>
#include <optional>

class PipeWireFrameStream;
class WaylandScreencast;

// Changes as the screen cast's frames bring them: the compositor sends a
// frame only when the screen changed, with the parts that changed, so a frame
// whose damage touches the watched area is a change there. A stream that ends
// breaks the source down with its reason.
class WaylandChangeSource : public ChangeSource
{
public:
    explicit WaylandChangeSource(std::shared_ptr<WaylandScreencast> screencast);
    ~WaylandChangeSource() override;

    WaylandChangeSource(const WaylandChangeSource&) = delete;
    WaylandChangeSource& operator=(const WaylandChangeSource&) = delete;

    bool watch(const QRect& area, Listener on_change) override;
    void unwatch() override;
    Changes take_changes() override;
    bool is_live() const override;
    QString failure() const override;

private:
    void _handle(bool ended, const QString& reason, const QSize& size, const std::vector<QRect>& damage);

    std::shared_ptr<WaylandScreencast> _screencast;
    // Held by the first watch() while it opens the stream.
    std::mutex _open_lock;
    // Under _open_lock; set once.
    int _stream_listener = 0;

    mutable std::mutex _lock;
    // Under _lock. Set once, by the first watch(), and held: a stream that
    // ended goes when the last source that saw it does.
    std::shared_ptr<PipeWireFrameStream> _stream;
    bool _watching = false;
    bool _broken = false;
    QString _failure;
    QRect _area;
    std::optional<QRect> _output;
    Listener _listener;
    Changes _changes;
};
