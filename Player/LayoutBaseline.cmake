# Lays out the package's baseline code folder from the built sample module:
#   Velmo.HotUpdate.dll   the module image
#   archive.json          {"dllSha256": "<SHA-256 of that image, lower-case hex>"}
#   aot-list.txt          one metadata file name per line
#   AOT/<name>            one metadata file per AOT assembly the game code builds on
# Run as: cmake -DMODULE=<built module> -DBASELINE_DIR=<folder> -DAOT_ASSEMBLIES=<a;b> -P LayoutBaseline.cmake
foreach(var MODULE BASELINE_DIR AOT_ASSEMBLIES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "LayoutBaseline.cmake needs -D${var}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY "${BASELINE_DIR}/AOT")
file(COPY_FILE "${MODULE}" "${BASELINE_DIR}/Velmo.HotUpdate.dll" ONLY_IF_DIFFERENT)
file(SHA256 "${BASELINE_DIR}/Velmo.HotUpdate.dll" hash)
file(WRITE "${BASELINE_DIR}/archive.json" "{\n  \"dllSha256\": \"${hash}\"\n}\n")

set(list_text "")
foreach(assembly IN LISTS AOT_ASSEMBLIES)
  set(name "${assembly}.aotmeta")
  # The code runtime's metadata format: magic line, the assembly, closing "end" line.
  file(WRITE "${BASELINE_DIR}/AOT/${name}" "VELMO-AOT-METADATA 1\nassembly=${assembly}\nend\n")
  string(APPEND list_text "${name}\n")
endforeach()
file(WRITE "${BASELINE_DIR}/aot-list.txt" "${list_text}")
