# Writes "lab/research/worker/methods.h", the C++ side of the research worker's method table
# (lab/python/src/mivor_lab/methods.json, which the worker reads too): a `Method` constant per entry, named
# after the method with its dots as underscores (`methods::backtest_run`).
# Usage: cmake -DTABLE=methods.json -DOUT=methods.h -P WorkerMethods.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${TABLE}" table)
string(JSON count LENGTH "${table}" methods)
if(count EQUAL 0)
  message(FATAL_ERROR "${TABLE} lists no methods")
endif()
math(EXPR last "${count} - 1")
set(constants "")
set(names "")
foreach(i RANGE ${last})
  string(JSON name GET "${table}" methods ${i} name)
  string(JSON pool GET "${table}" methods ${i} pool)
  string(JSON limit GET "${table}" methods ${i} limitSeconds)
  string(JSON progress GET "${table}" methods ${i} progress)
  if(NOT name MATCHES "^[a-z]+(\\.[a-z_]+)+$")
    message(FATAL_ERROR "${TABLE}: \"${name}\" is not a method name")
  endif()
  if(NOT limit MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${TABLE}: the limit of ${name} is not a whole number of seconds")
  endif()
  if(pool STREQUAL "compute")
    set(kind Compute)
  elseif(pool STREQUAL "data")
    set(kind Data)
  else()
    message(FATAL_ERROR "${TABLE}: ${name} names no pool (compute or data)")
  endif()
  if(progress)
    set(progress true)
  else()
    set(progress false)
  endif()
  string(REPLACE "." "_" constant "${name}")
  if(constant IN_LIST names)
    message(FATAL_ERROR "${TABLE} lists ${name} twice")
  endif()
  list(APPEND names ${constant})
  string(APPEND constants
    "inline constexpr Method ${constant}{\"${name}\", PoolKind::${kind}, std::chrono::seconds(${limit}), ${progress}};\n")
endforeach()

set(text "// Made by the build from mivor_lab/methods.json: change the table, not this file.
#pragma once

#include <chrono>
#include <string_view>

#include \"lab/research/worker/codes.h\"

namespace orvo::lab::worker {

// A method of the research worker: its name on the wire, the pool whose workers serve it, how long a call may
// take, and whether the worker sends progress lines while it works.
struct Method {
    std::string_view name;
    PoolKind pool;
    std::chrono::milliseconds limit;
    bool progress;
};

namespace methods {
${constants}}  // namespace methods

}  // namespace orvo::lab::worker
")
# Rewritten only when it changes, so that a touched table with the same entries rebuilds nothing.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
