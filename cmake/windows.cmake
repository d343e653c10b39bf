# What the Windows build adds, cross-built with MinGW-w64 (cmake/mingw-w64.cmake) and tested under
# Wine: Boost from Debian's headers, the Windows 10 API, Winsock, and a static program of the GUI
# subsystem with its icon.
enable_language(RC)

# Debian's Boost headers through a directory that holds only a link to them.
set(boost_include "${CMAKE_BINARY_DIR}/boost-include")
file(MAKE_DIRECTORY "${boost_include}")
file(CREATE_LINK /usr/include/boost "${boost_include}/boost" SYMBOLIC)
add_library(boost_headers INTERFACE)
target_include_directories(boost_headers SYSTEM INTERFACE "${boost_include}")
add_library(Boost::headers ALIAS boost_headers)

# GCC 12 reports an overlapping copy inside std::string's own code after inlining in this build,
# which is not there (GCC bug 105329).
add_compile_options(-Wno-restrict)
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE
  _UNICODE)
link_libraries(ws2_32 mswsock iphlpapi advapi32 bcrypt user32 shell32 ole32 uuid)
# zlib from Debian's MinGW-w64 package, linked in, as everything else is.
set(ZLIB_USE_STATIC_LIBS ON)
add_link_options(-static)
# A release program carries no symbols and no unused code: everything is linked in statically.
add_compile_options($<$<CONFIG:Release>:-ffunction-sections> $<$<CONFIG:Release>:-fdata-sections>)
add_link_options($<$<CONFIG:Release>:-s> $<$<CONFIG:Release>:-Wl,--gc-sections>)

# A program that opens no console window, with the launcher's icon in its resources.
function(velmora_windows_program target)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/assets/velmora.rc")
endfunction()
