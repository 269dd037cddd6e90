# ngtcp2, its GnuTLS crypto helpers and the echo server over them, as the channel's interop suite
# links them.
include(${CMAKE_CURRENT_SOURCE_DIR}/quic_channel_interop/link.cmake)
