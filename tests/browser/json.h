// A small JSON reader for the tests: the browser's protocol messages and the exports of
// keelson-compare.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace keelson::testing {

struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::map<std::string, Json> object;

  bool isNull() const { return type == Type::Null; }
  // The member, or a null value when there is none (or this is no object).
  const Json& operator[](const std::string& key) const;
  const Json& operator[](std::size_t index) const;
};

// Throws std::runtime_error with the offset of the first byte that does not fit.
Json parseJson(std::string_view text);

}  // namespace keelson::testing
