// Encoder contexts: their instances, parameters, and the chain search that runs the instances
// from the object to the wanted output type and structure.
#include <strings.h>

#include <cstring>

#include "internal/core_bio.h"
#include "internal/o_str.h"
#include "method_common.h"
#include "tessrel/buffer.h"
#include "tessrel/params.h"

namespace {

using Inst = TSRL_ENCODER_INSTANCE;

// The stack holds untyped pointers, and the cast is sound because add_encoder_inst is what pushes
// onto it and it takes an Inst.
Inst* inst_at(const TSRL_ENCODER_CTX* ctx, int i) {
  return static_cast<Inst*>(TESSREL_sk_value(ctx->encoder_insts, i));
}

bool same_text(const char* a, const char* b) { return TESSREL_strcasecmp(a, b) == 0; }

// Takes the bytes a memory BIO holds away from it, so that freeing the BIO keeps them.
void take_output(BIO* mem, unsigned char** data, size_t* len) {
  BUF_MEM* buf = nullptr;
  *data = nullptr;
  *len = 0;
  // On this early return the outputs are already null and 0, so a caller can tell that nothing was
  // taken.
  if (BIO_ctrl(mem, BIO_C_GET_BUF_MEM_PTR, 0, &buf) <= 0 || buf == nullptr) return;
  *data = reinterpret_cast<unsigned char*>(buf->data);
  *len = buf->length;
  buf->data = nullptr;
  // The sizes go to zero together with the pointer, so the buffer left in the BIO describes itself
  // as empty instead of claiming bytes it no longer has.
  buf->length = buf->max = 0;
}

// One level of the chain search.
struct Process {
  // Shared by all levels of one run; the requested type, the requested structure and the callbacks
  // are read from it.
  TSRL_ENCODER_CTX* ctx;
  // Set for the top level only. Lower levels leave it null and write to a memory BIO of their own.
  BIO* bio;
  // Exclusive upper bound of the search: this level looks at the instances below this index. A
  // child gets its parent's candidate index, so an instance occurs at most once in a chain and the
  // recursion must end.
  int current_encoder_inst_index;
  int level;
  // The instance that will consume this level's output, or null at the top level, where the
  // caller's requested type decides instead.
  Inst* next_encoder_inst;
  // -1 when no structure was requested, otherwise a count of matches that starts at 0. A chain may
  // not start while it is still 0.
  int count_output_structure;
  // Results for the level above.
  Inst* prev_encoder_inst;
  // Heap bytes owned by whichever level currently holds the pointer; the level that consumes them
  // wipes and frees them.
  unsigned char* running_output;
  size_t running_output_length;
  // Name of the encoder that started the chain, handed up unchanged through the levels and given
  // to later encoders as "data-type".
  const char* data_type;
};

// Finds an instance for this level, recurses to find what can feed it, and encodes while the
// recursion unwinds, so the deepest instance runs first. Returns -1 if no instance here led to a
// usable chain, 0 on failure, and otherwise what the encoder returned. A -1 is not an error to the
// level above: it means that its own candidate has to start the chain from the object.
int encoder_process(Process* data) {
  TSRL_ENCODER_CTX* ctx = data->ctx;
  Inst* current = nullptr;
  TSRL_ENCODER* encoder = nullptr;
  void* encoderctx = nullptr;
  Process child{};
  int top = data->next_encoder_inst == nullptr;
  int ok = -1;
  const void* original_data = nullptr;
  TSRL_PARAM abstract[10];
  const TSRL_PARAM* current_abstract = nullptr;

  // Set at the top only, as lower levels inherit the count. The -1 never changes, because the
  // increment below needs a requested structure, so the test against 0 then never stops a chain.
  if (top) data->count_output_structure = ctx->output_structure == nullptr ? -1 : 0;

  int i = data->current_encoder_inst_index;
  // Walks from the newest instance to the oldest, so those added last are preferred. With 3
  // instances the body sees 2, 1, 0. Running out leaves i at -1, while a break leaves it at 0 or
  // more, and the test after the loop relies on that difference.
  while (i-- > 0) {
    Inst* candidate = inst_at(ctx, i);
    // Starts from zero for each candidate, so that no result of a rejected one is carried over.
    child = Process{};
    child.ctx = ctx;
    child.current_encoder_inst_index = i;
    child.level = data->level + 1;
    child.next_encoder_inst = candidate;
    child.count_output_structure = data->count_output_structure;
    if (top) {
      // The top level produces the final output, so its type must be the requested one; without a
      // request any type will do.
      if (ctx->output_type != nullptr && !same_text(candidate->output_type, ctx->output_type))
        continue;
    } else if (!TSRL_ENCODER_is_a(data->next_encoder_inst->encoder, candidate->output_type)) {
      // Lower down, the consumer must go by the name of the type this candidate writes. For
      // example, an instance with output "DER" can feed an encoder named "DER" whose own output is
      // "PEM".
      continue;
    }
    // A candidate that names no structure passes but is not counted; one that names a different
    // structure is rejected.
    if (ctx->output_structure != nullptr && candidate->output_structure != nullptr) {
      if (!same_text(candidate->output_structure, ctx->output_structure)) continue;
      data->count_output_structure++;
    }
    ok = encoder_process(&child);
    // The results move up before ok is examined, and with them the ownership of the child's output
    // buffer.
    data->prev_encoder_inst = child.prev_encoder_inst;
    data->running_output = child.running_output;
    data->running_output_length = child.running_output_length;
    data->data_type = child.data_type;
    current = candidate;
    // Both -1 (this candidate starts the chain) and 1 (its input is ready) settle the choice; 0
    // moves on to the next older candidate.
    if (ok != 0) break;
  }

  if (i < 0) {
    ok = -1;
  } else if (ok == -1) {
    // The candidate starts its chain: it encodes the object itself.
    if (data->count_output_structure == 0) return 0;
    // Built only once a complete chain is known, so rejected candidates cost no key export. A
    // non-null result is paired with the cleanup call at the end.
    original_data = ctx->construct(current, ctx->construct_data);
    data->data_type = TSRL_ENCODER_get0_name(current->encoder);
    ok = original_data != nullptr ? 1 : 0;
    if (ok == 0) original_data = nullptr;
  } else if (ok == 1) {
    // The level below reported success yet left no bytes, so there is nothing to hand to this
    // encoder.
    if (data->running_output == nullptr) {
      ERR_raise(ERR_LIB_TSRL_ENCODER, ERR_R_INTERNAL_ERROR);
      ok = 0;
    } else {
      // At most four of the ten entries are used: type, optional structure, data and the end
      // marker.
      TSRL_PARAM* p = abstract;
      *p++ = TSRL_PARAM_construct_utf8_string("data-type", const_cast<char*>(data->data_type), 0);
      if (const char* s = data->prev_encoder_inst->output_structure)
        *p++ = TSRL_PARAM_construct_utf8_string("data-structure", const_cast<char*>(s), 0);
      *p++ = TSRL_PARAM_construct_octet_string("data", data->running_output,
                                               data->running_output_length);
      *p = TSRL_PARAM_construct_end();
      current_abstract = abstract;
    }
  }

  BIO* mem = nullptr;
  // A chain start whose construct gave nothing, and a failed level below, encode nothing.
  if (ok > 0 && current != nullptr) {
    encoder = current->encoder;
    encoderctx = current->encoderctx;
    BIO* out = data->bio;
    // Only the final encoder writes to the caller's BIO; intermediate output is collected in
    // memory for the level above.
    if (!top) out = mem = BIO_new(BIO_s_mem());
    TSRL_CORE_BIO* cbio = out != nullptr ? tsrl_core_bio_new_from_bio(out) : nullptr;
    if (cbio == nullptr) {
      ok = 0;
    } else {
      // Exactly one of the two inputs is set here: original_data at the start of a chain,
      // current_abstract for an encoder that works on the bytes from below.
      ok = tsrl::bridge::call(encoder->encode, encoderctx, cbio, original_data,
                              static_cast<const TSRL_PARAM*>(current_abstract), ctx->selection,
                              tsrl_pw_passphrase_callback_enc, static_cast<void*>(&ctx->pwdata));
      (void)tsrl_core_bio_free(cbio);
    }
    // Lets the level above read this instance's output structure for its "data-structure"
    // parameter.
    data->prev_encoder_inst = current;
  }

  // What came from below has been consumed; this level's output goes up instead. It may be a
  // private key's encoding: wiped.
  TSRL_clear_free(data->running_output, data->running_output_length);
  data->running_output = nullptr;
  data->running_output_length = 0;
  if (mem != nullptr) {
    // The bytes are taken before the BIO is freed. After a failed encode they stay in it and go
    // with it.
    if (ok > 0) take_output(mem, &data->running_output, &data->running_output_length);
    BIO_free(mem);
  }
  if (original_data != nullptr && ctx->cleanup != nullptr) ctx->cleanup(ctx->construct_data);
  return ok;
}

}  // namespace

