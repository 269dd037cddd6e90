// A table structure declared in a header: its rows in other files are judged by its members.
#pragma once

typedef struct digest_row_st {
  int md_nid;
  int size;
} DIGEST_ROW;
