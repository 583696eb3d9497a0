# Fails when a file includes a layer or a room it must not see, or a host header where the host
# is not known. Run as: cmake -DSRC=<src> -P check_layering.cmake
set(host_headers "unistd\\.h|fcntl\\.h|sys/|linux/|pthread\\.h|dirent\\.h|pwd\\.h|termios\\.h|dlfcn\\.h")
# The driver services stand in for the file-system drivers: the engines and everything above
# them reach them only through the Windows interface, and read the on-disk layouts
# (ntfs_format, fat_format, exfat_format) themselves.
set(driver_services "platform/fs/ntfs_volume\\.h|platform/fs/fat_volume\\.h|platform/fs/exfat_volume\\.h")
# What the desktop and the CLI may include of the engines: their public headers.
set(engine_public "engine/common/(Controller|Reports|Requests|MessageTexts|OrvAlloc|VolumePaths)\\.h|recoverybin/BinLocations\\.h")
set(above "recoverybin/|frontend/|ui/|cli/|connect/")

# layer -> include prefixes it may not use. Nothing below the front-end layer includes it; the
# programs include the front-end layer, the engines' public headers and the platform, never
# each other. The platform's rooms: the Windows interface includes no other room; the
# file-system services no host room and of the sources only the stretch they read; the
# sources no host room.
set(forbidden_engine_common "engine/ntfs/|engine/fat/|engine/exfat/|${above}|${driver_services}")
set(forbidden_engine_ntfs "engine/fat/|engine/exfat/|${above}|${driver_services}")
set(forbidden_engine_fat "engine/ntfs/|engine/exfat/|${above}|${driver_services}")
set(forbidden_recoverybin "engine/ntfs/|engine/fat/|engine/exfat/|frontend/|ui/|cli/|connect/")
set(forbidden_engine_exfat "engine/ntfs/|engine/fat/|${above}|${driver_services}")
set(forbidden_frontend "ui/|cli/|connect/|${driver_services}")
set(forbidden_ui "cli/|connect/|${driver_services}")
set(forbidden_cli "ui/|connect/|${driver_services}")
set(forbidden_connect "engine/|recoverybin/|frontend/|ui/|cli/")
# The resource module is data and the names of its numbers: it includes nothing of the program.
set(forbidden_resources "engine/|platform/|${above}")
set(below_platform "engine/|${above}")
set(forbidden_platform_win "${below_platform}|platform/(sources|fs|host)/")
set(forbidden_platform_sources "${below_platform}|platform/host/")
set(forbidden_platform_fs "${below_platform}|platform/host/|platform/sources/")
set(allowed_platform_fs "platform/sources/volume_source\\.h")
set(forbidden_platform_host "${below_platform}")
# Layers that must not use a host header at all.
set(no_host "^(engine|recoverybin|frontend|ui|cli|connect|platform/fs)/")

get_filename_component(SRC "${SRC}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(problems "")
foreach(f IN LISTS sources)
  file(STRINGS ${SRC}/${f} includes REGEX "^[ \t]*#[ \t]*include")
  string(REGEX MATCH "^[^/]+(/[^/]+)?" dir "${f}")
  if(dir MATCHES "^(engine|platform)/")
    string(REPLACE "/" "_" layer "${dir}")
  else()
    string(REGEX MATCH "^[^/]+" layer "${f}")
  endif()
  foreach(line IN LISTS includes)
    if(f MATCHES "${no_host}" AND line MATCHES "[<\"](${host_headers})")
      string(APPEND problems "  ${f}: host header: ${line}\n")
    endif()
    if(DEFINED allowed_${layer} AND line MATCHES "\"(${allowed_${layer}})\"")
      continue()
    endif()
    if(DEFINED forbidden_${layer} AND line MATCHES "[<\"](${forbidden_${layer}})")
      string(APPEND problems "  ${f}: includes upwards or sideways: ${line}\n")
    endif()
    if(layer MATCHES "^(ui|cli)$" AND line MATCHES "\"(engine|recoverybin)/" AND NOT line MATCHES "\"(${engine_public})\"")
      string(APPEND problems "  ${f}: includes an engine's inner header: ${line}\n")
    endif()
  endforeach()
endforeach()
list(LENGTH sources count)
if(problems)
  message(FATAL_ERROR "Layering broken:\n${problems}")
endif()
message(STATUS "layering: ${count} files checked")