void tsrl_encoder_instance_free(Inst* inst) {
  if (inst == nullptr) return;
  if (inst->encoder != nullptr) {
    // An encoder without newctx has no context to free (and no freectx).
    if (inst->encoder->freectx != nullptr)
      tsrl::bridge::call(inst->encoder->freectx, inst->encoderctx);
    // Dropped after the freectx call, because that function is reached through the encoder.
    TSRL_ENCODER_free(inst->encoder);
  }
  TSRL_free(inst);
}

namespace {

// Takes over encoderctx whatever the outcome: each failure path frees it, so the caller must not.
// The encoder itself gets an additional reference.
Inst* encoder_instance_new(TSRL_ENCODER* encoder, void* encoderctx) {
  auto* inst = static_cast<Inst*>(TSRL_zalloc(sizeof(Inst)));
  if (inst == nullptr) {
    if (encoder->freectx != nullptr) tsrl::bridge::call(encoder->freectx, encoderctx);
    return nullptr;
  }
  // From here on the instance owns the context: freeing it frees the context.
  inst->encoderctx = encoderctx;
  if (!TSRL_ENCODER_up_ref(encoder)) {
    // inst->encoder is still null here, so tsrl_encoder_instance_free would skip freectx; the
    // context is therefore freed directly.
    if (encoder->freectx != nullptr) tsrl::bridge::call(encoder->freectx, encoderctx);
    TSRL_free(inst);
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_ENCODER, ERR_R_INTERNAL_ERROR);
  }
  inst->encoder = encoder;
  const TSRL_PROVIDER* prov = encoder->base.prov;
  const TSRL_PROPERTY_LIST* props = encoder->base.parsed_propdef;
  if (props == nullptr) {
    ERR_raise_data(ERR_LIB_TSRL_ENCODER, ERR_R_INVALID_PROPERTY_DEFINITION,
                   "there are no property definitions with encoder %s", encoder->base.name);
    tsrl_encoder_instance_free(inst);
    return nullptr;
  }
  // The output type is mandatory because the chain search compares it without a null check.
  if ((inst->output_type = tsrl::ed::property_value(prov, props, "output")) == nullptr) {
    ERR_raise_data(ERR_LIB_TSRL_ENCODER, ERR_R_INVALID_PROPERTY_DEFINITION,
                   "the mandatory 'output' property is missing for encoder %s (properties: %s)",
                   encoder->base.name, encoder->base.algodef->property_definition);
    tsrl_encoder_instance_free(inst);
    return nullptr;
  }
  // May be null: an encoder need not name a structure.
  inst->output_structure = tsrl::ed::property_value(prov, props, "structure");
  return inst;
}

