# Writes a C++ source holding the resource files of a folder as a table of
# KestrexResourceEntry (platform/win/resources.h): strings.txt as the one RT_STRING entry (number
# 0), menus/N.menu, accelerators/N.acc, dialogs/N.ui, icons/N.svg, cursors/N.svg and
# bitmaps/N.svg as entries of their type and number N. Run in script mode:
#   cmake -DDIR=<folder> -DOUT=<file.cpp> -DFUNCTION=<name> [-DEXPORT=ON] -P EmbedResources.cmake
# With EXPORT the table is the module's exported KestrexResourceTable; without, FUNCTION names
# a plain function the program registers itself.
set(kinds "strings.txt=6" "menus/*.menu=4" "accelerators/*.acc=9" "dialogs/*.ui=5" "icons/*.svg=3"
          "cursors/*.svg=1" "bitmaps/*.svg=2")
set(body "")
set(entries "")
set(index 0)
foreach(kind IN LISTS kinds)
  string(REPLACE "=" ";" parts "${kind}")
  list(GET parts 0 pattern)
  list(GET parts 1 type)
  file(GLOB files "${DIR}/${pattern}")
  list(SORT files)
  foreach(file IN LISTS files)
    get_filename_component(stem "${file}" NAME_WE)
    if(type EQUAL 6)
      set(id 0)
    elseif(stem MATCHES "^[0-9]+$")
      set(id ${stem})
    else()
      message(FATAL_ERROR "${file}: a resource file is named by its number")
    endif()
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char r${index}[] = {${bytes}0};\n")
    string(APPEND entries "    {${type}, ${id}, r${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()
if(EXPORT)
  set(signature "extern \"C\" __attribute__((visibility(\"default\"))) const KestrexResourceEntry* ${FUNCTION}(unsigned* count)")
else()
  set(signature "const KestrexResourceEntry* ${FUNCTION}(unsigned* count)")
endif()
file(WRITE "${OUT}.new" "// Made by cmake/EmbedResources.cmake from ${DIR}; do not edit.\n#include \"platform/win/resources.h\"\n\nnamespace {\n${body}const KestrexResourceEntry kTable[] = {\n${entries}};\n}  // namespace\n\n${signature} {\n    *count = static_cast<unsigned>(sizeof kTable / sizeof kTable[0]);\n    return kTable;\n}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
