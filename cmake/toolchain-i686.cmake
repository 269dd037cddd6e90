# A 32-bit x86 build, to time the 32-bit word forms the platform runs (field limbs, big-number
# words) at native speed against the peers' own 32-bit builds, with Debian's i686-linux-gnu
# compilers and the i386 multiarch packages. -malign-double aligns 64-bit members to 8 as the
# PowerPC ABI does; -mssse3 is the peers' class (the i686 baseline has no SSE, which two files'
# vector returns need).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(TSRL_I686_FLAGS "-malign-double -mssse3 -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_C_FLAGS_INIT "${TSRL_I686_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TSRL_I686_FLAGS}")

# The i386 packages live beside the host's under /usr: search only their library directory.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
