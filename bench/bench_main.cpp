#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

// Benchmarks run under an X server with a real desktop screenshot shown at
// the top-left corner, so that grabs and encodes see real content.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    std::unique_ptr<QCoreApplication> application;
    std::unique_ptr<QLabel> desktop;
    if (qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        application = std::make_unique<QApplication>(argc, argv);
        const QImage image(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"));
        if (image.isNull())
            std::fprintf(stderr, "cannot read the desktop fixture\n");
        desktop
            = std::make_unique<QLabel>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        desktop->setPixmap(QPixmap::fromImage(image));
        desktop->setGeometry(0, 0, image.width(), image.height());
        desktop->show();
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        // The Wayland benchmarks start a desktop of their own, whose session
        // bus must be the first this process uses: they run without DISPLAY.
        application = std::make_unique<QCoreApplication>(argc, argv);
        std::fprintf(stderr, "DISPLAY is not set: the X11 screen benchmarks will be skipped\n");
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
