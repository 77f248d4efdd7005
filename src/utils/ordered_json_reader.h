#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Reads JSON text into an ordered_json in time linear in the text.
// ordered_json::parse stores each member by searching all the members before
// it, so an object of n members takes n² steps; this reader appends instead,
// and finds a name given twice through a table once an object has more than a
// few members. The result is the one ordered_json::parse gives: members in
// file order, and a name given twice keeps its first place and takes its last
// value. Nesting deeper than max_depth stops the read, so that nothing built
// from it can exhaust the stack in the copies, comparisons and dumps that
// recurse through a document.
class OrderedJsonReader
{
public:
    using Json = nlohmann::ordered_json;

    enum class Outcome { read, invalid, too_deep };

    explicit OrderedJsonReader(std::size_t max_depth);

    // One JSON text, blanks around it allowed.
    Outcome read(const char* begin, const char* end);
    // What the last read built; null unless it read a whole text.
    Json take_document();
    // Where an invalid text went wrong: 1-based line and byte column.
    int error_line() const { return _error_line; }
    int error_column() const { return _error_column; }

    // The events nlohmann's parser hands over (its SAX interface), public
    // because the parser calls them.
    bool null();
    bool boolean(bool value);
    bool number_integer(Json::number_integer_t value);
    bool number_unsigned(Json::number_unsigned_t value);
    bool number_float(Json::number_float_t value, const Json::string_t& text);
    bool string(Json::string_t& value);
    bool binary(Json::binary_t& value);
    bool start_object(std::size_t size);
    bool key(Json::string_t& name);
    bool end_object();
    bool start_array(std::size_t size);
    bool end_array();
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error);

private:
    // An object or array still open. The values it holds keep their
    // addresses while it is open: only the innermost open value grows.
    struct Open
    {
        Json* value = nullptr;
        // An object's members until it closes. ordered_json keeps members as
        // pairs with a const name, which a growing vector copies, whole
        // values and all, rather than moves; these pairs move.
        std::vector<std::pair<std::string, Json>> members;
        // The member the next value goes to.
        std::size_t member = 0;
        // Member positions by name, built once the object is large enough
        // that searching would cost more than the table.
        std::unordered_map<std::string, std::size_t> positions;
    };

    Json* _put(Json value);
    bool _start(Json::value_t type);
    std::size_t _member_position(Open& object, const std::string& name);

    std::size_t _max_depth;
    Json _document;
    std::vector<Open> _open_values;
    Outcome _outcome = Outcome::read;
    std::size_t _error_position = 0;
    int _error_line = 0;
    int _error_column = 0;
};