// Creates the stack on first use. On failure the instance still belongs to the caller.
int add_encoder_inst(TSRL_ENCODER_CTX* ctx, Inst* inst) {
  if (ctx->encoder_insts == nullptr && (ctx->encoder_insts = TESSREL_sk_new_null()) == nullptr) {
    ERR_raise(ERR_LIB_TSRL_ENCODER, ERR_R_CRYPTO_LIB);
    return 0;
  }
  return TESSREL_sk_push(ctx->encoder_insts, inst) > 0;
}

}  // namespace

extern "C" {

TSRL_ENCODER_CTX* TSRL_ENCODER_CTX_new() {
  return static_cast<TSRL_ENCODER_CTX*>(TSRL_zalloc(sizeof(TSRL_ENCODER_CTX)));
}

// construct_data is released with a plain TSRL_free, so it must be null or a single block from the
// matching allocator. The cleanup callback is not run here.
void TSRL_ENCODER_CTX_free(TSRL_ENCODER_CTX* ctx) {
  if (ctx == nullptr) return;
  TESSREL_sk_pop_free(ctx->encoder_insts,
                      [](void* p) { tsrl_encoder_instance_free(static_cast<Inst*>(p)); });
  TSRL_free(ctx->construct_data);
  tsrl_pw_clear_passphrase_data(&ctx->pwdata);
  TSRL_free(ctx);
}

// Offers the parameters to all instances. Those without a context or a setter are skipped and do
// not count as failures, so a context with no instances returns 1.
int TSRL_ENCODER_CTX_set_params(TSRL_ENCODER_CTX* ctx, const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  int ok = 1;
  const int n = TSRL_ENCODER_CTX_get_num_encoders(ctx);
  for (int i = 0; i < n; ++i) {
    Inst* inst = inst_at(ctx, i);
    if (inst->encoderctx == nullptr || inst->encoder->set_ctx_params == nullptr) continue;
    // A refusal does not stop the loop: if the second of three instances refuses, the third still
    // gets the parameters and the result is 0.
    if (!tsrl::bridge::call(inst->encoder->set_ctx_params, inst->encoderctx, params)) ok = 0;
  }
  return ok;
}

int TSRL_ENCODER_CTX_set_selection(TSRL_ENCODER_CTX* ctx, int selection) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  if (selection == 0) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_INVALID_ARGUMENT);
  ctx->selection = selection;
  return 1;
}

