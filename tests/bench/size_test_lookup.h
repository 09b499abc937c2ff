// The catalogue's per-size test by name, for the tests that run or inspect one test.
#pragma once

#include <string_view>

#include "bench/catalogue.h"

namespace keelson {

// The per-size test of that name, or null.
inline const SizeTest* findSizeTest(std::string_view name) {
  for (const SizeTest& test : sizeTests()) {
    if (name == test.name) return &test;
  }
  return nullptr;
}

}  // namespace keelson
