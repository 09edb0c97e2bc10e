#!/bin/sh
# Compiles or links one fuzz target with clang++ in place of the project's C++ compiler: CMake
# puts this script before the compiler's own command line, whose first word is dropped here.
# The project's compiler stays whatever it is for everything else.
shift
exec "${KX_FUZZ_CLANGXX:-clang++}" -Wno-unknown-warning-option "$@"
