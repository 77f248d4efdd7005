#include <QImageReader>
#include <QtTest>

#include <cstdlib>

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The icons a window carries in _NET_WM_ICON, by size: each is its width,
// its height and then one ARGB word a pixel, row by row.
QMap<int, QImage> window_icons(const QString& window)
{
    // -len: the default cuts the property off in the middle of its icons.
    const QString output = run("xprop", { "-id", window, "-len", "1000000", "-notype", "32c", "_NET_WM_ICON" });
    const int equals = output.indexOf('=');
    QMap<int, QImage> icons;
    if (equals < 0)
        return icons;
    QList<quint32> words;
    for (const QString& word : output.mid(equals + 1).split(',', Qt::SkipEmptyParts))
        words << word.trimmed().toUInt();
    qsizetype at = 0;
    while (at + 2 <= words.size()) {
        const int width = int(words[at]);
        const int height = int(words[at + 1]);
        at += 2;
        if (width <= 0 || height <= 0 || at + qsizetype(width) * height > words.size())
            break;
        QImage icon(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                icon.setPixel(x, y, words[at++]);
        icons.insert(width, icon);
    }
    return icons;
}

// Largest difference of a colour channel, or of the opacity, between two
// images of one size; colours count only where a pixel is not clear.
int largest_difference(const QImage& one, const QImage& other)
{
    int largest = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y);
            const QRgb b = other.pixel(x, y);
            largest = std::max(largest, std::abs(qAlpha(a) - qAlpha(b)));
            if (qAlpha(a) > 16 && qAlpha(b) > 16)
                largest = std::max({ largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                    std::abs(qBlue(a) - qBlue(b)) });
        }
    return largest;
}

} // namespace

// The real executable as a desktop sees it.
class TestDesktopIntegration : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;

private Q_SLOTS:
    void window_carries_the_project_icon()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", _dir.path());
        environment.insert("XDG_DATA_HOME", _dir.filePath("data"));
        QProcess application;
        application.setProcessEnvironment(environment);
        application.start(TARNWICK_BINARY, {});
        QVERIFY(application.waitForStarted());

        QString window;
        QVERIFY(QTest::qWaitFor(
            [&] {
                window = run("xdotool",
                    { "search", "--all", "--pid", QString::number(application.processId()), "--name",
                        "^Tarnwick Mac$" })
                             .section('\n', 0, 0)
                             .trimmed();
                return !window.isEmpty();
            },
            10000));
        QMap<int, QImage> icons;
        QVERIFY(QTest::qWaitFor([&] { return !(icons = window_icons(window)).isEmpty(); }, 5000));
        application.terminate();
        application.waitForFinished();

        QVERIFY2(icons.contains(64), qPrintable(QString::number(icons.size())));
        QImageReader reader(QStringLiteral(TARNWICK_DATA_DIR "/tarnwick.svg"));
        reader.setScaledSize(QSize(64, 64));
        const QImage expected = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!expected.isNull(), qPrintable(reader.errorString()));
        // Rendered by the same renderer, and only rounded on the way
        // through premultiplied pixels.
        QVERIFY2(largest_difference(icons.value(64), expected) <= 3,
            qPrintable(QString::number(largest_difference(icons.value(64), expected))));
    }
};

QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "test_desktop_integration.moc"
