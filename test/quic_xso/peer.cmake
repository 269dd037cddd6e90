# The stream objects run against ngtcp2's server over GnuTLS, in process through test/support's
# echo server: the peer the channel's interop suite finds.
include(${CMAKE_CURRENT_SOURCE_DIR}/quic_channel_interop/peer.cmake)
