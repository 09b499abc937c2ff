// The display backends this build offers, by name: the one table that says which exist,
// which is the default and how each is opened. A new backend is one file and one row.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "display/display.h"

namespace keelson::platform {

struct DisplayBackend {
  const char* name;  // the KEELSON_DISPLAY value
  // Opens the backend; null with `error` set to the reason when it cannot.
  std::unique_ptr<Display> (*open)(std::string* error);
  // Opens the backend where it is usable here without being asked for; null, with no
  // message, where it is not. The default is the first row, in table order, that opens.
  std::unique_ptr<Display> (*openByDefault)();
};

// Every backend, in the order the default is looked for.
std::span<const DisplayBackend> displayBackends();

// "memory" or "memory, x11": the names, for messages.
std::string displayBackendNames();

// The backend an unset KEELSON_DISPLAY falls back to where no other opens by default (the
// table's last row): the one whose failure ends a run that named none.
std::string_view fallbackDisplayBackend();

// The backend named by `name` (empty: the default), or null with `error` set to a message
// naming the unknown backend and the available ones, or the reason it could not be opened.
std::unique_ptr<Display> openDisplay(std::string_view name, std::string* error);

// Whether the drawing library is recent enough for the display backends; false with the
// reason otherwise.
bool drawingLibraryUsable(std::string* reason);

// The version text of the drawing library the backends run on ("0.42.2").
std::string drawingLibraryVersion();

}  // namespace keelson::platform
