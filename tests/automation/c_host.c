/* A host written in C: creates the object, uses its properties and both methods, and reads
 * back the number and description of a failed call. Exits 0 when everything is as expected.
 * argv[1]: a folder to scan into; argv[2]: the error number the scan call must fail with
 * ("0": the call must complete with status 1, and then argv[3], when given, is a text that one
 * of the job's messages and the last error must hold; otherwise argv[3] is a text the last
 * error must hold). */
#include <autotallix/autotallix.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
#define CHECK(cond)                                          \
  do {                                                       \
    if (!(cond)) {                                           \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                            \
    }                                                        \
  } while (0)

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) return 2;
  const int expectedError = atoi(argv[2]);
  CHECK(autotallix_objects_alive() == 0);
  autotallix_t *scanner = autotallix_create();
  CHECK(scanner != NULL);
  CHECK(autotallix_objects_alive() == 1);
  CHECK(strcmp(autotallix_prog_id(), "AutoTallix.TallixClass") == 0);

  CHECK(strcmp(autotallix_get_strPath(scanner), "") == 0);
  CHECK(autotallix_set_strPath(scanner, "/srv/in") == 0);
  CHECK(autotallix_set_strFileName(scanner, "Name") == 0);
  CHECK(autotallix_set_MyProperty(scanner, "mine") == 0);
  CHECK(autotallix_set_intPeriod(scanner, 12) == 0);
  /* Each property's text stays valid while the others are read. */
  const char *path = autotallix_get_strPath(scanner);
  const char *name = autotallix_get_strFileName(scanner);
  const char *mine = autotallix_get_MyProperty(scanner);
  CHECK(strcmp(path, "/srv/in") == 0);
  CHECK(strcmp(name, "Name") == 0);
  CHECK(strcmp(mine, "mine") == 0);
  CHECK(strcmp(autotallix_get_strPath(scanner), "/srv/in") == 0 && strcmp(name, "Name") == 0);
  CHECK(autotallix_get_intPeriod(scanner) == 12);
  CHECK(autotallix_set_strPath(NULL, "x") != 0);

  int16_t status = -1;
  int rc = autotallix_fnTallixCmd(scanner, NULL, "Doc", &status);
  CHECK(rc == 94);
  CHECK(strstr(autotallix_last_error(scanner), "Null") != NULL);

  status = -1;
  rc = autotallix_fnTallixCmd(scanner, argv[1], "Doc", &status);
  if (expectedError == 0) {
    CHECK(rc == 0);
    CHECK(status == 1);
    /* Why it failed: the messages, kept after the job, and the last error. */
    const autotallix_message_t *messages = NULL;
    int count = -1;
    CHECK(autotallix_messages(scanner, &messages, &count) == 0);
    CHECK(count >= 2 && messages != NULL);
    int held = argc < 4;
    for (int i = 0; i < count; ++i) {
      printf("message %d: %s | %s\n", messages[i].code, messages[i].text, messages[i].detail);
      CHECK(messages[i].text != NULL && messages[i].detail != NULL);
      if (argc == 4 && strstr(messages[i].text, argv[3]) != NULL) held = 1;
    }
    CHECK(held);
    CHECK(count >= 1 && messages[count - 1].code == 1 && strcmp(messages[count - 1].text, "Scan error") == 0);
    CHECK(strlen(autotallix_last_error(scanner)) > 0);
    if (argc == 4) CHECK(strstr(autotallix_last_error(scanner), argv[3]) != NULL);
    printf("last error: %s\n", autotallix_last_error(scanner));
  } else {
    CHECK(rc == expectedError);
    CHECK(status == -1);
    CHECK(strlen(autotallix_last_error(scanner)) > 0);
    if (argc == 4) CHECK(strstr(autotallix_last_error(scanner), argv[3]) != NULL);
    printf("error %d: %s\n", rc, autotallix_last_error(scanner));
  }
  CHECK(strcmp(autotallix_last_pdf(scanner), "") == 0);
  CHECK(autotallix_blank_pages_left_out(scanner) == 0);
  CHECK(autotallix_blank_pages_left_out(NULL) == 0);
  CHECK(autotallix_get_UI(scanner) == 1);
  CHECK(strcmp(autotallix_get_strPath(scanner), "/srv/in") == 0);

  autotallix_release(scanner);
  CHECK(autotallix_objects_alive() == 0);
  return failures == 0 ? 0 : 1;
}
