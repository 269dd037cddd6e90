// Decoder contexts: their instances, the extension of a chain by the decoders that feed it, and
// the chain search that offers the input to the instances and their output to the ones before.
#include <cstring>

#include "internal/core_bio.h"
#include "internal/scope_exit.h"
#include "method_common.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"

namespace {

using Inst = TSRL_DECODER_INSTANCE;

// Returns a borrowed instance; the stack keeps ownership. Callers keep i between 0 and the number
// of decoders.
Inst* inst_at(const TSRL_DECODER_CTX* ctx, int i) {
  return static_cast<Inst*>(TESSREL_sk_value(ctx->decoder_insts, i));
}

// Compares without regard to case, so "DER" equals "der". Both strings must be non-null, which is
// why callers test optional names first.
bool same_text(const char* a, const char* b) { return TESSREL_strcasecmp(a, b) == 0; }

void free_decoderctx(const TSRL_DECODER* decoder, void* decoderctx) {
  // A decoder without newctx has no context to free (and no freectx).
  if (decoder->freectx != nullptr) tsrl::bridge::call(decoder->freectx, decoderctx);
}

// A decoder's own context, or null with ok for a decoder that has none.
bool new_decoderctx(const TSRL_DECODER* decoder, void** out) {
  *out = nullptr;
  // Having no context counts as success. Callers must go by the return value, not by whether *out
  // is null.
  if (decoder->newctx == nullptr) return true;
  *out = tsrl::bridge::call(decoder->newctx, tsrl_provider_ctx(decoder->base.prov));
  return *out != nullptr;
}

}  // namespace

// On success the instance owns decoderctx and a reference of its own to the decoder. On failure it
// has taken neither, and the caller still has to free decoderctx, as make_instance does.
Inst* tsrl_decoder_instance_new(TSRL_DECODER* decoder, void* decoderctx) {
  if (decoder == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  auto* inst = static_cast<Inst*>(TSRL_zalloc(sizeof(Inst)));
  if (inst == nullptr) return nullptr;
  const TSRL_PROVIDER* prov = decoder->base.prov;
  const TSRL_PROPERTY_LIST* props = decoder->base.parsed_propdef;
  if (props == nullptr) {
    ERR_raise_data(ERR_LIB_TSRL_DECODER, ERR_R_INVALID_PROPERTY_DEFINITION,
                   "there are no property definitions with decoder %s", decoder->base.name);
    TSRL_free(inst);
    return nullptr;
  }
  if ((inst->input_type = tsrl::ed::property_value(prov, props, "input")) == nullptr) {
    ERR_raise_data(ERR_LIB_TSRL_DECODER, ERR_R_INVALID_PROPERTY_DEFINITION,
                   "the mandatory 'input' property is missing for decoder %s (properties: %s)",
                   decoder->base.name, decoder->base.algodef->property_definition);
    TSRL_free(inst);
    return nullptr;
  }
  // Unlike the input type, the structure is optional; null means that the decoder declares none.
  inst->input_structure = tsrl::ed::property_value(prov, props, "structure");
  // The reference is taken as the last step that can fail, so the earlier exits have just the
  // struct to free.
  if (!TSRL_DECODER_up_ref(decoder)) {
    TSRL_free(inst);
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_INTERNAL_ERROR);
  }
  inst->decoder = decoder;
  inst->decoderctx = decoderctx;
  return inst;
}

// The copy shares the decoder and the property strings but gets a new provider context, so
// parameters set on the source's context are not carried over.
Inst* tsrl_decoder_instance_dup(const Inst* src) {
  auto* inst = static_cast<Inst*>(TSRL_zalloc(sizeof(Inst)));
  if (inst == nullptr) return nullptr;
  *inst = *src;
  if (!TSRL_DECODER_up_ref(inst->decoder)) {
    // The struct still holds the source's decoderctx at this point. Releasing it with
    // tsrl_decoder_instance_free would free a context that belongs to the source, so the struct
    // alone is freed.
    TSRL_free(inst);
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_INTERNAL_ERROR);
  }
  if (!new_decoderctx(inst->decoder, &inst->decoderctx)) {
    TSRL_DECODER_free(inst->decoder);
    TSRL_free(inst);
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_INTERNAL_ERROR);
  }
  return inst;
}

