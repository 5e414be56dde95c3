# Every dependency comes from Debian's packages; nothing is downloaded.
find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets Network Concurrent WebEngineCore WebEngineWidgets WebChannel
  Qml Quick QuickWidgets Multimedia PrintSupport Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)

add_library(ostrel_deps INTERFACE)
target_link_libraries(ostrel_deps INTERFACE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Concurrent
  Qt6::WebEngineCore Qt6::WebEngineWidgets Qt6::WebChannel
  Qt6::Qml Qt6::Quick Qt6::QuickWidgets Qt6::Multimedia Qt6::PrintSupport
  PkgConfig::FFMPEG PkgConfig::SDL2 PkgConfig::CURL PkgConfig::LIBZIP
  PkgConfig::LIBARCHIVE PkgConfig::LIBXML2 OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB JPEG::JPEG Threads::Threads)
