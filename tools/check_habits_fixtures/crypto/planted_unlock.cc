// Manual unlocks, and the places where a release belongs.
int locked_work(CRYPTO_RWLOCK* lock) {
  if (!CRYPTO_THREAD_write_lock(lock)) return 0;
  work();
  CRYPTO_THREAD_unlock(lock);  // planted: unlock
  return 1;
}

void table_work(HT* h) {
  tsrl_ht_write_lock(h);
  tsrl_ht_write_unlock(h);  // planted: unlock
}

// A helper that releases another object's lock, called by hand; its own body and a guard's
// destructor may call it.
void unlock_parent(DRBG* d) { d->parent_unlock(d->parent); }
int parent_strength(DRBG* d) {
  if (!lock_parent(d)) return 0;
  const int s = d->parent_strength(d->parent);
  unlock_parent(d);  // planted: unlock
  return s;
}
class ParentLock {
 public:
  ~ParentLock() { unlock_parent(d_); }

 private:
  DRBG* d_;
};

// Dropping the lock around a callback by hand.
int engine_unlocked_finish(ENGINE* e, CRYPTO_RWLOCK* lock) {
  CRYPTO_THREAD_unlock(lock);  // planted: unlock
  const int r = e->finish(e);
  return CRYPTO_THREAD_write_lock(lock) && r;
}

// An unlock function's own body, a guard's release and a destructor may release; a
// declaration and a pointer to the function call nothing.
int store_unlock(STORE* s) { return CRYPTO_THREAD_unlock(s->lock); }

class StoreGuard {
 public:
  void drop() { CRYPTO_THREAD_unlock(lock_); }

 private:
  CRYPTO_RWLOCK* lock_;
};

struct Holder {
  ~Holder() { CRYPTO_THREAD_unlock(lock); }
  CRYPTO_RWLOCK* lock;
};

int CRYPTO_THREAD_unlock(CRYPTO_RWLOCK* lock);
using Release = int (*)(CRYPTO_RWLOCK*);
constexpr Release kRelease = &CRYPTO_THREAD_unlock;
void screen(Interface* i, Screen* s) { intuition_unlock_pub_screen(i, s); }