void tsrl_decoder_instance_free(Inst* inst) {
  if (inst == nullptr) return;
  // The context goes first: its free function is reached through the decoder, which may disappear
  // with the reference dropped next.
  if (inst->decoder != nullptr) {
    free_decoderctx(inst->decoder, inst->decoderctx);
    TSRL_DECODER_free(inst->decoder);
  }
  TSRL_free(inst);
}

// Creates the stack on first use. The stack owns di once this succeeds; on failure the caller
// keeps it and must free it. The position matters, because the search runs from the last instance
// to the first.
int tsrl_decoder_ctx_add_decoder_inst(TSRL_DECODER_CTX* ctx, Inst* di) {
  if (ctx->decoder_insts == nullptr && (ctx->decoder_insts = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_CRYPTO_LIB);
  return TESSREL_sk_push(ctx->decoder_insts, di) > 0;
}

namespace {

// A new instance of a decoder with a context of its own, or null.
Inst* make_instance(TSRL_DECODER* decoder) {
  void* decoderctx = nullptr;
  if (!new_decoderctx(decoder, &decoderctx)) return nullptr;
  Inst* inst = tsrl_decoder_instance_new(decoder, decoderctx);
  if (inst == nullptr) free_decoderctx(decoder, decoderctx);
  return inst;
}

// One level of the chain search.
struct Process {
  // The bio is read just by the outermost level, as deeper levels wrap the data handed to them.
  // The index names the instance whose output is being handled, or at the outermost level the
  // number of instances. The flags carry results back up: whether the decoder delivered output,
  // whether an object was constructed, and whether the wanted structure has been compared in this
  // chain.
  TSRL_DECODER_CTX* ctx;
  BIO* bio;
  int current_decoder_inst_index;
  int recursion;
  unsigned flag_next_level_called : 1;
  unsigned flag_construct_called : 1;
  unsigned flag_input_structure_checked : 1;
};

// Runs in two roles. TSRL_DECODER_from_bio calls it with null params to start the search on the
// input; decoders call it back with params describing what they produced. In the second role the
// constructor is offered the output first, and if it declines, the output becomes the input of the
// instances at lower indexes. A decoder's callback thus nests inside the decode call made by the
// level above.
int decoder_process(const TSRL_PARAM params[], void* arg) {
  auto* data = static_cast<Process*>(arg);
  TSRL_DECODER_CTX* ctx = data->ctx;
  Inst* calling = nullptr;
  TSRL_DECODER* calling_decoder = nullptr;
  BIO* bio = nullptr;
  BIO* allocated_bio = nullptr;
  const char* data_type = nullptr;
  const char* data_structure = nullptr;
  int ok = 0;

  // Tells the level above that its candidate recognised the input and delivered something,
  // whatever becomes of it here.
  data->flag_next_level_called = 1;
  Process child{};
  child.ctx = ctx;
  child.recursion = data->recursion + 1;

  if (params != nullptr) {
    calling = inst_at(ctx, data->current_decoder_inst_index);
    calling_decoder = calling->decoder;
    data->flag_construct_called = 0;
    // A positive result ends the chain with success. Zero, a negative result or no constructor at
    // all leaves the output to be decoded further.
    if (ctx->construct != nullptr) {
      const int rv = ctx->construct(calling, params, ctx->construct_data);
      if (rv > 0) {
        data->flag_construct_called = 1;
        return 1;
      }
    }
    // Not a finished object: raw output for the decoders before the calling one.
    const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "data");
    if (p == nullptr || p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
    // The memory BIO takes its length as an int, so a larger size has to be refused before the
    // cast.
    if (p->data_size > INT32_MAX) return 0;
    if ((allocated_bio = bio = BIO_new_mem_buf(p->data, static_cast<int>(p->data_size))) == nullptr)
      return 0;
    if ((p = TSRL_PARAM_locate_const(params, "data-type")) != nullptr &&
        !TSRL_PARAM_get_utf8_string_ptr(p, &data_type)) {
      BIO_free(allocated_bio);
      return 0;
    }
    if ((p = TSRL_PARAM_locate_const(params, "data-structure")) != nullptr &&
        !TSRL_PARAM_get_utf8_string_ptr(p, &data_structure)) {
      BIO_free(allocated_bio);
      return 0;
    }
    // The type-specific form says nothing the data type does not say already.
    if (data_type != nullptr && data_structure != nullptr &&
        same_text(data_structure, "type-specific"))
      data_structure = nullptr;
  } else {
    bio = data->bio;
    // Starting at the count makes the loop below begin with the last instance.
    if ((data->current_decoder_inst_index = TSRL_DECODER_CTX_get_num_decoders(ctx)) == 0) return 0;
  }
  auto free_bio = tsrl::scope_exit([&] { BIO_free(allocated_bio); });

  // This position is where each candidate starts reading, so the bio must be able to tell it.
  const int loc = BIO_tell(bio);
  if (loc < 0) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_BIO_LIB);
  TSRL_CORE_BIO* cbio = tsrl_core_bio_new_from_bio(bio);
  if (cbio == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_BIO_LIB);
  // Scope guards run in reverse order, so the core wrapper is released before the bio it wraps.
  auto free_cbio = tsrl::scope_exit([&] { (void)tsrl_core_bio_free(cbio); });

  // The walk covers just the indexes below the current one, so nested calls always have fewer
  // instances left and the recursion ends. With three instances the outermost level tries 2, 1 and
  // 0; output from 2 is offered to 1 and 0, output from 1 to 0 alone.
  for (int i = data->current_decoder_inst_index; i-- > 0;) {
    Inst* candidate = inst_at(ctx, i);
    TSRL_DECODER* decoder = candidate->decoder;
    // The outermost level compares the caller's start type, if one was set. A nested level instead
    // requires that the calling decoder goes by the name that the candidate takes as input.
    if (calling_decoder == nullptr) {
      if (ctx->start_input_type != nullptr &&
          !same_text(ctx->start_input_type, candidate->input_type))
        continue;
    } else if (!tsrl_decoder_fast_is_a(calling_decoder, candidate->input_type,
                                       &candidate->input_type_id)) {
      continue;
    }
    if (data_type != nullptr && !TSRL_DECODER_is_a(decoder, data_type)) continue;
    // When the data names its structure, a candidate that declares none is passed over too.
    if (data_structure != nullptr && (candidate->input_structure == nullptr ||
                                      !same_text(data_structure, candidate->input_structure)))
      continue;
    // The structure asked for by the user is compared once along a chain, with the first candidate
    // that declares one. The flag is set even on a mismatch and is handed to the deeper levels,
    // whose data may rightly have another structure.
    if (!data->flag_input_structure_checked && ctx->input_structure != nullptr &&
        candidate->input_structure != nullptr) {
      data->flag_input_structure_checked = 1;
      if (!same_text(candidate->input_structure, ctx->input_structure)) continue;
    }
    // Every candidate reads from the same place; an input that cannot go back ends the search.
    (void)BIO_seek(bio, loc);
    if (BIO_tell(bio) != loc) break;

    // The mark separates this candidate's errors from older ones: they are dropped if the search
    // goes on and kept if it stops.
    ERR_set_mark();
    child.current_decoder_inst_index = i;
    child.flag_input_structure_checked = data->flag_input_structure_checked;
    // The child record is reused for the candidates of this level, so the flag must be cleared
    // before each decode call.
    child.flag_next_level_called = 0;
    // A zero result stops the search. A nonzero one means merely that it may continue: a decoder
    // that finds foreign input returns it without calling back.
    ok =
        tsrl::bridge::call(decoder->decode, candidate->decoderctx, cbio, ctx->selection,
                           static_cast<TSRL_CALLBACK*>(decoder_process), static_cast<void*>(&child),
                           tsrl_pw_passphrase_callback_dec, static_cast<void*>(&ctx->pwdata));
    // Passed up level by level, so that the outermost record finally shows whether an object was
    // made.
    data->flag_construct_called = child.flag_construct_called;
    if (ok == 0 || data->flag_construct_called) {
      ERR_clear_last_mark();
      break;
    }
    // The candidate did not recognise its input: it leaves no trace.
    ERR_pop_to_mark();
    // The candidate did deliver output, but nothing was constructed from it. Its input was
    // recognised, so the remaining candidates are not tried.
    if (child.flag_next_level_called) break;
  }
  return ok;
}

}  // namespace

