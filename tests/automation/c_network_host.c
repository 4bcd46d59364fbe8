/* A host in C, with the process's signal handling left as a C program has it (SIGPIPE ends it),
 * scanning from a shared scanner whose server is killed at page argv[2]: the progress callback
 * kills the server's process group argv[3] there. Prints "rc R status S pages reported P" and
 * the PDF's path; exits 0 when the call completed with status 1 and a PDF of the pages kept. A
 * host killed by a driver's signal does not get to print anything.
 * argv[1]: the folder to scan into. */
#include <autotallix/autotallix.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

struct killing {
  int at;
  pid_t server;
  int lastPage;
};

static void progress(void *context, int phase, int done, int total) {
  struct killing *k = context;
  (void)total;
  if (phase != AUTOTALLIX_SCANNING) return;
  k->lastPage = done;
  if (done == k->at && k->server > 0) {
    kill(-k->server, SIGKILL);
    k->server = 0;
  }
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  struct killing k = {atoi(argv[2]), (pid_t)atol(argv[3]), 0};
  autotallix_t *scanner = autotallix_create();
  if (autotallix_set_progress(scanner, progress, &k) != 0) return 1;
  int16_t status = -1;
  const int rc = autotallix_fnTallixCmd(scanner, argv[1], "Shared", &status);
  printf("rc %d status %d pages reported %d\n%s\n", rc, status, k.lastPage, autotallix_last_pdf(scanner));
  const int ok = rc == 0 && status == 1 && k.server == 0 && strlen(autotallix_last_pdf(scanner)) > 0;
  autotallix_release(scanner);
  return ok ? 0 : 1;
}
