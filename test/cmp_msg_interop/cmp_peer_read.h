// The lines pyasn1-modules' RFC 4210 module prints for a CMP message (cmp_peer.py read).
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/peer_tool.h"

namespace tsrl::test::cmp {

// Writes the DER of a message as name in dir and has the peer read it.
inline std::set<std::string> peer_read_der(const TempDir& dir, const std::string& name,
                                           const std::string& der) {
  const ToolResult r =
      run_tool({"/usr/bin/python3", TESSREL_SOURCE_DIR "/test/cmp_asn_interop/cmp_peer.py", "read",
                dir.write(name, der)});
  EXPECT_EQ(r.status, 0) << r.out;
  std::set<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

}  // namespace tsrl::test::cmp
