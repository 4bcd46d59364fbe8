// The SANE test back end (like every back end built on SANE's thread helper) switches its
// reader threads to asynchronous cancellation and cancels them at the end of every frame, from
// the sane_read that brings the last bytes or from sane_cancel. A reader cancelled inside
// malloc() or random() dies holding that lock: the next frame's reader then waits for ever in
// its own exit (the malloc arena), or the next sane_init in srand(), and the test hangs. A test
// process defines the call, ahead of the C library, so that the back end's request is made
// deferred: its readers end at their next write or sleep, never inside a lock.
#include <dlfcn.h>
#include <pthread.h>

extern "C" __attribute__((visibility("default"))) int pthread_setcanceltype(int type, int* oldtype) {
  using Call = int (*)(int, int*);
  static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
  if (next == nullptr) return 0;
  return next(type == PTHREAD_CANCEL_ASYNCHRONOUS ? PTHREAD_CANCEL_DEFERRED : type, oldtype);
}
