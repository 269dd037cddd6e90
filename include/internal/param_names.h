// Parameter keys as small integers: the index of an exact key in the library's list of every
// parameter name, or -1 for a key outside it. Allocates nothing and keeps no state.
#pragma once

int tsrl_param_name_index(const char* name);

// The indices the GCM parameter operations act on.
inline constexpr int kParamIdxIvGenerated = 35;
inline constexpr int kParamIdxTag = 37;
inline constexpr int kParamIdxTaglen = 38;
inline constexpr int kParamIdxTlsAad = 39;
inline constexpr int kParamIdxTlsAadPad = 40;
inline constexpr int kParamIdxTlsIvGen = 41;
inline constexpr int kParamIdxTlsIvFixed = 42;
inline constexpr int kParamIdxTlsIvInv = 43;
inline constexpr int kParamIdxIv = 52;
inline constexpr int kParamIdxIvlen = 53;
inline constexpr int kParamIdxKeylen = 54;
inline constexpr int kParamIdxUpdatedIv = 74;

// The padding key as one object: the cipher front end sends it at every init of a context
// without padding, and the block ciphers know that list by the key's address before comparing.
inline constexpr char kParamKeyPadding[] = "padding";
