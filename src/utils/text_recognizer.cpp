#include "utils/text_recognizer.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryFile>

#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/renderer.h>

#include <algorithm>
#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

std::runtime_error failure(const QString& reason)
{
    return std::runtime_error(reason.toStdString());
}

struct PixDeleter
{
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPointer = std::unique_ptr<Pix, PixDeleter>;

struct BoxaDeleter
{
    void operator()(Boxa* boxes) const { boxaDestroy(&boxes); }
};

// Tesseract and Leptonica print their remarks on standard error, which
// belongs to the command line's own messages and to the paths it prints.
// Both settings are the whole process's: they are made once, before any
// thread reads.
void quiet(tesseract::TessBaseAPI& api)
{
    static std::once_flag once;
    std::call_once(once, [&api] {
        setMsgSeverity(L_SEVERITY_NONE);
        api.SetVariable("debug_file", "/dev/null");
    });
}

// An area at least this large, in pixels at the picture's own scale, and
// mostly dark, is a bar or a box behind text rather than a letter: the
// thickest strokes of a bold title are narrower, and a letter's box is
// mostly paper.
constexpr int dark_area_width = 40;
constexpr int dark_area_height = 16;
constexpr double dark_area_fill = 0.6;
// Below this grey level (of 255) a pixel is dark.
constexpr int dark_level = 128;

// The commonest grey in box, which in an area behind text is its ground.
int ground_of(Pix* grey, Box* box)
{
    Numa* histogram = pixGetGrayHistogramInRect(grey, box, 1);
    l_float32 most = 0.0f;
    l_int32 level = 255;
    if (histogram)
        numaGetMax(histogram, &most, &level);
    numaDestroy(&histogram);
    return level;
}

// Light on dark becomes dark on light wherever an area is dark, and its
// ground, once inverted, is brought to white: Tesseract takes a dark area,
// and a grey one, for a picture and reads no text in it.
PixPointer invert_dark_areas(Pix* grey)
{
    PixPointer dark(pixThresholdToBinary(grey, dark_level));
    if (!dark)
        return nullptr;
    std::unique_ptr<Boxa, BoxaDeleter> areas(pixConnCompBB(dark.get(), 8));
    if (!areas)
        return nullptr;
    PixPointer mask(pixCreate(pixGetWidth(grey), pixGetHeight(grey), 1));
    std::vector<Box*> chosen;
    const int count = boxaGetCount(areas.get());
    for (int index = 0; index < count; ++index) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxaGetBoxGeometry(areas.get(), index, &x, &y, &w, &h);
        if (w < dark_area_width || h < dark_area_height)
            continue;
        Box* box = boxaGetBox(areas.get(), index, L_CLONE);
        l_int32 pixels = 0;
        pixCountPixelsInRect(dark.get(), box, &pixels, nullptr);
        if (double(pixels) >= dark_area_fill * double(w) * double(h)) {
            pixSetInRect(mask.get(), box);
            chosen.push_back(box);
        } else {
            boxDestroy(&box);
        }
    }
    PixPointer result(pixCopy(nullptr, grey));
    if (chosen.empty())
        return result;
    PixPointer inverted(pixInvert(nullptr, grey));
    pixCombineMasked(result.get(), inverted.get(), mask.get());
    const l_int32 words_a_line = pixGetWpl(result.get());
    l_uint32* const data = pixGetData(result.get());
    for (Box* box : chosen) {
        const int ground = ground_of(result.get(), box);
        if (ground > 0 && ground < 255) {
            l_int32 x = 0, y = 0, w = 0, h = 0;
            boxGetGeometry(box, &x, &y, &w, &h);
            for (int row = y; row < y + h; ++row) {
                l_uint32* const line = data + std::ptrdiff_t(row) * words_a_line;
                for (int column = x; column < x + w; ++column) {
                    const int level = std::min(255, GET_DATA_BYTE(line, column) * 255 / ground);
                    SET_DATA_BYTE(line, column, level);
                }
            }
        }
        boxDestroy(&box);
    }
    return result;
}

