// A provider made by the tests with one store loader, for the scheme "toy". Its URI lists the
// objects it yields, one letter each, after "toy:":
//   n  a name ("toy:name/<i>", with a description for even i)
//   r  a toy key by reference (handed over through the loader's export)
//   v  a toy key pair by value (toy DER, structure PrivateKeyInfo)
//   p  a public toy key by value (structure SubjectPublicKeyInfo)
//   c  data of object type certificate, which nothing reads yet
//   d  g_rec.data by value, of object type g_rec.data_object_type (key unless set), labelled
//      with g_rec.data_type
//   x  a failing load
// An empty list ("toy:") opens a store with nothing in it; "toy:!" fails to open.
#pragma once

#include <string>

#include "tessrel/core_dispatch.h"

namespace toystore {

struct Record {
  int opens = 0;
  int closes = 0;
  int expect = -1;
  std::string last_subject_der;
  std::string last_alias;
  std::string last_properties;
  std::string data;
  std::string data_type = "TOY";
  int data_object_type = TSRL_OBJECT_PKEY;
  void reset() { *this = Record{}; }
};
extern Record g_rec;

int init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
         void** provctx);

}  // namespace toystore
