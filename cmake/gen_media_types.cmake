# Turns a mime.types file (one media type, then its extensions, per line)
# into a C++ table of {extension, media type} rows sorted by extension, the
# first type listed for an extension winning, with our own rows on top.
# Run as: cmake -DIN=/etc/mime.types -DOUT=media_type_table.inc -P gen_media_types.cmake
cmake_policy(SET CMP0007 NEW)
if(NOT EXISTS "${IN}")
  message(FATAL_ERROR "${IN} is missing: install the media-types package (scripts/deps.sh)")
endif()

# Rows where the common web-server table differs from the system list:
# source and plain-text files are shown as text, YAML has one type, and "ts"
# is a media stream.
set(overrides
  "txt=text/plain" "log=text/plain" "py=text/plain" "c=text/plain" "h=text/plain"
  "yaml=text/x-yaml" "yml=text/x-yaml" "ts=video/vnd.dlna.mpeg-tts")

set(exts "")
foreach(row IN LISTS overrides)
  string(REPLACE "=" ";" kv "${row}")
  list(GET kv 0 ext)
  list(GET kv 1 type)
  set("type_of_${ext}" "${type}")
  list(APPEND exts "${ext}")
endforeach()

file(STRINGS "${IN}" lines REGEX "^[A-Za-z]")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields n)
  if(n LESS 2)
    continue()
  endif()
  list(GET fields 0 type)
  list(REMOVE_AT fields 0)
  foreach(ext IN LISTS fields)
    if(ext STREQUAL "")
      continue()
    endif()
    string(TOLOWER "${ext}" ext)
    # Backup suffixes such as "~" or "%" are no extensions a name can end in after a dot.
    if(NOT ext MATCHES "^[a-z0-9][a-z0-9._+-]*$")
      continue()
    endif()
    if(NOT DEFINED "type_of_${ext}")
      set("type_of_${ext}" "${type}")
      list(APPEND exts "${ext}")
    endif()
  endforeach()
endforeach()

list(SORT exts COMPARE STRING)
set(body "// Generated from ${IN} by cmake/gen_media_types.cmake: do not edit.\n")
foreach(ext IN LISTS exts)
  string(APPEND body "{\"${ext}\", \"${type_of_${ext}}\"},\n")
endforeach()
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
