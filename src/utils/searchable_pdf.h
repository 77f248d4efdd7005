#pragma once

#include <QString>

#include <memory>

namespace tesseract {
class TessPDFRenderer;
}
class TextRecognizer;

// A PDF whose pages hold each picture as its file stores it, losslessly, and
// the words read in it as invisible text over them, where any PDF viewer,
// pdftotext and a search find them: Tesseract's own PDF renderer, which
// copies a PNG's compressed rows as they are. A page is the picture's size, a
// pixel a point, as PdfDocument makes it. The file is written under a
// temporary name in the same folder and renamed into place by commit(), so
// that a failed or abandoned export leaves nothing behind and never spoils an
// earlier file.
class SearchablePdf
{
public:
    // Throws std::runtime_error with the reason when the file cannot be
    // started.
    explicit SearchablePdf(const QString& path);
    // Removes the temporary file unless commit() succeeded.
    ~SearchablePdf();
    SearchablePdf(const SearchablePdf&) = delete;
    SearchablePdf& operator=(const SearchablePdf&) = delete;

    // Adds the picture the recognizer read last as the next page; throws
    // std::runtime_error when it cannot be written.
    void add_page(TextRecognizer& recognizer);
    int pages() const { return _pages; }
    // Finishes the file and puts it in place; throws std::runtime_error when
    // it cannot be written in full.
    void commit();

private:
    QString _path;
    // The temporary file, as the renderer names it: its base and ".pdf".
    QString _base;
    std::unique_ptr<tesseract::TessPDFRenderer> _renderer;
    int _pages = 0;
    bool _committed = false;
};
