// Control commands: the framework answers the command-query numbers from the engine's table of
// definitions, and runs named commands with number or string arguments.
#include <cstdlib>
#include <cstring>

#include "internal/bridge.h"
#include "internal/engine.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"

namespace {

bool is_end(const ENGINE_CMD_DEFN* d) { return d->cmd_num == 0 || d->cmd_name == nullptr; }

int cmd_by_name(const ENGINE_CMD_DEFN* d, const char* s) {
  if (d != nullptr)
    for (; !is_end(d); d++)
      if (strcmp(d->cmd_name, s) == 0) return static_cast<int>(d->cmd_num);
  return TSRL_FAIL(-1, ERR_LIB_ENGINE, ENGINE_R_INVALID_CMD_NAME);
}

// The definition with exactly the given number; tables are in increasing order of number.
const ENGINE_CMD_DEFN* cmd_by_num(const ENGINE_CMD_DEFN* d, long num) {
  if (d == nullptr) return nullptr;
  while (!is_end(d) && static_cast<long>(d->cmd_num) < num) d++;
  if (is_end(d) || static_cast<long>(d->cmd_num) != num) return nullptr;
  return d;
}

int int_ctrl_helper(ENGINE* e, int cmd, long i, void* p) {
  const ENGINE_CMD_DEFN* defns = e->cmd_defns;
  if (cmd == ENGINE_CTRL_GET_FIRST_CMD_TYPE)
    return defns == nullptr || is_end(defns) ? 0 : static_cast<int>(defns->cmd_num);
  if ((cmd == ENGINE_CTRL_GET_CMD_FROM_NAME || cmd == ENGINE_CTRL_GET_NAME_FROM_CMD ||
       cmd == ENGINE_CTRL_GET_DESC_FROM_CMD) &&
      p == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  if (cmd == ENGINE_CTRL_GET_CMD_FROM_NAME) return cmd_by_name(defns, static_cast<const char*>(p));
  const ENGINE_CMD_DEFN* d = cmd_by_num(defns, i);
  if (d == nullptr) return TSRL_FAIL(-1, ERR_LIB_ENGINE, ENGINE_R_INVALID_CMD_NUMBER);
  const char* desc = d->cmd_desc != nullptr ? d->cmd_desc : "";
  switch (cmd) {
    case ENGINE_CTRL_GET_NEXT_CMD_TYPE:
      return is_end(d + 1) ? 0 : static_cast<int>(d[1].cmd_num);
    case ENGINE_CTRL_GET_NAME_LEN_FROM_CMD:
      return static_cast<int>(strlen(d->cmd_name));
    case ENGINE_CTRL_GET_NAME_FROM_CMD:
      memcpy(p, d->cmd_name, strlen(d->cmd_name) + 1);
      return static_cast<int>(strlen(d->cmd_name));
    case ENGINE_CTRL_GET_DESC_LEN_FROM_CMD:
      return static_cast<int>(strlen(desc));
    case ENGINE_CTRL_GET_DESC_FROM_CMD:
      memcpy(p, desc, strlen(desc) + 1);
      return static_cast<int>(strlen(desc));
    case ENGINE_CTRL_GET_CMD_FLAGS:
      return static_cast<int>(d->cmd_flags);
    default:
      break;
  }
  return TSRL_FAIL(-1, ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR);
}

// The number of a named command, or 0 after applying the optional rule: with the flag set an
// unknown name clears the queue and counts as done (*done = 1).
int find_cmd(ENGINE* e, const char* cmd_name, int cmd_optional, int* done) {
  *done = 0;
  int num;
  if (e->ctrl == nullptr || (num = ENGINE_ctrl(e, ENGINE_CTRL_GET_CMD_FROM_NAME, 0,
                                               const_cast<char*>(cmd_name), nullptr)) <= 0) {
    if (cmd_optional) {
      ERR_clear_error();
      *done = 1;
      return 0;
    }
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INVALID_CMD_NAME);
  }
  return num;
}

}  // namespace

extern "C" {

int ENGINE_ctrl(ENGINE* e, int cmd, long i, void* p, void (*f)(void)) {
  if (e == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  const bool has_ctrl = e->ctrl != nullptr;
  if (cmd == ENGINE_CTRL_HAS_CTRL_FUNCTION) return has_ctrl ? 1 : 0;
  if (cmd >= ENGINE_CTRL_GET_FIRST_CMD_TYPE && cmd <= ENGINE_CTRL_GET_CMD_FLAGS) {
    if (!has_ctrl) return TSRL_FAIL(-1, ERR_LIB_ENGINE, ENGINE_R_NO_CONTROL_FUNCTION);
    if (!(e->flags & ENGINE_FLAGS_MANUAL_CMD_CTRL)) return int_ctrl_helper(e, cmd, i, p);
  }
  if (!has_ctrl) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_NO_CONTROL_FUNCTION);
  return tsrl::bridge::call(e->ctrl, e, cmd, i, p, f);
}

int ENGINE_cmd_is_executable(ENGINE* e, int cmd) {
  const int flags = ENGINE_ctrl(e, ENGINE_CTRL_GET_CMD_FLAGS, cmd, nullptr, nullptr);
  if (flags < 0) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INVALID_CMD_NUMBER);
  const unsigned int u = static_cast<unsigned int>(flags);
  return (u & (ENGINE_CMD_FLAG_NO_INPUT | ENGINE_CMD_FLAG_NUMERIC | ENGINE_CMD_FLAG_STRING)) ? 1
                                                                                             : 0;
}

int ENGINE_ctrl_cmd(ENGINE* e, const char* cmd_name, long i, void* p, void (*f)(void),
                    int cmd_optional) {
  if (e == nullptr || cmd_name == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  int done;
  const int num = find_cmd(e, cmd_name, cmd_optional, &done);
  if (num <= 0) return done;
  return ENGINE_ctrl(e, num, i, p, f) > 0 ? 1 : 0;
}

int ENGINE_ctrl_cmd_string(ENGINE* e, const char* cmd_name, const char* arg, int cmd_optional) {
  if (e == nullptr || cmd_name == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  int done;
  const int num = find_cmd(e, cmd_name, cmd_optional, &done);
  if (num <= 0) return done;
  if (!ENGINE_cmd_is_executable(e, num))
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_CMD_NOT_EXECUTABLE);
  const int flags = ENGINE_ctrl(e, ENGINE_CTRL_GET_CMD_FLAGS, num, nullptr, nullptr);
  if (flags < 0) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR);
  const unsigned int u = static_cast<unsigned int>(flags);
  if (u & ENGINE_CMD_FLAG_NO_INPUT) {
    if (arg != nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_COMMAND_TAKES_NO_INPUT);
    return ENGINE_ctrl(e, num, 0, nullptr, nullptr) > 0 ? 1 : 0;
  }
  if (arg == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_COMMAND_TAKES_INPUT);
  if (u & ENGINE_CMD_FLAG_STRING)
    return ENGINE_ctrl(e, num, 0, const_cast<char*>(arg), nullptr) > 0 ? 1 : 0;
  if (!(u & ENGINE_CMD_FLAG_NUMERIC))
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR);
  char* end = nullptr;
  const long l = strtol(arg, &end, 10);
  if (end == arg || *end != '\0')
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_ARGUMENT_IS_NOT_A_NUMBER);
  return ENGINE_ctrl(e, num, l, nullptr, nullptr) > 0 ? 1 : 0;
}

}  // extern "C"
