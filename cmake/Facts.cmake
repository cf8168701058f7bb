# What facts/ declares, for CMake, read as scripts/lib/setup.sh reads it:
# lines "KEY WORD...", # starting a comment. A change to a file read
# configures again.
#   tevrasholdane_facts(VAR FILE KEY)        the words of FILE's KEY lines
#   tevrasholdane_fact_column(VAR FILE N)    the Nth word of each line

# VAR: of FILE's lines that match REGEX, the words from the Nth on (PICK
# REST N) or the Nth alone (PICK ONE N); WHAT names them when there are none.
function(_tevrasholdane_fact_words var file regex pick n what)
  set(path "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../facts/${file}")
  cmake_path(NORMAL_PATH path)
  file(STRINGS "${path}" lines REGEX "${regex}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  math(EXPR index "${n} - 1")
  set(words "")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "[^ \t]+" line_words "${line}")
    if(pick STREQUAL "ONE")
      list(GET line_words ${index} line_words)
    else()
      list(SUBLIST line_words ${index} -1 line_words)
    endif()
    list(APPEND words ${line_words})
  endforeach()
  if(NOT words)
    message(FATAL_ERROR "facts/${file} declares ${what}: restore it from git")
  endif()
  set(${var} "${words}" PARENT_SCOPE)
endfunction()

function(tevrasholdane_facts var file key)
  _tevrasholdane_fact_words(${var} ${file} "^${key}[ \t]" REST 2 "no ${key}")
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

function(tevrasholdane_fact_column var file n)
  _tevrasholdane_fact_words(${var} ${file} "^[^# \t]" ONE ${n} "nothing")
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()