// Tesseract's own threads (OpenMP's, in Debian's build) would share the
// cores with the threads that read a page each, and lose more to waiting on
// one another than they gain: on two cores a page took twice as long. With
// no active level of parallel regions allowed, a region runs on the thread
// that meets it. The setting is the calling thread's own. Looked up at run
// time, as the library that brings it is Tesseract's to choose, if any.
void keep_tesseract_on_this_thread()
{
    using Setter = void (*)(int);
    static const auto set_levels = reinterpret_cast<Setter>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set_levels)
        set_levels(0);
}

} // namespace

// The picture as the renderer copies it into a PDF: the file itself when
// Leptonica passes its compressed rows through unchanged, otherwise a copy
// in 8-bit RGB, over white where it was transparent. Leptonica would
// otherwise encode the prepared picture Tesseract read in its place.
class TextRecognizer::Picture
{
public:
    explicit Picture(const QString& path, Pix* original)
        : _path(path)
    {
        l_int32 width = 0, height = 0, depth = 0, samples = 0, mapped = 0, interlaced = 0;
        const QByteArray name = QFile::encodeName(path);
        const bool png = readHeaderPng(name.constData(), &width, &height, &depth, &samples, &mapped) == 0
            && isPngInterlaced(name.constData(), &interlaced) == 0;
        if (png && depth == 8 && (samples == 1 || samples == 3) && !interlaced)
            return;
        PixPointer opaque(pixRemoveAlpha(original));
        PixPointer rgb(opaque ? pixConvertTo32(opaque.get()) : nullptr);
        if (!rgb)
            throw failure(QStringLiteral("cannot read %1: Leptonica cannot convert it").arg(path));
        pixSetSpp(rgb.get(), 3);
        _copy = std::make_unique<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("tarnwick-page-XXXXXX.png")));
        if (!_copy->open())
            throw failure(QStringLiteral("cannot copy %1: %2").arg(path, _copy->errorString()));
        _copy->close();
        if (pixWrite(QFile::encodeName(_copy->fileName()).constData(), rgb.get(), IFF_PNG) != 0)
            throw failure(QStringLiteral("cannot copy %1 to %2").arg(path, _copy->fileName()));
        _path = _copy->fileName();
    }

    const QString& path() const { return _path; }

private:
    QString _path;
    std::unique_ptr<QTemporaryFile> _copy;
};

QString TextRecognizer::data_folder()
{
    tesseract::TessBaseAPI api;
    quiet(api);
    // Init with no language would load English; this asks for none, so
    // that the folder is found without loading anything.
    api.Init(nullptr, "-");
    return QFile::decodeName(api.GetDatapath());
}

QStringList TextRecognizer::installed_languages()
{
    tesseract::TessBaseAPI api;
    quiet(api);
    api.Init(nullptr, "-");
    std::vector<std::string> names;
    api.GetAvailableLanguagesAsVector(&names);
    QStringList languages;
    for (const std::string& name : names)
        // The data that detects a page's orientation reads no text.
        if (name != "osd")
            languages.append(QString::fromStdString(name));
    languages.sort();
    return languages;
}

QString TextRecognizer::default_language(const QStringList& installed, const QString& locale_name)
{
    const QLocale locale(locale_name);
    QString language;
    if (locale.language() == QLocale::Chinese)
        language = locale.script() == QLocale::TraditionalChineseScript
                || (locale.script() == QLocale::AnyScript
                    && (locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong))
            ? QStringLiteral("chi_tra")
            : QStringLiteral("chi_sim");
    else if (locale.language() == QLocale::NorwegianBokmal)
        language = QStringLiteral("nor");
    else if (locale.language() != QLocale::C)
        // Tesseract names languages by ISO 639-2, in its terminology form
        // (deu, fra, ces) where the two differ.
        language = QLocale::languageToCode(locale.language(), QLocale::ISO639Part2T);
    if (!language.isEmpty() && installed.contains(language))
        return language;
    return QStringLiteral("eng");
}

