// The "ssl_conf" module: named lists of TLS configuration commands read from the configuration
// and kept per opener, for the TLS core to apply by name.
#include <cstring>

#include "internal/conf.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "tessrel/err.h"

struct ssl_conf_cmd {
  char* cmd;
  char* arg;
};

namespace {

struct ssl_conf_name {
  char* name;
  ssl_conf_cmd* cmds;
  size_t cmd_count;
};

struct SslConfStore {
  ssl_conf_name* names;
  size_t count;
};
TSRL_OPENER_STATIC(SslConfStore, g_ssl_conf, SslConfStore{});

void ssl_module_free(CONF_IMODULE*) {
  SslConfStore& s = *g_ssl_conf;
  if (s.names == nullptr) return;
  for (size_t i = 0; i < s.count; ++i) {
    ssl_conf_name* tname = &s.names[i];
    TSRL_free(tname->name);
    for (size_t j = 0; j < tname->cmd_count; ++j) {
      TSRL_free(tname->cmds[j].cmd);
      TSRL_free(tname->cmds[j].arg);
    }
    TSRL_free(tname->cmds);
  }
  TSRL_free(s.names);
  s.names = nullptr;
  s.count = 0;
}

int ssl_module_init(CONF_IMODULE* md, const CONF* cnf) {
  const char* stack_name = CONF_imodule_get_value(md);
  TESSREL_STACK* cmd_lists = NCONF_get_section(cnf, stack_name);
  auto fail = [] {
    ssl_module_free(nullptr);
    return 0;
  };
  if (TESSREL_sk_num(cmd_lists) <= 0) {
    ERR_raise_data(ERR_LIB_CONF,
                   cmd_lists == nullptr ? CONF_R_SSL_SECTION_NOT_FOUND : CONF_R_SSL_SECTION_EMPTY,
                   "section=%s", stack_name);
    return fail();
  }
  ssl_module_free(md);
  SslConfStore& s = *g_ssl_conf;
  const auto cnt = static_cast<size_t>(TESSREL_sk_num(cmd_lists));
  s.names = static_cast<ssl_conf_name*>(TSRL_zalloc(sizeof(ssl_conf_name) * cnt));
  if (s.names == nullptr) return fail();
  s.count = cnt;
  for (size_t i = 0; i < cnt; ++i) {
    const auto* sect =
        static_cast<const CONF_VALUE*>(TESSREL_sk_value(cmd_lists, static_cast<int>(i)));
    TESSREL_STACK* cmds = NCONF_get_section(cnf, sect->value);
    if (TESSREL_sk_num(cmds) <= 0) {
      ERR_raise_data(
          ERR_LIB_CONF,
          cmds == nullptr ? CONF_R_SSL_COMMAND_SECTION_NOT_FOUND : CONF_R_SSL_COMMAND_SECTION_EMPTY,
          "name=%s, value=%s", sect->name, sect->value);
      return fail();
    }
    ssl_conf_name* ssl_name = &s.names[i];
    ssl_name->name = TSRL_strdup(sect->name);
    if (ssl_name->name == nullptr) return fail();
    const auto cmd_count = static_cast<size_t>(TESSREL_sk_num(cmds));
    ssl_name->cmds = static_cast<ssl_conf_cmd*>(TSRL_zalloc(sizeof(ssl_conf_cmd) * cmd_count));
    if (ssl_name->cmds == nullptr) return fail();
    ssl_name->cmd_count = cmd_count;
    for (size_t j = 0; j < cmd_count; ++j) {
      const auto* cmd_conf =
          static_cast<const CONF_VALUE*>(TESSREL_sk_value(cmds, static_cast<int>(j)));
      const char* name = std::strchr(cmd_conf->name, '.');
      name = name ? name + 1 : cmd_conf->name;
      ssl_conf_cmd* cmd = &ssl_name->cmds[j];
      cmd->cmd = TSRL_strdup(name);
      cmd->arg = TSRL_strdup(cmd_conf->value);
      if (cmd->cmd == nullptr || cmd->arg == nullptr) return fail();
    }
  }
  return 1;
}

}  // namespace

int conf_ssl_name_find(const char* name, size_t* idx) {
  if (name == nullptr) return 0;
  const SslConfStore& s = *g_ssl_conf;
  for (size_t i = 0; i < s.count; ++i) {
    if (std::strcmp(s.names[i].name, name) == 0) {
      *idx = i;
      return 1;
    }
  }
  return 0;
}

const ssl_conf_cmd* conf_ssl_get(size_t idx, const char** name, size_t* cnt) {
  const ssl_conf_name* nm = &g_ssl_conf->names[idx];
  *name = nm->name;
  *cnt = nm->cmd_count;
  return nm->cmds;
}

void conf_ssl_get_cmd(const ssl_conf_cmd* cmd, size_t idx, char** cmdstr, char** arg) {
  *cmdstr = cmd[idx].cmd;
  *arg = cmd[idx].arg;
}

int tsrl_config_add_ssl_module() {
  return CONF_module_add("ssl_conf", ssl_module_init, ssl_module_free);
}
