/*
 * Converts doubles to text and back without consulting the locale. display takes the shortest
 * digits from std::to_chars and places the decimal point itself; parse trims the text, lets
 * std::from_chars read it and rejects whatever does not yield one finite number. Neither keeps any
 * state between calls.
 */
#include "utils/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

QString NumberFormat::display(double value)
{
    // NaN and infinity have no mantissa and exponent for the steps below to take apart.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    // Shortest round-trip digits, then laid out the way Python's repr does,
    // which is the form the settings file has always used.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);
    const auto e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(scientific.substr(e + 1));
    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    // With the point removed, 60.0 leaves the digits 6 and exponent 1, and 2.5 leaves 25 and
    // exponent 0.
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    std::string text;
    if (exponent < -4 || exponent >= 16) {
        text = digits.substr(0, 1);
        if (digits.size() > 1)
            text += "." + digits.substr(1);
        char exponent_text[16];
        std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        text += exponent_text;
    } else if (exponent < 0) {
        // 0.00025 has the digits 25 and exponent -4, so three zeros go in front of them.
        text = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        // 60.0 needs exponent + 1 = 2 digits before the point but has one, so one zero is added.
        text = digits + std::string(size_t(exponent) + 1 - digits.size(), '0') + ".0";
    } else {
        text = digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
    }
    return QString::fromStdString((negative ? "-" : "") + text);
}

double NumberFormat::parse(const QString& text)
{
    const std::string raw = text.toStdString();
    const std::string trimmed = text.trimmed().toStdString();
    const std::invalid_argument failure("could not convert '" + raw + "' to a number");
    if (trimmed.empty())
        throw failure;

    // from_chars rejects a leading '+', which a user may type.
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    // "+-5" keeps its plus and so fails, instead of being read as -5.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        throw std::invalid_argument("'" + raw + "' is out of range");
    // from_chars stops at the first character it cannot use, so "1.5x" is caught by the end check;
    // it accepts "nan" and "inf", which isfinite turns away.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        throw failure;
    return value;
}
