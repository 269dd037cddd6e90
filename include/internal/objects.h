// The object table inside the library.
#pragma once

#include "tessrel/objects.h"

[[nodiscard]] int tsrl_obj_obj2nid(const ASN1_OBJECT* a, int lock);
[[nodiscard]] int tsrl_obj_add_object(const ASN1_OBJECT* obj, int lock);
void tsrl_obj_cleanup_int();
int tsrl_err_load_OBJ_strings();
