// A BIO type for the tests, built with the method builder: every slot records its calls and
// answers what the test scripted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessrel/bio.h"

namespace tsrl::test::bio {

struct ProbeCall {
  std::string op;  // "read", "write", "puts", "gets", "ctrl", "callback_ctrl", "create", ...
  size_t len = 0;  // requested size, or the control's number argument
  int cmd = 0;
  const void* ptr = nullptr;
  const BIO* bio = nullptr;
  int deref = 0;  // the int behind the pointer argument, when the script asks for it
};

struct ProbeScript {
  int create_result = 1;
  bool create_sets_init = true;
  // Read: the bytes handed out (at most the size asked) and the result; a result of -99 means
  // "the count of bytes handed out".
  std::string read_data;
  int read_result = -99;
  size_t read_claim = 0;   // when not 0, the count reported regardless of the bytes handed out
  int write_result = -99;  // -99: everything asked for
  int puts_result = -99;   // -99: the text length
  int gets_result = -99;   // -99: copies gets_line
  std::string gets_line;
  long ctrl_result = 0;
  bool ctrl_deref_int = false;     // record the int the pointer argument points at
  void* ctrl_store_ptr = nullptr;  // stored through the pointer argument when not null
  long callback_ctrl_result = 1;
  int mmsg_result = 1;
  size_t mmsg_processed = 0;
};

// The probe's state: the script and the record of calls, shared by every probe BIO.
struct Probe {
  static ProbeScript script;
  static std::vector<ProbeCall> calls;
  static std::string written;
  static std::vector<std::string> events;  // create / destroy with the BIO's number
  static void reset();
  static std::vector<std::string> ops();
};

// A method with every slot filled (read and write through the size-and-count slots) of the given
// type code, or, with int_ops, read and write through the int-count slots and the adapters.
BIO_METHOD* make_probe_method(int type, const char* name, bool int_ops = false);

}  // namespace tsrl::test::bio
