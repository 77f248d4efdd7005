#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tesseract {
class TessBaseAPI;
class TessResultRenderer;
}

// Reads the words of a screenshot with the Tesseract library, one picture at
// a time. Slides are hard for it as they are: small light-on-dark bars,
// coloured boxes and thin fonts. The picture is prepared first, each step
// measured on slide pages by bench/ocr_check.cpp. An object belongs to one
// thread at a time; threads that read at once each have their own.
class TextRecognizer
{
public:
    // How a picture is prepared before Tesseract reads it; the defaults are
    // what the measurements chose.
    struct Preparation
    {
        // Tesseract reads the colours as they are, with none of the steps
        // below, as its own program does.
        bool as_is = false;
        // Each pixel becomes scale x scale: Tesseract misreads letters a
        // dozen pixels high, as a screen shows navigation bars and footers.
        // 0 picks by the picture's size.
        int scale = 0;
        // Light text on a dark bar or box is turned dark on light, as
        // Tesseract's layout analysis takes a dark area for a picture.
        bool invert_dark_areas = true;
        // Tesseract's page segmentation mode: 3 finds columns and blocks, 11
        // (sparse text) reads every bit of text it finds in no order, which
        // found fewer words on slides.
        int segmentation = 3;
    };

    // The folder of Tesseract's language data.
    static QString data_folder();
    // The languages whose data is installed, as Tesseract names them (eng,
    // deu, chi_sim, ...), sorted; empty when it has none.
    static QStringList installed_languages();
    // The language of a locale (as QLocale names it: de_DE, pt_BR, C) when
    // installed holds it; English otherwise.
    static QString default_language(const QStringList& installed, const QString& locale_name);
    // The Debian package that installs a language's data.
    static QString package_of(const QString& language);
    // The scale that Preparation's 0 picks for a picture of this size: a
    // large screen shows its small text with pixels enough already.
    static int scale_for(int width, int height);

    // language is one of Tesseract's names, or several joined by '+'.
    // Throws std::runtime_error with a sentence for the user when one is not
    // installed.
    TextRecognizer(const QString& language, const Preparation& preparation);
    explicit TextRecognizer(const QString& language);
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // The text of the picture at path, a line of text a line, with blank
    // lines between blocks; nothing when cancelled returned true meanwhile,
    // which Tesseract asks now and then as it reads. Throws
    // std::runtime_error when the picture cannot be read.
    std::optional<QString> read(const QString& picture, const std::function<bool()>& cancelled = {});
    // Adds the picture last read, as its file stores it, with its words, to
    // renderer. Returns false when the renderer fails, or when the last
    // reading was cancelled or failed.
    bool render(tesseract::TessResultRenderer& renderer);

private:
    class Picture;

    const Preparation _preparation;
    std::unique_ptr<tesseract::TessBaseAPI> _api;
    // The file the renderer copies the last picture from.
    std::unique_ptr<Picture> _picture;
};