extern "C" {

// Zeroed memory is a complete empty context: no instances, no callbacks, and no restriction on
// input type or structure.
TSRL_DECODER_CTX* TSRL_DECODER_CTX_new() {
  return static_cast<TSRL_DECODER_CTX*>(TSRL_zalloc(sizeof(TSRL_DECODER_CTX)));
}

// The cleanup callback gets construct_data whenever one is set, even if the data is null. The
// instances are freed with the stack, and the passphrase data is cleared before the context goes.
void TSRL_DECODER_CTX_free(TSRL_DECODER_CTX* ctx) {
  if (ctx == nullptr) return;
  if (ctx->cleanup != nullptr) ctx->cleanup(ctx->construct_data);
  TESSREL_sk_pop_free(ctx->decoder_insts,
                      [](void* p) { tsrl_decoder_instance_free(static_cast<Inst*>(p)); });
  tsrl_pw_clear_passphrase_data(&ctx->pwdata);
  TSRL_free(ctx);
}

// Offers the parameters to the instances that have a context and a setter, and passes over the
// rest. A failure does not stop the loop, so later instances are still set although the result is
// 0. No instances at all gives 1.
int TSRL_DECODER_CTX_set_params(TSRL_DECODER_CTX* ctx, const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  int ok = 1;
  const int n = TSRL_DECODER_CTX_get_num_decoders(ctx);
  for (int i = 0; i < n; ++i) {
    Inst* inst = inst_at(ctx, i);
    if (inst->decoderctx == nullptr || inst->decoder->set_ctx_params == nullptr) continue;
    if (!tsrl::bridge::call(inst->decoder->set_ctx_params, inst->decoderctx, params)) ok = 0;
  }
  return ok;
}

int TSRL_DECODER_CTX_set_selection(TSRL_DECODER_CTX* ctx, int selection) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->selection = selection;
  return 1;
}

