/* A host in C that cancels a feeder scan from a second thread. The progress callback holds the
 * scan at page argv[2] until the other thread has called autotallix_cancel, so the cancel
 * lands mid-batch on every run. Prints "pages N reported M" and the PDF's path; exits 0 when
 * the call completed with status 1 and a PDF of the pages kept.
 * argv[1]: the folder to scan into; argv[2]: the page at which to cancel. */
#include <autotallix/autotallix.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct rendezvous {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int cancelAt;
  int reachedPage; /* set by the callback: the scan waits for the cancel */
  int cancelled;   /* set by the other thread */
  int lastPage;
  autotallix_t *scanner;
};

static void progress(void *context, int phase, int done, int total) {
  struct rendezvous *r = context;
  (void)total;
  if (phase != AUTOTALLIX_SCANNING) return;
  pthread_mutex_lock(&r->mutex);
  r->lastPage = done;
  if (done == r->cancelAt) {
    r->reachedPage = 1;
    pthread_cond_broadcast(&r->changed);
    while (!r->cancelled) pthread_cond_wait(&r->changed, &r->mutex);
  }
  pthread_mutex_unlock(&r->mutex);
}

static void *canceller(void *context) {
  struct rendezvous *r = context;
  pthread_mutex_lock(&r->mutex);
  while (!r->reachedPage) pthread_cond_wait(&r->changed, &r->mutex);
  autotallix_cancel(r->scanner);
  r->cancelled = 1;
  pthread_cond_broadcast(&r->changed);
  pthread_mutex_unlock(&r->mutex);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  struct rendezvous r = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, atoi(argv[2]), 0, 0, 0, NULL};
  r.scanner = autotallix_create();
  if (autotallix_set_progress(r.scanner, progress, &r) != 0) return 1;
  pthread_t thread;
  pthread_create(&thread, NULL, canceller, &r);
  int16_t status = -1;
  const int rc = autotallix_fnTallixCmd(r.scanner, argv[1], "Cancelled", &status);
  if (!r.reachedPage) { /* the scan ended before the page: let the thread go */
    pthread_mutex_lock(&r.mutex);
    r.reachedPage = 1;
    pthread_cond_broadcast(&r.changed);
    pthread_mutex_unlock(&r.mutex);
  }
  pthread_join(thread, NULL);
  printf("rc %d status %d pages reported %d\n%s\n", rc, status, r.lastPage, autotallix_last_pdf(r.scanner));
  const int ok = rc == 0 && status == 1 && strlen(autotallix_last_pdf(r.scanner)) > 0;
  autotallix_release(r.scanner);
  return ok ? 0 : 1;
}
