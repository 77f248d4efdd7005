// A full-screen window that shows the desktop fixture at the benchmarks'
// watched area, and flips it to its negative at each line read on standard
// input, in one commit: a change of the screen whose moment is known. After
// each flip it prints the wall-clock time at which the new picture was sent
// to the display server, in seconds since the epoch. It prints "ready" once
// the first picture is shown.
#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

double wall_clock_now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class FlipWindow : public QWindow
{
public:
    FlipWindow()
        : _store(this)
        , _image(QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"))
                     .convertToFormat(QImage::Format_RGB32))
    {
    }

    void flip()
    {
        _image.invertPixels();
        _draw();
        std::printf("%.6f\n", wall_clock_now());
        std::fflush(stdout);
    }

protected:
    void exposeEvent(QExposeEvent*) override
    {
        if (!isExposed())
            return;
        _draw();
        if (!_ready) {
            _ready = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }

    void resizeEvent(QResizeEvent*) override { _store.resize(size()); }

private:
    // Drawn and sent at once, not at the next update, so that the time
    // printed is the change's.
    void _draw()
    {
        const QRect whole(QPoint(0, 0), size());
        _store.resize(size());
        _store.beginPaint(whole);
        {
            QPainter painter(_store.paintDevice());
            painter.fillRect(whole, QColor(0x80, 0x80, 0x80));
            painter.drawImage(700, 200, _image);
        }
        _store.endPaint();
        _store.flush(whole);
        // The commit leaves with the next flush of the connection.
        QCoreApplication::processEvents();
    }

    QBackingStore _store;
    QImage _image;
    bool _ready = false;
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    FlipWindow window;
    window.showFullScreen();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n')
                window.flip();
        }
    });
    return application.exec();
}