// Stores the pointer without copying, so the string must live as long as the context uses it. Null
// lets the search start with any input type.
int TSRL_DECODER_CTX_set_input_type(TSRL_DECODER_CTX* ctx, const char* input_type) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->start_input_type = input_type;
  return 1;
}

// Also stored without copying. Null switches off the structure comparison in the search.
int TSRL_DECODER_CTX_set_input_structure(TSRL_DECODER_CTX* ctx, const char* input_structure) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->input_structure = input_structure;
  return 1;
}

// The caller keeps its own reference to the decoder, as the new instance takes another. An
// instance that could not be added is freed here along with its context.
int TSRL_DECODER_CTX_add_decoder(TSRL_DECODER_CTX* ctx, TSRL_DECODER* decoder) {
  if (ctx == nullptr || decoder == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  Inst* inst = make_instance(decoder);
  if (inst == nullptr) return 0;
  if (!tsrl_decoder_ctx_add_decoder_inst(ctx, inst)) {
    tsrl_decoder_instance_free(inst);
    return 0;
  }
  return 1;
}

// Extends the chain level by level. A decoder is added if it goes by a type that an instance of
// the previous level takes as input, that is, if it can feed that instance. Say instance 0 reads
// DER: a decoder from PEM to DER is appended as 1, and the next round looks for decoders that
// produce PEM. Decoders that cannot be instantiated are skipped, and the function still returns 1.
int TSRL_DECODER_CTX_add_extra(TSRL_DECODER_CTX* ctx, TSRL_LIB_CTX* libctx, const char* propq) {
  (void)propq;
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->decoder_insts == nullptr) return 1;
  TESSREL_STACK* skdecoders = TESSREL_sk_new_null();
  if (skdecoders == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_CRYPTO_LIB);
  // Drops the references collected below on each way out. Instances that were added hold their
  // own, so they are not affected.
  auto drop = tsrl::scope_exit([&] {
    TESSREL_sk_pop_free(skdecoders,
                        [](void* p) { TSRL_DECODER_free(static_cast<TSRL_DECODER*>(p)); });
  });
  TSRL_DECODER_do_all_provided(
      libctx,
      [](TSRL_DECODER* d, void* arg) {
        // The stack needs a reference of its own for each decoder; if the push fails, that
        // reference is returned at once.
        if (TSRL_DECODER_up_ref(d) && TESSREL_sk_push(static_cast<TESSREL_STACK*>(arg), d) <= 0)
          TSRL_DECODER_free(d);
      },
      skdecoders);
  const int numdecoders = TESSREL_sk_num(skdecoders);

  int w_prev_start = 0;
  int w_prev_end = TESSREL_sk_num(ctx->decoder_insts);
  // Bounds the growth to eleven rounds; usually a round that adds nothing ends it sooner.
  for (int depth = 0; depth <= 10; ++depth) {
    // The new level starts empty, right behind the previous one, and grows as instances are
    // appended to the same stack.
    int w_new_start = w_prev_end, w_new_end = w_prev_end;
    // The order of the passes fixes the order in the stack. Decoders from a type to the same type
    // come first and so get lower indexes; output of a decoder added in pass 1 can then still go
    // through them, because decoder_process hands output to lower indexes.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = w_prev_start; i < w_prev_end; ++i) {
        const char* wanted = inst_at(ctx, i)->input_type;
        int wanted_id = 0;
        for (int j = 0; j < numdecoders; ++j) {
          auto* decoder = static_cast<TSRL_DECODER*>(TESSREL_sk_value(skdecoders, j));
          if (!tsrl_decoder_fast_is_a(decoder, wanted, &wanted_id)) continue;
          // The same algorithm definition may appear once within the previous and the new level.
          // Without this, a decoder that feeds its own input type would be added again in each
          // round.
          bool present = false;
          for (int k = w_prev_start; k < w_new_end && !present; ++k)
            present = inst_at(ctx, k)->decoder->base.algodef == decoder->base.algodef;
          if (present) continue;
          // The instance has to exist before the pass can be decided, because the decoder's input
          // type is read from its properties when the instance is made. One that belongs to the
          // other pass is freed again.
          Inst* inst = make_instance(decoder);
          if (inst == nullptr) continue;
          // Pass 0 takes the decoders that unwrap and pass on their own input type.
          const bool same_type =
              tsrl_decoder_fast_is_a(decoder, inst->input_type, &inst->input_type_id) != 0;
          if (same_type != (pass == 0) || !tsrl_decoder_ctx_add_decoder_inst(ctx, inst)) {
            tsrl_decoder_instance_free(inst);
            continue;
          }
          ++w_new_end;
        }
      }
    }
    // The level just added becomes the one to be fed in the next round.
    w_prev_start = w_new_start;
    w_prev_end = w_new_end;
    if (w_new_start == w_new_end) break;
  }
  return 1;
}