QString TextRecognizer::package_of(const QString& language)
{
    return QStringLiteral("tesseract-ocr-") + language.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

int TextRecognizer::scale_for(int width, int height)
{
    const int side = std::max(width, height);
    return side <= 900 ? 3 : side <= 1700 ? 2 : 1;
}

TextRecognizer::TextRecognizer(const QString& language, const Preparation& preparation)
    : _preparation(preparation)
    , _api(std::make_unique<tesseract::TessBaseAPI>())
{
    quiet(*_api);
    const QStringList installed = installed_languages();
    for (const QString& part : language.split(QLatin1Char('+'))) {
        if (!installed.contains(part))
            throw failure(QStringLiteral("The language pack for %1 is not installed (Debian's package %2)")
                              .arg(part.isEmpty() ? QStringLiteral("\"\"") : part, package_of(part)));
    }
    if (_api->Init(nullptr, language.toUtf8().constData(), tesseract::OEM_DEFAULT) != 0)
        throw failure(QStringLiteral("Tesseract cannot load the language pack for %1").arg(language));
    _api->SetPageSegMode(tesseract::PageSegMode(_preparation.segmentation));
}

TextRecognizer::TextRecognizer(const QString& language)
    : TextRecognizer(language, Preparation())
{
}

TextRecognizer::~TextRecognizer() = default;

std::optional<QString> TextRecognizer::read(const QString& picture, const std::function<bool()>& cancelled)
{
    _picture.reset();
    PixPointer original(pixRead(QFile::encodeName(picture).constData()));
    if (!original)
        throw failure(QStringLiteral("cannot read %1: it is no picture Leptonica reads").arg(picture));
    auto copied = std::make_unique<Picture>(picture, original.get());

    int scale = 1;
    PixPointer prepared;
    if (_preparation.as_is) {
        prepared.reset(pixClone(original.get()));
    } else {
        PixPointer opaque(pixRemoveAlpha(original.get()));
        PixPointer grey(opaque ? pixConvertTo8(opaque.get(), 0) : nullptr);
        if (grey && _preparation.invert_dark_areas)
            grey = invert_dark_areas(grey.get());
        scale = _preparation.scale > 0 ? _preparation.scale
                                       : scale_for(pixGetWidth(original.get()), pixGetHeight(original.get()));
        if (grey && scale > 1)
            grey.reset(pixScale(grey.get(), float(scale), float(scale)));
        prepared = std::move(grey);
    }
    if (!prepared)
        throw failure(QStringLiteral("cannot read %1: out of memory").arg(picture));

    // Tesseract's renderer encodes a picture that says it came from a PNG
    // file again from its pixels, which here are the prepared ones; any other
    // it copies from the file named below.
    pixSetInputFormat(prepared.get(), IFF_UNKNOWN);
    keep_tesseract_on_this_thread();
    _api->SetImage(prepared.get());
    // A point a pixel of the picture, as in the PDF: the renderer makes a
    // page of the prepared picture's size at this resolution.
    _api->SetSourceResolution(72 * scale);
    _api->SetInputName(QFile::encodeName(copied->path()).constData());
    tesseract::ETEXT_DESC monitor;
    if (cancelled) {
        monitor.cancel = [](void* function, int) { return (*static_cast<const std::function<bool()>*>(function))(); };
        monitor.cancel_this = const_cast<std::function<bool()>*>(&cancelled);
    }
    const int status = _api->Recognize(&monitor);
    if (cancelled && cancelled())
        return std::nullopt;
    if (status != 0)
        throw failure(QStringLiteral("Tesseract cannot read %1").arg(picture));
    const std::unique_ptr<char[]> text(_api->GetUTF8Text());
    _picture = std::move(copied);
    return text ? QString::fromUtf8(text.get()) : QString();
}

bool TextRecognizer::render(tesseract::TessResultRenderer& renderer)
{
    return _picture && renderer.AddImage(_api.get());
}