int TSRL_ENCODER_CTX_set_output_type(TSRL_ENCODER_CTX* ctx, const char* output_type) {
  if (ctx == nullptr || output_type == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  // Keeps the pointer, not a copy, so the string must stay valid as long as the context uses it.
  // The same holds for the output structure.
  ctx->output_type = output_type;
  return 1;
}

int TSRL_ENCODER_CTX_set_output_structure(TSRL_ENCODER_CTX* ctx, const char* output_structure) {
  if (ctx == nullptr || output_structure == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->output_structure = output_structure;
  return 1;
}

int TSRL_ENCODER_CTX_add_encoder(TSRL_ENCODER_CTX* ctx, TSRL_ENCODER* encoder) {
  if (ctx == nullptr || encoder == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  // An encoder without newctx works without a context of its own.
  void* encoderctx = nullptr;
  // A missing newctx is fine, but a newctx that returns null is a failure.
  if (encoder->newctx != nullptr &&
      (encoderctx = tsrl::bridge::call(encoder->newctx, tsrl_provider_ctx(encoder->base.prov))) ==
          nullptr)
    return 0;
  Inst* inst = encoder_instance_new(encoder, encoderctx);
  if (inst == nullptr) return 0;
  if (!add_encoder_inst(ctx, inst)) {
    // The instance never reached the stack, so freeing the context later would not release it.
    tsrl_encoder_instance_free(inst);
    return 0;
  }
  return 1;
}

}  // extern "C"

// Looks at single instances and considers no chains. It is stricter than the search: when a
// structure is requested, an instance that names none does not match here.
bool tsrl_encoder_ctx_offers_output(const TSRL_ENCODER_CTX* ctx) {
  const int n =
      ctx != nullptr && ctx->encoder_insts != nullptr ? TESSREL_sk_num(ctx->encoder_insts) : 0;
  for (int i = 0; i < n; ++i) {
    const Inst* inst = inst_at(ctx, i);
    if ((ctx->output_type == nullptr ||
         (inst->output_type != nullptr && same_text(inst->output_type, ctx->output_type))) &&
        (ctx->output_structure == nullptr ||
         (inst->output_structure != nullptr &&
          same_text(inst->output_structure, ctx->output_structure))))
      return true;
  }
  return false;
}

extern "C" {

int TSRL_ENCODER_CTX_add_extra(TSRL_ENCODER_CTX*, TSRL_LIB_CTX*, const char*) { return 1; }

int TSRL_ENCODER_CTX_get_num_encoders(TSRL_ENCODER_CTX* ctx) {
  if (ctx == nullptr || ctx->encoder_insts == nullptr) return 0;
  return TESSREL_sk_num(ctx->encoder_insts);
}

int TSRL_ENCODER_CTX_set_construct(TSRL_ENCODER_CTX* ctx, TSRL_ENCODER_CONSTRUCT* construct) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->construct = construct;
  return 1;
}

// The context will free this pointer, but replacing it does not free the previous one, so a caller
// can take its data back by setting null.
int TSRL_ENCODER_CTX_set_construct_data(TSRL_ENCODER_CTX* ctx, void* construct_data) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->construct_data = construct_data;
  return 1;
}

int TSRL_ENCODER_CTX_set_cleanup(TSRL_ENCODER_CTX* ctx, TSRL_ENCODER_CLEANUP* cleanup) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->cleanup = cleanup;
  return 1;
}

