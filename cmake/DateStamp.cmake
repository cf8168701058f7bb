# The build's notion of time and the banner's date stamp.
#
# TEVRASHOLDANE_SOURCE_DATE_EPOCH: the cache entry SOURCE_DATE_EPOCH, which
# takes the environment's whenever that is set at configure and keeps it until
# it is set again (-DSOURCE_DATE_EPOCH= goes back to the commit's date); else
# the last commit's date, else the date of this file (a source tree without
# git). Nothing in the build reads the clock.
#
# TEVRASHOLDANE_STAMP: the stamp the program prints, which the compiler gets
# as the macro of the same name, from the cache variable (the setting)
# TEVRASHOLDANE_DATE_STAMP: an explicit "Mmm dd yyyy" stamp, or `build` for
# the date of TEVRASHOLDANE_SOURCE_DATE_EPOCH. Its default,
# TEVRASHOLDANE_DEFAULT_DATE_STAMP, is the one src/main.cpp defines.

set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

# The program holds its default itself, so that it builds without CMake too.
set(_main "${CMAKE_CURRENT_LIST_DIR}/../src/main.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_main}")
set(_define "^#define TEVRASHOLDANE_STAMP \"([^\"]*)\"$")
file(STRINGS "${_main}" _defines REGEX "${_define}")
list(LENGTH _defines _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "src/main.cpp must hold one line #define TEVRASHOLDANE_STAMP \"Mmm dd yyyy\", the default stamp; it holds ${_count}")
endif()
string(REGEX MATCH "${_define}" _ "${_defines}")
set(TEVRASHOLDANE_DEFAULT_DATE_STAMP "${CMAKE_MATCH_1}")

set(SOURCE_DATE_EPOCH "" CACHE STRING "Seconds since 1970 for every time the build records; empty: the last commit's")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE STRING "" FORCE)
endif()
if(NOT SOURCE_DATE_EPOCH STREQUAL "")
  set(TEVRASHOLDANE_SOURCE_DATE_EPOCH "${SOURCE_DATE_EPOCH}")
  if(NOT TEVRASHOLDANE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a whole number of seconds, not \"${TEVRASHOLDANE_SOURCE_DATE_EPOCH}\"")
  endif()
else()
  find_package(Git QUIET)
  set(_commit_time "")
  set(_git "${GIT_EXECUTABLE}")
  if(_git)
    # Only this tree's own history: a tree unpacked inside another work tree
    # must not take that one's date.
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      OUTPUT_VARIABLE _git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${CMAKE_CURRENT_SOURCE_DIR}" _source_top)
    if(NOT _git_top STREQUAL _source_top)
      set(_git "")
    endif()
  endif()
  if(_git)
    execute_process(COMMAND "${_git}" log -1 --format=%ct
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      OUTPUT_VARIABLE _commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _git_result ERROR_QUIET)
    if(NOT _git_result EQUAL 0)
      set(_commit_time "")
    endif()
    # Configure again after each commit or checkout, so the date follows HEAD.
    execute_process(COMMAND "${_git}" rev-parse --absolute-git-dir
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      OUTPUT_VARIABLE _git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_git_dir AND EXISTS "${_git_dir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_git_dir}/logs/HEAD")
    endif()
  endif()
  if(_commit_time MATCHES "^[0-9]+$")
    set(TEVRASHOLDANE_SOURCE_DATE_EPOCH "${_commit_time}")
  else()
    file(TIMESTAMP "${CMAKE_CURRENT_LIST_FILE}" TEVRASHOLDANE_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()

# Formats TEVRASHOLDANE_SOURCE_DATE_EPOCH (UTC) with string(TIMESTAMP), which
# takes its time from the environment's SOURCE_DATE_EPOCH.
function(tevrasholdane_format_epoch out format)
  set(ENV{SOURCE_DATE_EPOCH} "${TEVRASHOLDANE_SOURCE_DATE_EPOCH}")
  string(TIMESTAMP value "${format}" UTC)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The entry follows the source's default until someone sets another.
if(NOT DEFINED TEVRASHOLDANE_DATE_STAMP OR TEVRASHOLDANE_DATE_STAMP STREQUAL _TEVRASHOLDANE_DATE_STAMP_DEFAULT)
  set(TEVRASHOLDANE_DATE_STAMP "${TEVRASHOLDANE_DEFAULT_DATE_STAMP}" CACHE STRING
    "Date stamp in the banner: \"Mmm dd yyyy\" (day blank-padded, as \"Jan  5 2020\"), or `build` for the build date" FORCE)
endif()
set(_TEVRASHOLDANE_DATE_STAMP_DEFAULT "${TEVRASHOLDANE_DEFAULT_DATE_STAMP}" CACHE INTERNAL "")

# A line that starts with blanks is printed as it stands, so the double blank
# of the example survives CMake's message formatting.
set(_form "an eleven-character stamp \"Mmm dd yyyy\": English month abbreviation with a capital first letter, the day in two characters with a leading blank before a single digit, and the four-digit year, as in
  \"Jan  5 2020\" or \"Nov 14 2023\"
or the word `build`")

# tevrasholdane_check_stamp(WHAT VALUE): stops unless VALUE has the form and
# a day its month has; WHAT says where it comes from.
function(tevrasholdane_check_stamp what value)
  string(JOIN "|" month_alternatives ${_months})
  if(NOT value MATCHES "^(${month_alternatives}) ( [1-9]|[12][0-9]|3[01]) ([0-9][0-9][0-9][0-9])$")
    message(FATAL_ERROR "${what} is \"${value}\"; expected ${_form}.")
  endif()
  set(month "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" day)
  set(year "${CMAKE_MATCH_3}")
  # The form alone would let "Feb 30" through.
  list(FIND _months "${month}" month_index)
  set(lengths 31 28 31 30 31 30 31 31 30 31 30 31)
  list(GET lengths ${month_index} length)
  string(REGEX REPLACE "^0+([0-9])" "\\1" y "${year}")
  math(EXPR r4 "${y} % 4")
  math(EXPR r100 "${y} % 100")
  math(EXPR r400 "${y} % 400")
  if(month STREQUAL "Feb" AND r4 EQUAL 0 AND (NOT r100 EQUAL 0 OR r400 EQUAL 0))
    set(length 29)
  endif()
  if(day GREATER length)
    message(FATAL_ERROR "${what} is \"${value}\", but ${month} ${year} has ${length} days; expected ${_form}.")
  endif()
endfunction()

tevrasholdane_check_stamp("src/main.cpp's default stamp" "${TEVRASHOLDANE_DEFAULT_DATE_STAMP}")
if(TEVRASHOLDANE_DATE_STAMP STREQUAL "build")
  tevrasholdane_format_epoch(_month_number "%m")
  tevrasholdane_format_epoch(_day "%d")
  tevrasholdane_format_epoch(_year "%Y")
  string(REGEX REPLACE "^0" "" _month_number "${_month_number}")
  math(EXPR _month_index "${_month_number} - 1")
  list(GET _months ${_month_index} _month)
  string(REGEX REPLACE "^0" " " _day "${_day}")
  set(TEVRASHOLDANE_STAMP "${_month} ${_day} ${_year}")
else()
  tevrasholdane_check_stamp(TEVRASHOLDANE_DATE_STAMP "${TEVRASHOLDANE_DATE_STAMP}")
  set(TEVRASHOLDANE_STAMP "${TEVRASHOLDANE_DATE_STAMP}")
endif()
