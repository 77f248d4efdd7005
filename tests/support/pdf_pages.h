#pragma once

#include <QImage>
#include <QList>
#include <QString>

// The pages of a PDF file as a reader draws them: poppler's pdftoppm at
// (nearly) 72 dots an inch, so that a page of w x h points gives a w x h
// picture.
class PdfPages
{
public:
    static bool available();
    // The pages in order; empty when pdftoppm failed, with its output in error.
    static QList<QImage> render(const QString& pdf, QString* error = nullptr);
    // The share of pixels in which some channel differs by more than tolerance.
    static double differing_share(const QImage& a, const QImage& b, int tolerance);
};
