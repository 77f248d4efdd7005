#pragma once

#include <QString>

// How numbers travel between text fields, log lines and the settings file.
class NumberFormat
{
public:
    // The shortest text that reads back as the same value, with ".0" on whole
    // values: 1.0, 60.0, 2.5, 0.1, 1e+16, 1e-05.
    static QString display(double value);

    // A decimal number typed by the user, independent of the locale: blanks
    // around it are allowed, and so is an exponent. Anything else, "nan" and
    // "inf" included, throws std::invalid_argument with a readable reason.
    static double parse(const QString& text);
};
