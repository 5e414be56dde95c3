# ccache when present. The base dir is the source tree, so a fresh clone in
# another folder (CI) hits the cache that a developer's build filled.
find_program(OSTREL_CCACHE ccache)
# What the precompiled headers need the cache to overlook.
set(OSTREL_CCACHE_SLOPPINESS pch_defines,time_macros,include_file_mtime,include_file_ctime)
if(OSTREL_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=${OSTREL_CCACHE_SLOPPINESS}
      ${OSTREL_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
