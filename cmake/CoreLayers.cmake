# The core's three layers, each a library of its own that sees only its own
# headers and those of the layers below it: platform, then trackinfo, then
# repair. A layer's include folder (in the build tree) holds one link, to
# that layer's source folder, so that "repair/Repair.h" is not found from
# trackinfo nor "trackinfo/TrackInfo.h" from platform: an include across
# the layers the wrong way fails the build. Each layer links the one below
# PUBLIC because its headers name that layer's types (CString, WalkResult).
#
# tagfix_add_core(SUFFIX) makes tagfix_platform${SUFFIX},
# tagfix_trackinfo${SUFFIX}, tagfix_repair${SUFFIX} from the lists
# TAGFIX_<layer>_SOURCES (absolute paths) and tagfix_core${SUFFIX}, the one
# front ends, tests and tools link; they sit above every layer and see the
# repository root as well. The fuzzers' instrumented copy has the suffix _fuzz.
function(tagfix_add_core suffix)
  set(below "")
  foreach(layer platform trackinfo repair)
    set(target tagfix_${layer}${suffix})
    set(include ${PROJECT_BINARY_DIR}/layers${suffix}/${layer})
    file(MAKE_DIRECTORY ${include})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${include}/${layer} SYMBOLIC)
    add_library(${target} STATIC ${TAGFIX_${layer}_SOURCES})
    target_include_directories(${target} PUBLIC ${include})
    if(below)
      target_link_libraries(${target} PUBLIC ${below})
    endif()
    set(below ${target})
  endforeach()
  if(WIN32)
    # Unicode Win32 calls throughout; Windows 7 and later (FindFirstFileExW's
    # large fetch, GetFileInformationByHandleEx).
    target_compile_definitions(tagfix_platform${suffix} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
      _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1
      _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
    target_link_libraries(tagfix_platform${suffix} PUBLIC shell32 advapi32)
  endif()
  # Compressed ID3v2 frames are zlib streams (Debian: zlib1g-dev).
  target_link_libraries(tagfix_trackinfo${suffix} PRIVATE ZLIB::ZLIB)
  add_library(tagfix_core${suffix} INTERFACE)
  target_link_libraries(tagfix_core${suffix} INTERFACE tagfix_repair${suffix})
  target_include_directories(tagfix_core${suffix} INTERFACE ${PROJECT_SOURCE_DIR})
endfunction()
