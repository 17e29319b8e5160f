# The 32-bit (i386) build on an amd64 Debian machine: multilib compilers,
# the i386 libraries through multiarch, Qt's code generators from the amd64
# install, and the tests run under qemu-i386.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_PREFIX_PATH /usr/lib/i386-linux-gnu/cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
# libwmf's development package cannot be installed for both architectures;
# its run-time libraries are, and its headers are the same.
set(LIBWMF_LIBRARY /usr/lib/i386-linux-gnu/libwmf-0.2.so.7 CACHE FILEPATH "")
set(LIBWMFLITE_LIBRARY /usr/lib/i386-linux-gnu/libwmflite-0.2.so.7 CACHE FILEPATH "")
# Qt's image-format plugins have no i386 package that installs beside the
# amd64 one; scripts/install-deps --i386 unpacks them here.
set(VEMRA_TEST_QT_PLUGIN_PATH /usr/local/lib/i386-linux-gnu/qt6/plugins)
