// A goto, and words that only look like one.
int parse(const char* s) {
  // A goto in a comment is no finding, nor is one in a string.
  const char* text = "goto end";
  if (s == nullptr) goto fail;  // planted: goto
  return text[0];
fail:
  return -1;
}