TSRL_ENCODER* TSRL_ENCODER_INSTANCE_get_encoder(Inst* inst) {
  return inst != nullptr ? inst->encoder : nullptr;
}
void* TSRL_ENCODER_INSTANCE_get_encoder_ctx(Inst* inst) {
  return inst != nullptr ? inst->encoderctx : nullptr;
}
const char* TSRL_ENCODER_INSTANCE_get_output_type(Inst* inst) {
  return inst != nullptr ? inst->output_type : nullptr;
}
const char* TSRL_ENCODER_INSTANCE_get_output_structure(Inst* inst) {
  return inst != nullptr ? inst->output_structure : nullptr;
}

int TSRL_ENCODER_to_bio(TSRL_ENCODER_CTX* ctx, BIO* out) {
  // A null context also counts as zero encoders, so it ends here with an error before anything is
  // dereferenced.
  if (TSRL_ENCODER_CTX_get_num_encoders(ctx) == 0) {
    ERR_raise_data(ERR_LIB_TSRL_ENCODER, TSRL_ENCODER_R_ENCODER_NOT_FOUND,
                   "No encoders were found. For standard encoders you need at least one of the "
                   "default or base providers available. Did you forget to load them?");
    return 0;
  }
  if (ctx->construct == nullptr || ctx->cleanup == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_INIT_FAIL);
  Process data{};
  data.ctx = ctx;
  data.bio = out;
  // The number of instances serves as the exclusive bound, so the search starts at the newest one.
  data.current_encoder_inst_index = TSRL_ENCODER_CTX_get_num_encoders(ctx);
  // Both -1 (no chain found) and 0 (failure) become 0 for the caller.
  const int ret = encoder_process(&data) > 0;
  TSRL_clear_free(data.running_output, data.running_output_length);
  return ret;
}

// Runs the full encoding in all modes. With a buffer in *pdata it copies and advances: 60 bytes
// into a buffer of 100 move *pdata on by 60 and leave *pdata_len at 40. With *pdata null it hands
// over a new buffer that the caller must free. With pdata null it reports just the length.
int TSRL_ENCODER_to_data(TSRL_ENCODER_CTX* ctx, unsigned char** pdata, size_t* pdata_len) {
  if (pdata_len == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  BIO* mem = BIO_new(BIO_s_mem());
  if (mem == nullptr) return 0;
  int ret = 0;
  BUF_MEM* buf = nullptr;
  if (TSRL_ENCODER_to_bio(ctx, mem) && BIO_ctrl(mem, BIO_C_GET_BUF_MEM_PTR, 0, &buf) > 0 &&
      buf != nullptr) {
    ret = 1;
    if (pdata != nullptr && *pdata != nullptr) {
      // Too small a buffer fails with the pointer and the length left as they were.
      if (*pdata_len < buf->length) {
        ret = 0;
      } else {
        std::memcpy(*pdata, buf->data, buf->length);
        *pdata += buf->length;
        *pdata_len -= buf->length;
      }
    } else if (pdata != nullptr) {
      unsigned char* data = nullptr;
      size_t len = 0;
      take_output(mem, &data, &len);
      *pdata = data;
      *pdata_len = len;
    } else {
      *pdata_len = buf->length;
    }
  }
  // Frees the encoding too, unless take_output has detached it for the caller.
  BIO_free(mem);
  return ret;
}

}  // extern "C"
