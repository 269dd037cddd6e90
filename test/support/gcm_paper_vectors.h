// The test cases of McGrew and Viega's GCM paper, on which SP 800-38D builds (96-bit, 64-bit
// and 480-bit IVs, with and without associated data), typed from the paper.
#pragma once

namespace tsrl::test::gcm_paper {

// 64 bytes, exactly four AES blocks, so no block of the message is partial.
inline const char* const kP =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
// The first 60 bytes of kP. The last block has only 12 bytes, so the cipher must use part of a
// keystream block and GHASH must pad the ciphertext with zeros.
inline const char* const kP60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
// 20 bytes, one block and 4 bytes more, so the associated data also needs zero padding in GHASH,
// separately from the ciphertext.
inline const char* const kA = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
// 12 bytes, the length for which GCM forms the first counter block directly, as the IV followed by
// the 32-bit number 1.
inline const char* const kIv96 = "cafebabefacedbaddecaf888";
// The first 8 bytes of kIv96. Any length other than 12 bytes makes GCM derive the first counter
// block by running GHASH over the IV.
inline const char* const kIv64 = "cafebabefacedbad";
// 60 bytes, so GHASH runs over several IV blocks, the last one partial. The text resembles kP60
// but is a different value: it starts 9313225d where kP60 starts d9313225.
inline const char* const kIv480 =
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
    "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b";
inline const char* const kK128 = "feffe9928665731c6d6a8f9467308308";
// 24 bytes: kK128 followed by its own first 8 bytes.
inline const char* const kK192 = "feffe9928665731c6d6a8f9467308308feffe9928665731c";
// 32 bytes: kK128 written twice.
inline const char* const kK256 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
inline const char* const kZeroK128 = "00000000000000000000000000000000";
inline const char* const kZeroK192 = "000000000000000000000000000000000000000000000000";
inline const char* const kZeroK256 =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline const char* const kZeroIv = "000000000000000000000000";
inline const char* const kZeroBlock = "00000000000000000000000000000000";

// One case, with its byte strings as hexadecimal text, two digits to a byte. GCM does not change
// the length of the message, so cipher has as many digits as plain; the tag is the full 16 bytes.
struct GcmCase {
  int number;
  const char* key;
  const char* iv;
  const char* plain;
  const char* aad;
  const char* cipher;
  const char* tag;
};

// Three runs of six cases with the same layout, for 128-bit keys (1 to 6), 192-bit keys (7 to 12)
// and 256-bit keys (13 to 18). In each run the third case takes kP without associated data, and
// the last three take kP60 and kA with the 96-bit, 64-bit and 480-bit IV in turn. The third and
// fourth share key and IV, so the ciphertext of case 4 is that of case 3 cut to 60 bytes, and only
// the tag is unrelated. Entries are in order of number, so kGcm[i] is case i + 1.
inline const GcmCase kGcm[] = {
    {1, kZeroK128, kZeroIv, "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {2, kZeroK128, kZeroIv, kZeroBlock, "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {3, kK128, kIv96, kP, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {4, kK128, kIv96, kP60, kA,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {5, kK128, kIv64, kP60, kA,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
     "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {6, kK128, kIv480, kP60, kA,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
     "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {7, kZeroK192, kZeroIv, "", "", "", "cd33b28ac773f74ba00ed1f312572435"},
    {8, kZeroK192, kZeroIv, kZeroBlock, "", "98e7247c07f0fe411c267e4384b0f600",
     "2ff58d80033927ab8ef4d4587514f0fb"},
    {9, kK192, kIv96, kP, "",
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {10, kK192, kIv96, kP60, kA,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710",
     "2519498e80f1478f37ba55bd6d27618c"},
    {11, kK192, kIv64, kP60, kA,
     "0f10f599ae14a154ed24b36e25324db8c566632ef2bbb34f8347280fc4507057"
     "fddc29df9a471f75c66541d4d4dad1c9e93a19a58e8b473fa0f062f7",
     "65dcc57fcf623a24094fcca40d3533f8"},
    {12, kK192, kIv480, kP60, kA,
     "d27e88681ce3243c4830165a8fdcf9ff1de9a1d8e6b447ef6ef7b79828666e45"
     "81e79012af34ddd9e2f037589b292db3e67c036745fa22e7e9b7373b",
     "dcf566ff291c25bbb8568fc3d376a6d9"},
    {13, kZeroK256, kZeroIv, "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {14, kZeroK256, kZeroIv, kZeroBlock, "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {15, kK256, kIv96, kP, "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {16, kK256, kIv96, kP60, kA,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {17, kK256, kIv64, kP60, kA,
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0"
     "feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {18, kK256, kIv480, kP60, kA,
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf4"
     "0fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

}  // namespace tsrl::test::gcm_paper