// A null context and a context without a stack both count as 0, so callers need no test of their
// own.
int TSRL_DECODER_CTX_get_num_decoders(TSRL_DECODER_CTX* ctx) {
  if (ctx == nullptr || ctx->decoder_insts == nullptr) return 0;
  return TESSREL_sk_num(ctx->decoder_insts);
}

// The callback receives each decoder output before it is decoded further. Null means that nothing
// is ever constructed, and TSRL_DECODER_from_bio then cannot report success.
int TSRL_DECODER_CTX_set_construct(TSRL_DECODER_CTX* ctx, TSRL_DECODER_CONSTRUCT* construct) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->construct = construct;
  return 1;
}

// Replaces the pointer without running the cleanup callback on the previous data, which remains
// the caller's concern.
int TSRL_DECODER_CTX_set_construct_data(TSRL_DECODER_CTX* ctx, void* construct_data) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->construct_data = construct_data;
  return 1;
}

// The callback runs from TSRL_DECODER_CTX_free, not after a decode, so construct_data may serve
// several decodes.
int TSRL_DECODER_CTX_set_cleanup(TSRL_DECODER_CTX* ctx, TSRL_DECODER_CLEANUP* cleanup) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  ctx->cleanup = cleanup;
  return 1;
}

TSRL_DECODER_CONSTRUCT* TSRL_DECODER_CTX_get_construct(TSRL_DECODER_CTX* ctx) {
  return ctx != nullptr ? ctx->construct : nullptr;
}
void* TSRL_DECODER_CTX_get_construct_data(TSRL_DECODER_CTX* ctx) {
  return ctx != nullptr ? ctx->construct_data : nullptr;
}
TSRL_DECODER_CLEANUP* TSRL_DECODER_CTX_get_cleanup(TSRL_DECODER_CTX* ctx) {
  return ctx != nullptr ? ctx->cleanup : nullptr;
}

// Borrowed: the instance keeps its reference, and a caller that needs the decoder for longer must
// take one.
TSRL_DECODER* TSRL_DECODER_INSTANCE_get_decoder(Inst* inst) {
  return inst != nullptr ? inst->decoder : nullptr;
}
void* TSRL_DECODER_INSTANCE_get_decoder_ctx(Inst* inst) {
  return inst != nullptr ? inst->decoderctx : nullptr;
}
const char* TSRL_DECODER_INSTANCE_get_input_type(Inst* inst) {
  return inst != nullptr ? inst->input_type : nullptr;
}
// was_set may be null if the caller does not need it, and is left untouched when inst is null.
const char* TSRL_DECODER_INSTANCE_get_input_structure(Inst* inst, int* was_set) {
  if (inst == nullptr) return nullptr;
  if (was_set != nullptr) *was_set = inst->flag_input_structure_was_set;
  return inst->input_structure;
}

