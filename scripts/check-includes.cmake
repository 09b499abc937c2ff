# Checks which folders include the headers of the operating system and of the display,
# transfer and parsing libraries:
#   cmake -DKEELSON_ROOT=<repository> -P scripts/check-includes.cmake
# The test command runs it as a CTest test. Every folder of the repository's libraries is
# checked; tests/ and perf/ are not, since they test the layers from outside.
cmake_minimum_required(VERSION 3.20)

# Each rule: what the headers are, the folders allowed to include such headers (a folder's subfolders
# included; a file's path names that file alone), and a regular expression matching the included
# header.
set(rules
  "a display-library|display|^(pixman[^/]*\\.h|xcb/.*|X11/.*|EGL/.*|GLES[0-9]*/.*|KHR/.*)$"
  "an operating-system|system,display|^(unistd|fcntl|spawn|termios|dirent|pthread|poll|dlfcn|pwd|grp|sched|semaphore|syslog|glob|wordexp|netdb|ifaddrs|mntent|utmp|err|getopt|libgen|fnmatch|elf|link|ftw|paths)\\.h$|^(sys|netinet|arpa|net|linux|asm|gnu|bits)/"
  "a PCI-library|system|^pci/"
  "a transfer-library|client|^curl/"
  "an XML-parser|client,server/api|^rapidxml/"
  "a web-server-library|server/http/http_server.cpp|^(httplib|microhttpd)\\.h$"
  "a database-library|server/storage|^(sqlite3|libpq-fe)\\.h$"
  "a TLS-library|server/text,server/storage,client|^openssl/"
  "the HTTP layer's TLS-library|server/http/http_server.cpp|^gnutls/"
)
# Headers of a rule's kind that one more folder may include, each with its reason:
# the what, the folder, the regular expression of those headers.
#   The server's HTTP layer opens the listening socket and closes connections past their
#   deadline (sys/socket.h, unistd.h; netdb.h to resolve the address), counts the processors it
#   may run on for its event threads (sched.h) and writes each log line in one write
#   (unistd.h); its command line takes the stop signals in a thread of its own (pthread.h); its
#   storage checks that the SQLite file is still the one it opened, by device and inode
#   (sys/stat.h), and its listener for key changes waits on its PostgreSQL connection's socket
#   (poll.h). It is a program of its own beside keelson; nothing of it reaches the
#   benchmark's libraries.
set(exceptions
  "an operating-system|server/http/http_server.cpp|^(sys/socket|unistd|netdb|sched)\\.h$"
  "an operating-system|server/cli/cli.cpp|^pthread\\.h$"
  "an operating-system|server/storage/database.cpp|^sys/stat\\.h$"
  "an operating-system|server/storage/storage.cpp|^sys/stat\\.h$"
  "an operating-system|server/storage/key_changes.cpp|^poll\\.h$"
)
set(unchecked tests perf scripts build .git .ci)

if(NOT KEELSON_ROOT)
  message(FATAL_ERROR "KEELSON_ROOT is not set")
endif()

# The top-level folders but the unchecked ones and the build trees.
file(GLOB tops RELATIVE ${KEELSON_ROOT} LIST_DIRECTORIES true ${KEELSON_ROOT}/*)
set(sources "")
foreach(top ${tops})
  if(NOT IS_DIRECTORY ${KEELSON_ROOT}/${top} OR top MATCHES "^build" OR top IN_LIST unchecked)
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${KEELSON_ROOT}
    ${KEELSON_ROOT}/${top}/*.h ${KEELSON_ROOT}/${top}/*.cpp ${KEELSON_ROOT}/${top}/*.h.in)
  list(APPEND sources ${found})
endforeach()

set(checked 0)
set(violations "")
foreach(source ${sources})
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${KEELSON_ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
    foreach(rule ${rules})
      string(REPLACE "|" ";" parts "${rule}")
      list(GET parts 0 what)
      list(GET parts 1 allowed)
      list(SUBLIST parts 2 -1 pattern)
      list(JOIN pattern "|" pattern)
      string(REPLACE "," ";" allowed "${allowed}")
      if(NOT header MATCHES "${pattern}")
        continue()
      endif()
      set(permitted FALSE)
      foreach(folder ${allowed})
        if(source MATCHES "^${folder}/" OR source STREQUAL folder)
          set(permitted TRUE)
        endif()
      endforeach()
      foreach(exception ${exceptions})
        string(REPLACE "|" ";" exception_parts "${exception}")
        list(GET exception_parts 0 exception_what)
        list(GET exception_parts 1 exception_folder)
        list(SUBLIST exception_parts 2 -1 exception_pattern)
        list(JOIN exception_pattern "|" exception_pattern)
        if(exception_what STREQUAL what AND
           (source MATCHES "^${exception_folder}/" OR source STREQUAL exception_folder) AND
           header MATCHES "${exception_pattern}")
          set(permitted TRUE)
        endif()
      endforeach()
      if(NOT permitted)
        list(JOIN allowed ", " places)
        string(APPEND violations "  ${source}: <${header}>, ${what} header (only in ${places})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found under ${KEELSON_ROOT}")
endif()
if(violations)
  message(FATAL_ERROR "Headers included outside the folders that own them:\n${violations}")
endif()
message(STATUS "${checked} sources: every header included where it belongs")
