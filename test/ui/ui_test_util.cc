/*
 * Builds a prompt method whose callbacks return what a Script tells them to and append an entry
 * per call to its log. The Script is reached through the prompt object's user data, so it must be
 * attached before any callback runs. The reader also types answers, advancing a position kept in
 * the Script, so successive prompts share one list.
 */
#include "ui_test_util.h"

namespace tsrl::test::ui {
namespace {

Script& script_of(UI* u) { return *static_cast<Script*>(UI_get0_user_data(u)); }

int s_open(UI* u) {
  script_of(u).log.push_back("open");
  return script_of(u).open;
}
int s_write(UI* u, UI_STRING* s) {
  script_of(u).log.push_back("write:" + std::to_string(UI_get_string_type(s)) + ":" +
                             UI_get0_output_string(s));
  return script_of(u).write;
}
int s_flush(UI* u) {
  script_of(u).log.push_back("flush");
  return script_of(u).flush;
}
int s_read(UI* u, UI_STRING* s) {
  Script& sc = script_of(u);
  sc.log.push_back("read:" + std::to_string(UI_get_string_type(s)));
  if (sc.read != 1) return sc.read;
  const auto type = UI_get_string_type(s);
  if (type == UIT_PROMPT || type == UIT_VERIFY || type == UIT_BOOLEAN) {
    // Once the answers run out an empty string is typed and next stays put.
    const std::string a = sc.next < sc.answers.size() ? sc.answers[sc.next++] : "";
    if (UI_set_result(u, s, a.c_str()) < 0) return 0;
    if (type == UIT_VERIFY && std::string(UI_get0_result_string(s)) != UI_get0_test_string(s))
      return 0;
  }
  return 1;
}
int s_close(UI* u) {
  script_of(u).log.push_back("close");
  return script_of(u).close;
}

}  // namespace

UI_METHOD* scripted_method() {
  UI_METHOD* m = UI_create_method("scripted");
  if (m == nullptr) return nullptr;
  UI_method_set_opener(m, s_open);
  UI_method_set_writer(m, s_write);
  UI_method_set_flusher(m, s_flush);
  UI_method_set_reader(m, s_read);
  UI_method_set_closer(m, s_close);
  return m;
}

}  // namespace tsrl::test::ui
