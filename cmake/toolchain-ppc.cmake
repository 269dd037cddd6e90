# Cross build for the platform's processor class: 32-bit big-endian PowerPC with AltiVec (a G4),
# with Debian's powerpc-linux-gnu compilers; CTest runs the programs under qemu-ppc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(TESSREL_PPC_SYSROOT /usr/powerpc-linux-gnu)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
# 64-bit time_t and file offsets (glibc's time64 interfaces), so that times past 2038 do not wrap.
set(CMAKE_C_FLAGS_INIT "-mcpu=7400 -maltivec -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=7400 -maltivec -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")

set(CMAKE_FIND_ROOT_PATH ${TESSREL_PPC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L ${TESSREL_PPC_SYSROOT} -cpu 7400)
