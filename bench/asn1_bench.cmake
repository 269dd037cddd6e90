# The items of the ASN.1 codec's interop suite describe the certificate this program decodes.
target_sources(asn1_bench PRIVATE ${PROJECT_SOURCE_DIR}/test/asn1_codec_interop/codec_items.cc)
target_include_directories(asn1_bench PRIVATE ${PROJECT_SOURCE_DIR}/test/asn1_codec_interop)
