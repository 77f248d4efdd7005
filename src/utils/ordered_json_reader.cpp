/*
 * Builds an ordered_json document from the events nlohmann's SAX parser fires while read runs.
 * Each value goes through _put, which places it at the document root, at the end of the innermost
 * open array, or in the object member that key last chose. _start pushes a new container on the
 * stack of open values; the end handlers pop it, and end_object first moves the gathered members
 * into the document. A handler that returns false ends the parse, and read then drops what was
 * built.
 */
#include "utils/ordered_json_reader.h"

#include <algorithm>
#include <utility>

namespace {

// Up to this many members a search is cheaper than a table of names.
constexpr std::size_t members_searched = 16;

} // namespace

OrderedJsonReader::OrderedJsonReader(std::size_t max_depth)
    : _max_depth(max_depth)
{
}

OrderedJsonReader::Outcome OrderedJsonReader::read(const char* begin, const char* end)
{
    _document = Json();
    _open_values.clear();
    _outcome = Outcome::read;
    _error_position = 0;
    _error_line = 0;
    _error_column = 0;

    const bool whole = Json::sax_parse(begin, end, this, Json::input_format_t::json, true, false);
    _open_values.clear();
    if (whole)
        return Outcome::read;
    _document = Json();
    // parse_error records only a position, so an outcome still at read here means the text was
    // invalid. too_deep, set by _start, is kept, and line and column then stay 0.
    if (_outcome == Outcome::read)
        _outcome = Outcome::invalid;
    if (_outcome == Outcome::invalid) {
        // The parser counts the bytes read up to and including the one it
        // stopped at, and the end of the text as one more: the column, as
        // nlohmann's own messages give it, counts the same way.
        const std::size_t size = std::size_t(end - begin);
        std::size_t line_start = 0;
        _error_line = 1;
        for (std::size_t i = 0; i < std::min(_error_position, size); ++i) {
            if (begin[i] == '\n') {
                ++_error_line;
                line_start = i + 1;
            }
        }
        _error_column = int(std::max<std::size_t>(_error_position - std::min(line_start, _error_position), 1));
    }
    return _outcome;
}

OrderedJsonReader::Json OrderedJsonReader::take_document()
{
    return std::exchange(_document, Json());
}

OrderedJsonReader::Json* OrderedJsonReader::_put(Json value)
{
    if (_open_values.empty()) {
        _document = std::move(value);
        return &_document;
    }
    Open& top = _open_values.back();
    if (top.value->is_array()) {
        Json::array_t& array = top.value->get_ref<Json::array_t&>();
        array.push_back(std::move(value));
        return &array.back();
    }
    Json& member = top.members[top.member].second;
    // A repeated name leads back to its first slot, so the later value replaces the earlier one
    // whole; two objects are not merged.
    member = std::move(value);
    return &member;
}

bool OrderedJsonReader::_start(Json::value_t type)
{
    // Checked before anything is stored: with a limit of 2, [[1]] is read, and a third opening
    // bracket inside it stops the parse.
    if (_open_values.size() >= _max_depth) {
        _outcome = Outcome::too_deep;
        return false;
    }
    Json* value = _put(Json(type));
    _open_values.emplace_back();
    _open_values.back().value = value;
    return true;
}

std::size_t OrderedJsonReader::_member_position(Open& object, const std::string& name)
{
    const auto& members = object.members;
    if (object.positions.empty()) {
        if (members.size() <= members_searched) {
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == name)
                    return i;
            return members.size();
        }
        object.positions.reserve(members.size() * 2);
        for (std::size_t i = 0; i < members.size(); ++i)
            object.positions.emplace(members[i].first, i);
    }
    const auto found = object.positions.find(name);
    if (found != object.positions.end())
        return found->second;
    // The name is entered with the index it is about to get, so the caller must append the member
    // at once for table and list to agree.
    object.positions.emplace(name, members.size());
    return members.size();
}

bool OrderedJsonReader::key(Json::string_t& name)
{
    Open& object = _open_values.back();
    object.member = _member_position(object, name);
    if (object.member == object.members.size())
        object.members.emplace_back(std::move(name), nullptr);
    return true;
}

bool OrderedJsonReader::null()
{
    _put(nullptr);
    return true;
}

bool OrderedJsonReader::boolean(bool value)
{
    _put(value);
    return true;
}

bool OrderedJsonReader::number_integer(Json::number_integer_t value)
{
    _put(value);
    return true;
}

bool OrderedJsonReader::number_unsigned(Json::number_unsigned_t value)
{
    _put(value);
    return true;
}

bool OrderedJsonReader::number_float(Json::number_float_t value, const Json::string_t&)
{
    _put(value);
    return true;
}

bool OrderedJsonReader::string(Json::string_t& value)
{
    _put(std::move(value));
    return true;
}

bool OrderedJsonReader::binary(Json::binary_t& value)
{
    // JSON text has no binary values; the parser's interface requires the handler all the same.
    _put(Json::binary(std::move(value)));
    return true;
}

bool OrderedJsonReader::start_object(std::size_t)
{
    return _start(Json::value_t::object);
}

bool OrderedJsonReader::end_object()
{
    Open& object = _open_values.back();
    Json::object_t::Container& members = object.value->get_ref<Json::object_t&>();
    // Names are already unique here, so members are appended without a search. Reserving first
    // keeps the container from growing, and so from copying values already moved in.
    members.reserve(object.members.size());
    for (auto& [name, value] : object.members)
        members.emplace_back(std::move(name), std::move(value));
    _open_values.pop_back();
    return true;
}

bool OrderedJsonReader::start_array(std::size_t)
{
    return _start(Json::value_t::array);
}

bool OrderedJsonReader::end_array()
{
    _open_values.pop_back();
    return true;
}

bool OrderedJsonReader::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&)
{
    _error_position = position;
    return false;
}
