/*
 * Gives a JSON value's type the name used in arg_from_json's reason texts; signed and unsigned
 * integers share one name, as both are accepted as integers.
 */
#include "app/params.hpp"

namespace tv {

const char* json_type_name(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace tv