// Runs one search and returns 1 only if an object was constructed. A null context is caught by the
// decoder count, which is then 0, and is reported as no decoders found.
int TSRL_DECODER_from_bio(TSRL_DECODER_CTX* ctx, BIO* in) {
  if (in == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  if (TSRL_DECODER_CTX_get_num_decoders(ctx) == 0) {
    ERR_raise_data(ERR_LIB_TSRL_DECODER, TSRL_DECODER_R_DECODER_NOT_FOUND,
                   "No decoders were found. For standard decoders you need at least one of the "
                   "default or base providers available. Did you forget to load them?");
    return 0;
  }
  // Remembered so that an error left by the search can be told from one that was there before.
  const unsigned long lasterr = ERR_peek_last_error();
  BIO* new_bio = nullptr;
  // The search rewinds the input for each candidate. A source that cannot tell its position gets a
  // buffering filter in front, which can.
  if (BIO_tell(in) < 0) {
    if ((new_bio = BIO_new(BIO_f_readbuffer())) == nullptr) return 0;
    in = BIO_push(new_bio, in);
  }
  Process data{};
  data.ctx = ctx;
  data.bio = in;
  (void)tsrl_pw_enable_passphrase_caching(&ctx->pwdata);
  // Caching is on for this search alone, so that several decoders can use one passphrase; the
  // cache is cleared straight after, whatever the outcome.
  const int ok = decoder_process(nullptr, &data);
  tsrl_pw_clear_passphrase_cache(&ctx->pwdata);
  if (!data.flag_construct_called) {
    const char* spaces =
        ctx->start_input_type != nullptr && ctx->input_structure != nullptr ? " " : "";
    const char* input_type_label = ctx->start_input_type != nullptr ? "Input type: " : "";
    const char* input_structure_label = ctx->input_structure != nullptr ? "Input structure: " : "";
    const char* comma =
        ctx->start_input_type != nullptr && ctx->input_structure != nullptr ? ", " : "";
    const char* input_type = ctx->start_input_type != nullptr ? ctx->start_input_type : "";
    const char* input_structure = ctx->input_structure != nullptr ? ctx->input_structure : "";
    // The general message is added only if the search left no newer error, so that a more precise
    // one, such as from a failed decoder, stays the last. With just the type DER set it ends in
    // "Input type: DER".
    if (ERR_peek_last_error() == lasterr || ERR_peek_error() == 0)
      ERR_raise_data(ERR_LIB_TSRL_DECODER, ERR_R_UNSUPPORTED,
                     "No supported data to decode. %s%s%s%s%s%s", spaces, input_type_label,
                     input_type, comma, input_structure_label, input_structure);
  }
  // The filter is unlinked first so that freeing it leaves the caller's bio alone.
  if (new_bio != nullptr) {
    (void)BIO_pop(new_bio);
    BIO_free(new_bio);
  }
  // Both conditions count: ok can be nonzero when the last candidate simply did not recognise the
  // input.
  return ok != 0 && data.flag_construct_called ? 1 : 0;
}

// Decodes from memory and, on success, moves *pdata and *pdata_len to the unread rest: if 60 of
// 100 bytes were consumed, the pointer advances by 60 and the length becomes 40. On failure both
// keep their values.
int TSRL_DECODER_from_data(TSRL_DECODER_CTX* ctx, const unsigned char** pdata, size_t* pdata_len) {
  if (pdata == nullptr || *pdata == nullptr || pdata_len == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  if (*pdata_len > INT32_MAX)
    return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_INVALID_ARGUMENT);
  BIO* bio = BIO_new_mem_buf(*pdata, static_cast<int>(*pdata_len));
  if (bio == nullptr) return 0;
  int ret = 0;
  if (TSRL_DECODER_from_bio(ctx, bio)) {
    char* rest = nullptr;
    // For a memory BIO this control returns the number of unread bytes and points rest at the
    // first of them. The address lies in the caller's buffer, so it stays valid after the bio is
    // freed.
    const long left = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &rest);
    *pdata_len = static_cast<size_t>(left);
    *pdata = reinterpret_cast<const unsigned char*>(rest);
    ret = 1;
  }
  BIO_free(bio);
  return ret;
}

}  // extern "C"
